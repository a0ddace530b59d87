#include "session/session.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "chunk/packed.h"
#include "chunk/world_build.h"
#include "common/clock.h"
#include "common/heap.h"
#include "common/jobs.h"
#include "common/paths.h"
#include "engine/engine.h"
#include "generator/noise.h"
#include "pass/line/lines.h"
#include "store/player_state.h"
#include "targeting/targeting.h"
#include "worlds/worlds.h"

namespace vellmora {

namespace {

using Clock = std::chrono::steady_clock;

// Outline colour: premultiplied black at half opacity darkens what lies under it.
constexpr glm::vec4 OUTLINE_COLOUR{0.0f, 0.0f, 0.0f, 0.5f};

// About what the GPU driver allocates for the world's meshes at their upload:
// packed vertices, and an eighth more for the pages' spare room.
size_t gpu_copy_bytes(BuiltWorld& built) {
    return built.meshes.ready_vertices(built.world) * sizeof(PackedVertex) * 9 / 8;
}

}  // namespace

// --- Building a world ------------------------------------------------------------------------

struct WorldBuild::State {
    BuiltWorld built;
    Status generated = Ok{};
    std::atomic<bool> done = false;
    std::jthread thread;  // last: joined before the world it writes goes

    State(const Atlas& atlas, uint64_t seed)
        // The meshes are sized from the world just made before them.
        : State(atlas, VoxelWorld(WORLD_WIDTH, WORLD_HEIGHT, WORLD_DEPTH), seed) {}
    State(const Atlas& atlas, VoxelWorld world, uint64_t seed)
        : built{std::move(world), WorldMeshes(built.world, atlas), seed} {
        // The GPU's copy is the one drawn: each list is packed for it on the
        // building thread and let go of.
        built.meshes.keep_lists = false;
        built.meshes.pack_ahead = true;
    }
};

WorldBuild::WorldBuild(const Atlas& atlas, uint64_t seed) : state_(std::make_unique<State>(atlas, seed)) {
    State* s = state_.get();
    // Reads only the Atlas and the seed: the same bytes as if the caller made it.
    // This thread hands the jobs to a pool of one worker per core and waits. The
    // workers yield to the caller's GPU set-up, which is the longer way to the
    // first frame once the world is built on every core.
    s->thread = std::jthread([s, &atlas] {
        JobPool pool(JobPool::default_workers(), JobPool::Priority::Below);
        SplitMix64 seeds(s->built.seed);
        BuildTimes times;
        s->generated = build_world(s->built.world, s->built.meshes, atlas, seeds, pool, &times);
        s->built.generation_ms = times.generation_ms;
        // The first world update then only uploads, into memory touched here.
        const Clock::time_point start = Clock::now();
        if (s->generated) prefault_heap(gpu_copy_bytes(s->built));
        s->built.meshing_ms = times.meshing_ms + milliseconds_since(start);
        s->done = true;
    });
}

WorldBuild::WorldBuild(const Atlas& atlas, VoxelWorld world, uint64_t seed)
    : state_(std::make_unique<State>(atlas, std::move(world), seed)) {
    State* s = state_.get();
    s->thread = std::jthread([s, &atlas] {
        const Clock::time_point start = Clock::now();
        mesh_ahead(s->built.world, s->built.meshes, atlas);
        prefault_heap(gpu_copy_bytes(s->built));
        s->built.meshing_ms = milliseconds_since(start);
        s->done = true;
    });
}

bool WorldBuild::ready() const {
    return state_->done;
}

WorldBuild::WorldBuild(WorldBuild&&) noexcept = default;
WorldBuild& WorldBuild::operator=(WorldBuild&&) noexcept = default;
WorldBuild::~WorldBuild() = default;

Result<BuiltWorld> WorldBuild::wait() {
    state_->thread.join();
    if (!state_->generated) return state_->generated.error();
    return std::move(state_->built);
}

// --- Entering a world --------------------------------------------------------------------------

void SessionEvents::cell_changed(const CellChange& change) {
    const BlockPos& c = change.cell;
    world_->note_changed(c.x, c.y, c.z);
    if (change.cause == Cause::System) return;
    edited_ = true;
    changes_.push_back(change);
    if (sound_ != nullptr)
        sound_->play_block_sound(
            {static_cast<float>(c.x) + 0.5f, static_cast<float>(c.y) + 0.5f, static_cast<float>(c.z) + 0.5f});
}

namespace {

// The player of a world of one's own, and the player itself in the world drawn from a server.
constexpr ActorId LOCAL_PLAYER = FIRST_PLAYER_ACTOR;

// The player's changes go into the world file under the id the file knows the
// game's own player by, which it makes with the first change (a world never
// changed is never written).
void record_changes(WorldStore& store, std::vector<CellChange> changes, const Atlas& atlas) {
    if (changes.empty()) return;
    const ActorId own = store.actor_of("");
    for (CellChange& change : changes)
        if (change.actor == LOCAL_PLAYER) change.actor = own;
    store.record(changes, atlas);
}

}  // namespace

namespace {

// A session on `built` whose authority applies `rules`: the game's own for a
// world of one's own, a server's for the world drawn from one.
Result<Session> make_session(const Engine& engine, BuiltWorld built, std::optional<WorldStore> store,
                             Keeping keeping, Rules rules) {
    const Atlas& atlas = *engine.atlas;
    Player player(DEFAULT_FLY_SPEED, DEFAULT_SENSITIVITY, static_cast<int32_t>(atlas.block_count()));
    if (Status spawned = player.spawn(built.world); !spawned) return spawned.error();
    Camera camera(engine.context.config.width, engine.context.config.height, engine.fovy(), CAMERA_ZNEAR,
                  CAMERA_ZFAR);
    size_t stored_changes = 0;
    const Clock::time_point start = Clock::now();
    RestoreReport report;
    if (store) {
        // Before the authority takes the world: the stored cells are marked, so
        // the first world update re-lights their columns.
        report = store->restore(built.world, atlas);
        stored_changes = report.stored_changes;
    }
    const Tick age = store ? store->age() : 0;
    auto authority = std::make_unique<WorldAuthority>(std::move(built.world), atlas, rules, age);
    auto events = std::make_unique<SessionEvents>(authority->derived());
    authority->subscribe(*events);
    Session session{
        .authority = std::move(authority),
        .events = std::move(events),
        .port = nullptr,
        .vertex_buffers = VertexArena(engine.context.device, engine.context.queue),
        .world_meshes = std::move(built.meshes),
        .player = std::move(player),
        .camera = camera,
        .seed = built.seed,
        .world_store = std::nullopt,
        .keeping = store ? keeping : Keeping::Never,
        .remote = nullptr,
        .figures = {},
        .network_cpu_ms = 0,
        .tick_nanos = 0,
    };
    const ActorId me = LOCAL_PLAYER;
    session.port = std::make_unique<LocalPort>(*session.authority, me);
    apply_look_settings(engine.settings, session.player);

    if (store) {
        if (const std::optional<PlayerState> stored = store->stored_player(atlas)) {
            apply_player_state(*stored, session.player, session.camera);
        } else if (stored_changes > 0) {
            (void)session.player.spawn(
                session.world());  // on the edited ground; a miss keeps the generated spawn
        }
        spdlog::info("World file {}: {}seed {}, {} stored changes ({:.1f} ms)", path_to_utf8(store->path()),
                     store->created() ? "new, " : "", store->seed(), stored_changes,
                     milliseconds_since(start));
        if (const std::string missing = describe_missing_types(report); !missing.empty())
            std::fprintf(stderr, "vellmora: %s: %s\n", path_to_utf8(store->path()).c_str(), missing.c_str());
        session.world_store = std::move(store);
    }
    session.authority->enter(me, session.player.position);
    session.me = me;
    return session;
}

}  // namespace

Result<Session> Session::create(const Engine& engine, BuiltWorld built, std::optional<WorldStore> store,
                                Keeping keeping) {
    return make_session(engine, std::move(built), std::move(store), keeping, Rules::single_player());
}

Result<Session> Session::create_remote(const Engine& engine, BuiltWorld built,
                                       std::unique_ptr<RemoteLink> link) {
    const PlayerState start = link->start_pose();
    // The world drawn from a server: its own edits judged by the server's rules
    // as a prediction, the server's answers brought in by the link.
    Result<Session> session =
        make_session(engine, std::move(built), std::nullopt, Keeping::Never, Rules::server());
    if (!session) return session;
    apply_player_state(start, session->player, session->camera);
    session->authority->move(session->me, session->player.position);
    session->remote = std::move(link);
    session->port = std::make_unique<RemotePort>(*session->authority, *session->remote, LOCAL_PLAYER);
    return session;
}

// --- The frame -------------------------------------------------------------------------------

void Session::update(Engine& engine, uint64_t seconds, uint32_t nanoseconds, const CameraPose* scripted) {
    const Atlas& atlas = *engine.atlas;
    // The listener hears from where the previous frame left the camera.
    engine.audio.update_listener(camera.eye, look_direction(camera));
    events->set_sound(&engine.audio);

    // The world's clock runs on the frames' time, in whole ticks.
    const uint64_t frame_nanos = seconds * 1'000'000'000ull + nanoseconds;
    tick_nanos += frame_nanos;
    const uint64_t tick = static_cast<uint64_t>(TICK_LENGTH.count());
    authority->advance(tick_nanos / tick);
    tick_nanos %= tick;

    if (scripted != nullptr) {
        apply_pose(camera, *scripted);
    } else {
        player.update(camera, seconds, nanoseconds, world(), atlas, *port);
        authority->move(me, player.position);
    }
    // The network's own work: the exchange with the server and placing the
    // others; drawing them is the figure pass's.
    const double network_start = remote ? thread_cpu_ms() : 0.0;
    if (remote && !disconnected()) {
        const Exchange exchange = remote->exchange(*authority, player_state(player, camera), Clock::now());
        if (exchange.correction) {
            apply_player_state(*exchange.correction, player, camera);
            player.velocity = glm::vec3(0.0f);
            authority->move(me, player.position);
        }
    }
    if (remote) {
        figures = remote->figures(Clock::now());
        network_cpu_ms = thread_cpu_ms() - network_start;
    }
    // The frame's changes are one transaction, written before the frame is drawn.
    std::vector<CellChange> changes = events->take_changes();  // taken every frame, kept or not
    if (world_store) {
        record_changes(*world_store, std::move(changes), atlas);
        world_store->set_age(authority->now());
        world_store->save_frame(atlas, player_state(player, camera), Clock::now());
    }

    const uint32_t width = engine.context.config.width, height = engine.context.config.height;
    engine.chunk_pass.write_globals(engine.context.queue, compute_globals(camera, width, height));
    engine.line_pass.write_globals(engine.context.queue, compute_globals(camera, width, height));

    std::vector<Line> lines;
    if (std::optional<RayHit> hit = raycast(world(), camera.eye, look_direction(camera), REACH)) {
        lines = box_outline(float(hit->cell.x), float(hit->cell.y), float(hit->cell.z), 1.0f, 1.0f, 1.0f,
                            OUTLINE_COLOUR);
    }
    engine.line_pass.set_lines(engine.context.device, lines);

    if (remote) {
        std::vector<FigurePose> poses;
        poses.reserve(figures.size());
        for (const Figure& f : figures) poses.push_back({f.position, f.yaw, f.pitch});
        engine.figure_pass.set_figures(engine.context.device, engine.context.queue, poses);
    }

    if (vellmora::update(authority->derived(), world_meshes, vertex_buffers, atlas)) {
        engine.chunk_pass.reserve_locals(engine.context.device, world_meshes.meshes.size());
        engine.chunk_pass.write_locals(engine.context.queue, world_meshes.meshes);
    }
    events->set_sound(nullptr);
}

// --- Leaving -----------------------------------------------------------------------------------

Status Session::leave(const Atlas& atlas) {
    if (remote) {
        remote->close();  // the server keeps the world and where the player stood
        return Ok{};
    }
    if (!world_store) return Ok{};
    const std::filesystem::path path = world_store->path();
    record_changes(*world_store, events->take_changes(), atlas);
    world_store->set_age(authority->now());
    Status closed = world_store->close(atlas, player_state(player, camera));
    world_store.reset();
    if (closed && keeping == Keeping::OnceChanged && !edited()) {
        // Nothing was built or broken: the world was never the player's to keep.
        WorldEntry entry;
        entry.name = path_to_utf8(path.stem());
        entry.path = path;
        if (Status deleted = delete_world(entry); !deleted)
            spdlog::warn("An unchanged new world could not be removed: {}", deleted.error().message);
        else
            spdlog::info("World file {} removed: the world was never changed", path_to_utf8(path));
    }
    if (!closed) return make_error("the world's last changes were not saved: " + closed.error().message);
    return Ok{};
}

std::filesystem::path Session::file() const {
    return world_store ? world_store->path() : std::filesystem::path();
}

std::string Session::save_alert() const {
    constexpr size_t SHORT = 56;
    if (!world_store || world_store->write_problem().empty()) return {};
    std::string alert = "World not saved: " + world_store->write_problem();
    if (alert.size() > SHORT) alert = alert.substr(0, SHORT - 3) + "...";
    return alert;
}

}  // namespace vellmora
