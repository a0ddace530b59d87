// The world file on the game's generated 16 x 4 x 16 world with the real content:
// what a world of 100,000 stored changes adds to start-up (opening and restoring
// it, with the schema check's own share, and the first update's extra
// re-lighting and re-meshing), the file's size, and what saving one edit adds to
// its frame (the median and the tail over many frames: the log is folded into
// the file by the checkpointer's thread, which must not show in the tail).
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
    Clock::time_point now{};
    int made_so_far = 0;
    while (made_so_far < changes) {
        for (int i = 0; i < 50 && made_so_far < changes; ++i) {
            const int32_t x = int32_t(random() % 256), z = int32_t(random() % 256);
            const int32_t y = std::clamp(surface_y(world, x, z) + int32_t(random() % 9) - 4, 1, 63);
            if (!used.insert((int64_t(x) * 64 + y) * 256 + z).second) continue;
            const BlockId now_there = world.get_block(x, y, z);
            BlockId id = now_there != AIR && random() % 2 ? AIR : BlockId(3 + random() % (placeable - 3));
            if (id == now_there) id = AIR;
            if (id == now_there) continue;
            world.set_block(x, y, z, id);
            ++made_so_far;
        }
        now += std::chrono::milliseconds(100);
        store->save_frame(world, c.atlas, player, now);
        world.clear_changed();
    }
    if (!store->close(world, c.atlas, player)) return {};
    made[changes] = path;
    return path;
}

// Opening the world file and restoring it onto freshly generated terrain.
void BM_WorldFileLoad(benchmark::State& state) {
    const Content& c = content();
    if (!c.ok) return state.SkipWithError("content or terrain failed to load");
    const fs::path path = world_with(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("the world file could not be made");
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

    std::vector<double> micros;
    micros.reserve(state.max_iterations);
    int64_t frame = 0;
    Clock::time_point now{};
    for (auto _ : state) {
        state.PauseTiming();
        // 64 x 64 columns, each broken and then filled with another block, over and over.
        const int32_t column = int32_t(frame / 2 % 4096), x = 96 + column % 64, z = 96 + column / 64;
        const int32_t y = surface_y(*c.terrain, x, z);
        world.set_block(x, y, z, frame % 2 == 0 ? AIR : placed);
        now += std::chrono::milliseconds(16);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        store->save_frame(world, c.atlas, player, now);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        world.clear_changed();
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

}  // namespace
}  // namespace vellmora
