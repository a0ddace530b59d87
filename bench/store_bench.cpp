// The world file on the game's generated 16 x 4 x 16 world with the real content:
// what a world of 100,000 stored changes adds to start-up (opening and restoring
// it, with the schema check's own share, and the first update's extra
// re-lighting and re-meshing), the file's size, and what saving one edit adds to
// its frame (the median and the tail over many frames: the log is folded into
// the file by the checkpointer's thread, which must not show in the tail). Then
// the journal: what a change costs in the file when a server writes 1,000,000 of
// them in its batches, and whether a world with that journal opens as fast as
// the same world without one.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <unordered_set>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "chunk/update.h"
#include "generator/generator.h"
#include "store/store.h"
#include "store/world_file.h"

namespace vellmora {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t SEED = 0x5EED;
constexpr WorldSize SIZE{16, 4, 16};
using Clock = WorldStore::Clock;

class NullBuffers : public VertexBufferFactory {
public:
    std::unique_ptr<VertexBuffer> create_vertex_buffer(std::string_view, std::span<const uint8_t>) override {
        return nullptr;
    }
};

struct Content {
    Atlas atlas;
    std::unique_ptr<VoxelWorld> terrain;  // generated once, copied for each run
    bool ok = false;
};

const Content& content() {
    static const Content c = [] {
        Content c;
        std::ostringstream messages;
        if (!c.atlas.load(VM_SOURCE_DIR, messages).ok()) return c;
        c.terrain = std::make_unique<VoxelWorld>(SIZE.width, SIZE.height, SIZE.depth);
        SplitMix64 seeds(SEED);
        c.ok = generate_terrain(*c.terrain, c.atlas, seeds).ok();
        return c;
    }();
    return c;
}

// The benchmarks' world files, removed when the process ends.
struct BenchFolder {
    fs::path path = fs::temp_directory_path() / ("vellmora-store-bench-" + std::to_string(getpid()));
    BenchFolder() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& bench_folder() {
    static const BenchFolder folder;
    return folder.path;
}

int32_t surface_y(const VoxelWorld& world, int32_t x, int32_t z) {
    for (int32_t y = world.height() * CHUNK_SIZE - 1; y > 0; --y)
        if (world.get_block(x, y, z) != AIR) return y;
    return 0;
}

// A change of `cell` to `id` in `world`, as the authority applies it.
CellChange change_cell(VoxelWorld& world, Tick tick, ActorId actor, int32_t x, int32_t y, int32_t z,
                       BlockId id) {
    const CellChange change{tick, actor, Cause::Player, {x, y, z}, world.get_block(x, y, z), id};
    world.set_block(x, y, z, id);
    return change;
}

// A world file holding `changes` stored changes made as a player would, a few per
// frame in random places near the surface: blocks broken and blocks of every
// placeable type put down. Made once per count.
fs::path world_with(int changes) {
    static std::map<int, fs::path> made;
    if (auto found = made.find(changes); found != made.end()) return found->second;
    const Content& c = content();
    const fs::path path = bench_folder() / ("changes-" + std::to_string(changes) + ".vmw");
    std::ostringstream messages;
    Result<WorldStore> store = WorldStore::open(path, SIZE, SEED, messages, {});
    if (!store) return {};
    VoxelWorld world = *c.terrain;
    (void)store->restore(world, c.atlas);
    world.clear_changed();

    std::mt19937 random(1);
    std::unordered_set<int64_t> used;
    const auto placeable = static_cast<BlockId>(c.atlas.block_count());
    const PlayerState player{{128.5f, 40.0f, 128.5f}, 0, 0, 3, false, false};
    const ActorId own = store->actor_of("");
    Clock::time_point now{};
    Tick tick = 0;
    int made_so_far = 0;
    std::vector<CellChange> frame;
    while (made_so_far < changes) {
        for (int i = 0; i < 50 && made_so_far < changes; ++i) {
            const int32_t x = int32_t(random() % 256), z = int32_t(random() % 256);
            const int32_t y = std::clamp(surface_y(world, x, z) + int32_t(random() % 9) - 4, 1, 63);
            if (!used.insert((int64_t(x) * 64 + y) * 256 + z).second) continue;
            const BlockId now_there = world.get_block(x, y, z);
            BlockId id = now_there != AIR && random() % 2 ? AIR : BlockId(3 + random() % (placeable - 3));
            if (id == now_there) id = AIR;
            if (id == now_there) continue;
            frame.push_back(change_cell(world, tick, own, x, y, z, id));
            ++made_so_far;
        }
        now += std::chrono::milliseconds(100);
        tick += 2;
        store->record(frame, c.atlas);
        frame.clear();
        store->save_frame(c.atlas, player, now);
    }
    if (!store->close(c.atlas, player)) return {};
    made[changes] = path;
    return path;
}

// Opening the world file and restoring it onto freshly generated terrain.
void load_world(benchmark::State& state, const fs::path& path) {
    const Content& c = content();
    size_t restored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<VoxelWorld>(*c.terrain);
        std::ostringstream messages;
        state.ResumeTiming();
        Result<WorldStore> store = WorldStore::open(path, SIZE, std::nullopt, messages);
        if (!store) return state.SkipWithError(store.error().message.c_str());
        restored = store->restore(*world, c.atlas).stored_changes;
        state.PauseTiming();
        store = make_error("closed");  // outside the timing: only reads happened
        world.reset();
        state.ResumeTiming();
    }
    state.counters["stored"] = double(restored);
    state.counters["file_MB"] = double(fs::file_size(path)) / (1024.0 * 1024.0);
    state.counters["bytes_per_change"] = restored > 0 ? double(fs::file_size(path)) / double(restored) : 0.0;
}

void BM_WorldFileLoad(benchmark::State& state) {
    if (!content().ok) return state.SkipWithError("content or terrain failed to load");
    const fs::path path = world_with(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("the world file could not be made");
    load_world(state, path);
}
BENCHMARK(BM_WorldFileLoad)
    ->Arg(0)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3);

// The schema check of an opening alone, on a connection that has read the
// schema already (as the opening's first query does in any case): its share of
// BM_WorldFileLoad is what the check adds to opening a world.
void BM_WorldFileSchemaCheck(benchmark::State& state) {
    const fs::path path = world_with(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("the world file could not be made");
    Result<store::Database> db = store::Database::open(path, SQLITE_OPEN_READONLY);
    if (!db || !db->query_integer("SELECT count(*) FROM world")) return state.SkipWithError("cannot read it");
    for (auto _ : state) {
        Status checked = store::check_schema(*db, WORLD_FORMAT_VERSION, path);
        if (!checked) return state.SkipWithError(checked.error().message.c_str());
    }
}
BENCHMARK(BM_WorldFileSchemaCheck)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The first world update after a restore (re-lighting the changed columns,
// meshing every chunk); its difference from the one without changes is what the
// changes add to it. relight:0 forgets the changed cells first, which leaves the
// meshing of the edited world alone: the rest is the re-lighting.
void BM_FirstUpdateAfterRestore(benchmark::State& state) {
    const Content& c = content();
    if (!c.ok) return state.SkipWithError("content or terrain failed to load");
    const fs::path path = world_with(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("the world file could not be made");
    NullBuffers buffers;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<VoxelWorld>(*c.terrain);
        auto meshes = std::make_unique<WorldMeshes>(*world, c.atlas);
        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(path, SIZE, std::nullopt, messages);
        if (!store) return state.SkipWithError(store.error().message.c_str());
        (void)store->restore(*world, c.atlas);
        if (state.range(1) == 0) world->clear_changed();
        state.ResumeTiming();
        benchmark::DoNotOptimize(update(*world, *meshes, buffers, c.atlas));
        state.PauseTiming();
        store = make_error("closed");
        meshes.reset();
        world.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstUpdateAfterRestore)
    ->ArgNames({"changes", "relight"})
    ->Args({0, 1})
    ->Args({100'000, 1})
    ->Args({100'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);

// One edit a frame, saved: a block broken or placed back near the spawn, as a
// player digs and fills. The counters give the per-frame times' median and tail.
// gap_ms is the rest of the frame, spent outside the save (0: saves back to
// back, which never lets a checkpoint finish between two of them).
void BM_SaveEditFrame(benchmark::State& state) {
    const auto gap = std::chrono::milliseconds(state.range(0));
    const Content& c = content();
    if (!c.ok) return state.SkipWithError("content or terrain failed to load");
    const fs::path path = bench_folder() / "edits.vmw";
    fs::remove(path);
    std::ostringstream messages;
    Result<WorldStore> store = WorldStore::open(path, SIZE, SEED, messages, {});
    if (!store) return state.SkipWithError(store.error().message.c_str());
    VoxelWorld world = *c.terrain;
    (void)store->restore(world, c.atlas);
    world.clear_changed();
    const PlayerState player{{128.5f, 40.0f, 128.5f}, 0, 0, 3, false, false};
    const BlockId placed = 5;
    const ActorId own = store->actor_of("");

    std::vector<double> micros;
    micros.reserve(state.max_iterations);
    int64_t frame = 0;
    Clock::time_point now{};
    for (auto _ : state) {
        state.PauseTiming();
        // 64 x 64 columns, each broken and then filled with another block, over and over.
        const int32_t column = int32_t(frame / 2 % 4096), x = 96 + column % 64, z = 96 + column / 64;
        const int32_t y = surface_y(*c.terrain, x, z);
        const CellChange change =
            change_cell(world, Tick(frame), own, x, y, z, frame % 2 == 0 ? AIR : placed);
        now += std::chrono::milliseconds(16);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        store->record({&change, 1}, c.atlas);
        store->save_frame(c.atlas, player, now);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        ++frame;
        if (gap.count() > 0) std::this_thread::sleep_for(gap);
        state.ResumeTiming();
    }
    if (!store->write_problem().empty()) return state.SkipWithError(store->write_problem().c_str());
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["p999_us"] = micros[micros.size() * 999 / 1000];
    state.counters["max_us"] = micros.back();
}
// 5,000 frames fold the log in a dozen times; 20,000 about fifty times, enough
// for the 99.9th percentile to count them. 4 ms between saves: a fast frame.
BENCHMARK(BM_SaveEditFrame)->ArgName("gap_ms")->Arg(0)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveEditFrame)->ArgName("gap_ms")->Arg(0)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveEditFrame)->ArgName("gap_ms")->Arg(4)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// --- The journal ---------------------------------------------------------------------------

constexpr int SERVER_PLAYERS = 32;
constexpr int BATCH_CHANGES = 20;  // a busy server's tick: 400 changes a second

// A server's world after `changes` changes by SERVER_PLAYERS players, BATCH_CHANGES
// of them a batch (a tick), each batch one transaction, at random places within
// 4 blocks of the surface of the middle 128 x 128 columns, so that cells are
// changed again and again as players dig, build and take down. Beside the file
// as the server leaves it: the same file with its journal's rows deleted (their
// pages left free, every other page where it was), the same file compacted
// (VACUUM), and the same world compacted without its journal; each pair differs
// by the journal alone.
struct JournalWorlds {
    fs::path written, emptied, compacted, without_journal;
    double write_seconds = 0;  // recording and saving every batch
    bool ok = false;
};

int64_t query(const fs::path& path, const char* sql) {
    sqlite3* db = nullptr;
    int64_t value = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

bool run_sql(const fs::path& path, const char* sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

const JournalWorlds& journal_worlds(int changes) {
    static std::map<int, JournalWorlds> made;
    if (auto found = made.find(changes); found != made.end()) return found->second;
    JournalWorlds& w = made[changes];
    const Content& c = content();
    const std::string name = "journal-" + std::to_string(changes);
    w.written = bench_folder() / (name + ".vmw");
    w.compacted = bench_folder() / (name + "-compacted.vmw");
    w.emptied = bench_folder() / (name + "-emptied.vmw");
    w.without_journal = bench_folder() / (name + "-without.vmw");
    std::ostringstream messages;
    Result<WorldStore> store = WorldStore::open(w.written, SIZE, SEED, messages, {});
    if (!store) return w;
    VoxelWorld world = *c.terrain;
    (void)store->restore(world, c.atlas);

    std::mt19937 random(2);
    const auto placeable = static_cast<BlockId>(c.atlas.block_count());
    std::vector<ActorId> players;
    for (int p = 0; p < SERVER_PLAYERS; ++p) players.push_back(store->actor_of("player" + std::to_string(p)));
    std::vector<CellChange> batch;
    Clock::time_point now{};
    Tick tick = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int done = 0; done < changes; ++tick) {
        for (int i = 0; i < BATCH_CHANGES && done < changes; ++i) {
            const int32_t x = 64 + int32_t(random() % 128), z = 64 + int32_t(random() % 128);
            const int32_t y = std::clamp(surface_y(*c.terrain, x, z) + int32_t(random() % 9) - 4, 1, 63);
            const BlockId there = world.get_block(x, y, z);
            const BlockId id = there != AIR ? AIR : BlockId(3 + random() % (placeable - 3));
            batch.push_back(change_cell(world, tick, players[random() % SERVER_PLAYERS], x, y, z, id));
            ++done;
        }
        store->record(batch, c.atlas);
        batch.clear();
        now += TICK_LENGTH;
        store->set_age(tick + 1);
        if (!store->save_edits(now)) return w;
    }
    if (!store->close()) return w;
    w.write_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    for (const fs::path* copy : {&w.emptied, &w.compacted, &w.without_journal})
        fs::copy_file(w.written, *copy);
    w.ok = run_sql(w.emptied, "DELETE FROM journal") && run_sql(w.compacted, "VACUUM") &&
           run_sql(w.without_journal, "DELETE FROM journal; VACUUM");
    return w;
}

// What a journalled change costs in the file: the whole file and the journal's
// own pages (SQLite's dbstat), each over the changes, and what recording and
// saving a server's batch takes.
void BM_JournalFile(benchmark::State& state) {
    if (!content().ok) return state.SkipWithError("content or terrain failed to load");
    const auto changes = static_cast<int>(state.range(0));
    const JournalWorlds& w = journal_worlds(changes);
    if (!w.ok) return state.SkipWithError("the world files could not be made");
    for (auto _ : state) benchmark::DoNotOptimize(fs::file_size(w.written));
    const double n = changes;
    const auto journal_bytes =
        double(query(w.written, "SELECT sum(pgsize) FROM dbstat WHERE name = 'journal'"));
    state.counters["file_MB"] = double(fs::file_size(w.written)) / (1024.0 * 1024.0);
    state.counters["file_bytes_per_change"] = double(fs::file_size(w.written)) / n;
    state.counters["journal_bytes_per_change"] = journal_bytes / n;
    state.counters["journal_rows"] = double(query(w.written, "SELECT count(*) FROM journal"));
    state.counters["stored_cells"] = double(query(w.written, "SELECT count(*) FROM cells"));
    state.counters["compacted_without_journal_MB"] =
        double(fs::file_size(w.without_journal)) / (1024.0 * 1024.0);
    state.counters["us_per_batch"] = w.write_seconds * 1e6 / (n / BATCH_CHANGES);
}
BENCHMARK(BM_JournalFile)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Opening and restoring the server's world of 1,000,000 journalled changes: as
// written (file 0) and with its journal's rows deleted (1); compacted (2) and
// compacted without its journal (3). The journal is never read at opening: each
// pair should take the same time. On a busy machine, compare them interleaved:
// --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true.
void BM_WorldFileLoadWithJournal(benchmark::State& state) {
    if (!content().ok) return state.SkipWithError("content or terrain failed to load");
    const JournalWorlds& w = journal_worlds(static_cast<int>(state.range(0)));
    if (!w.ok) return state.SkipWithError("the world files could not be made");
    const fs::path* files[] = {&w.written, &w.emptied, &w.compacted, &w.without_journal};
    load_world(state, *files[state.range(1)]);
}
BENCHMARK(BM_WorldFileLoadWithJournal)
    ->ArgNames({"changes", "file"})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 2})
    ->Args({1'000'000, 3})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace vellmora
