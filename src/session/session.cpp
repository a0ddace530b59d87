#include "session/session.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "camera/frustum.h"
#include "chunk/packed.h"
#include "chunk/visibility.h"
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

// The connection's lines of the debug overlay.
std::vector<std::string> link_lines(const LinkStats& stats) {
    char traffic[96];
    std::snprintf(traffic, sizeof traffic, "Network: in %.1f KB/s, out %.1f KB/s",
                  stats.bytes_in_per_second / 1000.0, stats.bytes_out_per_second / 1000.0);
    return {"Server: " + stats.server, "Round trip: " + std::to_string(stats.round_trip_ms) + " ms", traffic};
}

}  // namespace

Session::Session(const Engine& engine, BuiltWorld built, Rules rules, Tick age)
    : atlas_(&engine.atlas()),
      authority_(std::make_unique<WorldAuthority>(std::move(built.world), engine.atlas(), rules, age)),
      events_(std::make_unique<SessionEvents>(authority_->derived())),
      vertex_buffers_(engine.context().device, engine.context().queue),
      world_meshes_(std::move(built.meshes)),
      player_(),
      camera_(engine.width(), engine.height(), engine.fovy(), CAMERA_ZNEAR, CAMERA_ZFAR),
      seed_(built.seed) {
    authority_->subscribe(*events_);
}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

// A session on `built` whose authority applies `rules`: the game's own for a
// world of one's own, a server's for the world drawn from one.
Result<Session> Session::make(const Engine& engine, BuiltWorld built, std::optional<WorldStore> store,
                              Keeping keeping, Rules rules) {
    const Atlas& atlas = engine.atlas();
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
    Session session(engine, std::move(built), rules, age);
    if (Status spawned = session.player_.spawn(session.world()); !spawned) return spawned.error();
    session.keeping_ = store ? keeping : Keeping::Never;
    session.port_ = std::make_unique<LocalPort>(*session.authority_, session.me_);
    session.apply_view_settings(engine.settings(), engine.fovy());

    if (store) {
        if (const std::optional<PlayerState> stored = store->stored_player(atlas)) {
            apply_player_state(*stored, session.player_, session.camera_);
        } else if (stored_changes > 0) {
            (void)session.player_.spawn(
                session.world());  // on the edited ground; a miss keeps the generated spawn
        }
        spdlog::info("World file {}: {}seed {}, {} stored changes ({:.1f} ms)", path_to_utf8(store->path()),
                     store->created() ? "new, " : "", store->seed(), stored_changes,
                     milliseconds_since(start));
        if (const std::string missing = describe_missing_types(report); !missing.empty())
            std::fprintf(stderr, "vellmora: %s: %s\n", path_to_utf8(store->path()).c_str(), missing.c_str());
        session.world_store_ = std::move(store);
    }
    session.authority_->enter(session.me_, session.player_.position());
    return session;
}

Result<Session> Session::create(const Engine& engine, BuiltWorld built, std::optional<WorldStore> store,
                                Keeping keeping) {
    return make(engine, std::move(built), std::move(store), keeping, Rules::single_player());
}

Result<Session> Session::create_remote(const Engine& engine, BuiltWorld built,
                                       std::unique_ptr<RemoteLink> link) {
    const PlayerState start = link->start_pose();
    // The world drawn from a server: its own edits judged by the server's rules
    // as a prediction, the server's answers brought in by the link.
    Result<Session> session = make(engine, std::move(built), std::nullopt, Keeping::Never, Rules::server());
    if (!session) return session;
    apply_player_state(start, session->player_, session->camera_);
    session->authority_->move(session->me_, session->player_.position());
    session->remote_ = std::move(link);
    session->port_ = std::make_unique<RemotePort>(*session->authority_, *session->remote_, session->me_);
    return session;
}

void Session::apply_view_settings(const Settings& settings, float fovy) {
    player_.set_look(DEFAULT_SENSITIVITY * settings.mouse_sensitivity, settings.invert_mouse_y);
    camera_.fovy = fovy;
}

// --- The frame -------------------------------------------------------------------------------

void Session::update(uint64_t seconds, uint32_t nanoseconds, Audio& audio, const CameraPose* scripted) {
    const Atlas& atlas = *atlas_;
    // The listener hears from where the previous frame left the camera.
    audio.update_listener(camera_.eye, look_direction(camera_));
    events_->set_sound(&audio);

    // The world's clock runs on the frames' time, in whole ticks.
    const uint64_t frame_nanos = seconds * 1'000'000'000ull + nanoseconds;
    tick_nanos_ += frame_nanos;
    const uint64_t tick = static_cast<uint64_t>(TICK_LENGTH.count());
    authority_->advance(tick_nanos_ / tick);
    tick_nanos_ %= tick;

    if (scripted != nullptr) {
        apply_pose(camera_, *scripted);
    } else {
        player_.update(camera_, seconds, nanoseconds, world(), atlas, *port_);
        authority_->move(me_, player_.position());
    }
    // The network's own work: the exchange with the server and placing the
    // others; drawing them is the figure pass's.
    const double network_start = remote_ ? thread_cpu_ms() : 0.0;
    if (remote_ && !disconnected()) {
        const Exchange exchange =
            remote_->exchange(*authority_, player_state(player_, camera_), Clock::now());
        if (exchange.correction) {
            apply_player_state(*exchange.correction, player_, camera_);  // at rest
            authority_->move(me_, player_.position());
        }
    }
    if (remote_) {
        figures_ = remote_->figures(Clock::now());
        network_cpu_ms_ = thread_cpu_ms() - network_start;
    }
    // The frame's changes are one transaction, written before the frame is drawn.
    std::vector<CellChange> changes = events_->take_changes();  // taken every frame, kept or not
    if (world_store_) {
        record_changes(*world_store_, std::move(changes), atlas);
        world_store_->set_age(authority_->now());
        world_store_->save_frame(atlas, player_state(player_, camera_), Clock::now());
    }

    if (vellmora::update(authority_->derived(), world_meshes_, vertex_buffers_, atlas))
        meshes_changed_ = true;
    events_->set_sound(nullptr);
}

WorldFrame Session::frame(uint32_t width, uint32_t height, bool debug) {
    WorldFrame frame;
    frame.globals = compute_globals(camera_, width, height);
    frame.meshes = world_meshes_.meshes;
    frame.meshes_changed = std::exchange(meshes_changed_, false);
    const ViewStart start = view_start(frame.globals.projected_view, frame.globals.view);
    frame.view_starts_open = !opaque_in_box(world(), world_meshes_.table(), start.lo, start.hi);
    if (std::optional<RayHit> hit = raycast(world(), camera_.eye, look_direction(camera_), REACH)) {
        frame.outline = box_outline(float(hit->cell.x), float(hit->cell.y), float(hit->cell.z), 1.0f, 1.0f,
                                    1.0f, OUTLINE_COLOUR);
    }
    if (remote_) {
        std::vector<FigurePose>& poses = frame.figures.emplace();
        poses.reserve(figures_.size());
        for (const Figure& f : figures_) poses.push_back({f.position, f.yaw, f.pitch});
    }
    frame.selected_block = player_.selected_block();
    if (debug) {
        frame.debug = gather_debug_info(player_, camera_, world(), *atlas_, seed_, REACH, DrawCounts{});
        if (remote_) frame.link_lines = link_lines(remote_->stats());
    }
    frame.alert = save_alert();
    return frame;
}

std::vector<NameTag> Session::name_tags(uint32_t width, uint32_t height) const {
    std::vector<NameTag> tags;
    for (const Figure& figure : figures_) {
        const glm::vec3 above = figure.position + glm::vec3(0.0f, FIGURE_HEIGHT + 0.3f, 0.0f);
        if (const std::optional<ScreenPoint> at = project_to_screen(camera_, above, width, height))
            tags.push_back({figure.name, at->pixel, name_tag_alpha(at->distance)});
    }
    return tags;
}

// --- Leaving -----------------------------------------------------------------------------------

Status Session::leave() {
    const Atlas& atlas = *atlas_;
    if (remote_) {
        remote_->close();  // the server keeps the world and where the player stood
        return Ok{};
    }
    if (!world_store_) return Ok{};
    const std::filesystem::path path = world_store_->path();
    record_changes(*world_store_, events_->take_changes(), atlas);
    world_store_->set_age(authority_->now());
    Status closed = world_store_->close(atlas, player_state(player_, camera_));
    world_store_.reset();
    if (closed && keeping_ == Keeping::OnceChanged && !edited()) {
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
    return world_store_ ? world_store_->path() : std::filesystem::path();
}

std::string Session::save_alert() const {
    constexpr size_t SHORT = 56;
    if (!world_store_ || world_store_->write_problem().empty()) return {};
    std::string alert = "World not saved: " + world_store_->write_problem();
    if (alert.size() > SHORT) alert = alert.substr(0, SHORT - 3) + "...";
    return alert;
}

}  // namespace vellmora
