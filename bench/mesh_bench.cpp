// Meshing on the game's generated 16 x 4 x 16 world with the real content: the
// first update that meshes every chunk, one surface chunk, and one block edit
// followed by its update. CPU side only: buffers are not created.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "authority/authority.h"
#include "bench/content_set.h"
#include "chunk/chunk.h"
#include "chunk/packed.h"
#include "chunk/update.h"
#include "chunk/visibility.h"
#include "chunk/world_build.h"
#include "generator/generator.h"
#include "voxel/voxel.h"

namespace vellmora {
namespace {

constexpr uint64_t SEED = 0x5EED;

class NullBuffers : public VertexBufferFactory {
public:
    std::unique_ptr<VertexBuffer> create_vertex_buffer(std::string_view, std::span<const uint8_t>) override {
        return nullptr;
    }
};

struct Scene {
    Atlas atlas;
    std::unique_ptr<VoxelWorld> world;
    std::unique_ptr<WorldMeshes> meshes;
    bool ok = false;
};

// The world generated from the content below `root` (the shipped set by default).
Scene make_scene(const std::filesystem::path& root = VM_SOURCE_DIR) {
    Scene s;
    std::ostringstream messages;
    if (!s.atlas.load(root, messages).ok()) return s;
    s.world = std::make_unique<VoxelWorld>(16, 4, 16);
    s.meshes = std::make_unique<WorldMeshes>(*s.world, s.atlas);
    SplitMix64 seeds(SEED);
    s.ok = generate_terrain(*s.world, s.atlas, seeds).ok();
    return s;
}

// Puts the world back to its state before the first update: all chunks dirty, no
// meshes; with keep_lists the chunks' previous vertex lists stay as storage to refill.
void forget_meshes(VoxelWorld& world, WorldMeshes& meshes, bool keep_lists) {
    meshes.meshes.clear();
    for (int32_t x = 0; x < world.width(); ++x)
        for (int32_t y = 0; y < world.height(); ++y)
            for (int32_t z = 0; z < world.depth(); ++z) {
                if (!keep_lists) meshes.chunk_vertices(world, {x, y, z}).reset();
                world.dirty_chunks.insert({x, y, z});
            }
}

// Height of the highest non-air block of a column.
int32_t surface_y(const VoxelWorld& world, int32_t x, int32_t z) {
    for (int32_t y = world.height() * CHUNK_SIZE - 1; y > 0; --y)
        if (world.get_block(x, y, z) != AIR) return y;
    return 0;
}

// The first update: every chunk meshed into fresh lists (fresh:1, the target is
// 120 ms). fresh:0 re-meshes every chunk into the storage of its previous list,
// which leaves out the cost of first touching ~50 MB of new memory.
void BM_MeshWholeWorld(benchmark::State& state) {
    Scene s = make_scene();
    if (!s.ok) return state.SkipWithError("content or terrain failed to load");
    const bool fresh = state.range(0) == 1;
    NullBuffers buffers;
    update(*s.world, *s.meshes, buffers, s.atlas);
    for (auto _ : state) {
        state.PauseTiming();
        forget_meshes(*s.world, *s.meshes, !fresh);
        state.ResumeTiming();
        benchmark::DoNotOptimize(update(*s.world, *s.meshes, buffers, s.atlas));
    }
    size_t vertices = 0;
    for (const ChunkMesh& m : s.meshes->meshes) vertices += m.vertex_count;
    state.counters["chunks"] = static_cast<double>(s.meshes->meshes.size());
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["MB"] = static_cast<double>(vertices * sizeof(ChunkVertex)) / 1e6;
}
BENCHMARK(BM_MeshWholeWorld)
    ->ArgName("fresh")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// Every chunk's list made into its GPU copy (sorted by facing, packed), into
// storage reused from the last iteration, as the world build does beside meshing.
void BM_PackWholeWorld(benchmark::State& state) {
    Scene s = make_scene();
    if (!s.ok) return state.SkipWithError("content or terrain failed to load");
    NullBuffers buffers;
    update(*s.world, *s.meshes, buffers, s.atlas);
    std::vector<std::span<const ChunkVertex>> lists;
    for (int32_t x = 0; x < s.world->width(); ++x)
        for (int32_t y = 0; y < s.world->height(); ++y)
            for (int32_t z = 0; z < s.world->depth(); ++z)
                lists.push_back(*s.meshes->chunk_vertices(*s.world, {x, y, z}));
    std::vector<PackedMesh> packed(lists.size());
    std::vector<ChunkVertex> sorted;
    for (auto _ : state)
        for (size_t i = 0; i < lists.size(); ++i) pack_mesh(lists[i], packed[i], sorted);
    size_t vertices = 0, rest = 0;
    for (const PackedMesh& m : packed) {
        vertices += m.vertex_count();
        rest += m.rest.size();
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["unpacked"] = static_cast<double>(rest);
    state.counters["MB_before"] = static_cast<double>(vertices * sizeof(ChunkVertex)) / 1e6;
    state.counters["MB_after"] =
        static_cast<double>((vertices - rest) * sizeof(PackedVertex) + rest * sizeof(ChunkVertex)) / 1e6;
}
BENCHMARK(BM_PackWholeWorld)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// One chunk holding the surface in the middle of the world, into a fresh list
// (range 0) or refilling the list of its previous mesh (range 1, as after an edit).
void BM_MeshSurfaceChunk(benchmark::State& state) {
    Scene s = make_scene();
    if (!s.ok) return state.SkipWithError("content or terrain failed to load");
    const ChunkPos p = chunk_of(136, surface_y(*s.world, 136, 136), 136);
    const ChunkNeighbours neighbours = s.world->neighbours(p);
    const bool reuse = state.range(0) == 1;
    std::optional<std::vector<ChunkVertex>> slot;
    for (auto _ : state) {
        if (!reuse) slot.reset();
        build_chunk_mesh(slot, s.atlas, neighbours);
        benchmark::DoNotOptimize(slot->data());
    }
    state.counters["vertices"] = static_cast<double>(slot->size());
    state.counters["chunk_y"] = p.y;
}
BENCHMARK(BM_MeshSurfaceChunk)->ArgName("reuse")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Breaking a surface block and re-lighting and re-meshing what it dirtied
// (target 0.5 ms); iterations alternate break and put back so the world holds.
// Arg: whether the chunks' lists are kept (1) or let go after upload, as the game does (0).
void BM_EditThenUpdate(benchmark::State& state) {
    Scene s = make_scene();
    if (!s.ok) return state.SkipWithError("content or terrain failed to load");
    s.meshes->keep_lists = state.range(0) != 0;
    NullBuffers buffers;
    VoxelWorld& world = *s.world;
    update(world, *s.meshes, buffers, s.atlas);
    const int32_t x = 136, z = 136, y = surface_y(world, x, z);
    const BlockId original = world.get_block(x, y, z);
    bool broken = false;
    for (auto _ : state) {
        world.set_block(x, y, z, broken ? original : AIR);
        broken = !broken;
        benchmark::DoNotOptimize(update(world, *s.meshes, buffers, s.atlas));
    }
    state.counters["surface_y"] = y;
}
BENCHMARK(BM_EditThenUpdate)->ArgName("kept")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The same edit as a world of one's own makes it: the player's intent through
// its port to the world authority, judged, applied and told to the meshing as
// an event, then the world update (target 60 us). Against BM_EditThenUpdate/
// kept:0, the cost of the one way a world changes.
void BM_CommandThenUpdate(benchmark::State& state) {
    Scene s = make_scene();
    if (!s.ok) return state.SkipWithError("content or terrain failed to load");
    s.meshes->keep_lists = false;
    NullBuffers buffers;
    WorldAuthority authority(std::move(*s.world), s.atlas, Rules::single_player());
    VoxelWorld& world = authority.derived();
    MeshOnChange meshing(world);
    authority.subscribe(meshing);
    update(world, *s.meshes, buffers, s.atlas);
    const int32_t x = 136, z = 136, y = surface_y(world, x, z);
    const glm::vec3 standing{x + 3.5f, static_cast<float>(y + 1), z + 0.5f};
    authority.enter(FIRST_PLAYER_ACTOR, standing);
    LocalPort port(authority, FIRST_PLAYER_ACTOR);
    const BlockId original = world.get_block(x, y, z);
    bool broken = false;
    for (auto _ : state) {
        port.request({broken ? CommandKind::Place : CommandKind::Break, {x, y, z}, original, standing});
        broken = !broken;
        benchmark::DoNotOptimize(update(world, *s.meshes, buffers, s.atlas));
    }
    if (world.get_block(x, y, z) != (broken ? AIR : original))
        state.SkipWithError("the authority refused the edits");
}
BENCHMARK(BM_CommandThenUpdate)->Unit(benchmark::kMicrosecond);

// The same edit with many block types in the Atlas (target 0.1 ms, whatever the
// count): the surface block is replaced by the newest type and put back, so the
// mesher meets the highest id. Nothing in an update may cost per block type.
void BM_EditThenUpdateTypes(benchmark::State& state) {
    const bench::ContentSet content(static_cast<size_t>(state.range(0)));
    Scene s = make_scene(content.root());
    if (!s.ok) return state.SkipWithError("content or terrain failed to load");
    if (s.atlas.block_count() != static_cast<uint32_t>(state.range(0)))
        return state.SkipWithError("generated content has the wrong number of types");
    NullBuffers buffers;
    VoxelWorld& world = *s.world;
    update(world, *s.meshes, buffers, s.atlas);
    const int32_t x = 136, z = 136, y = surface_y(world, x, z);
    const BlockId original = world.get_block(x, y, z);
    const auto newest = static_cast<BlockId>(s.atlas.block_count() - 1);
    bool replaced = false;
    for (auto _ : state) {
        world.set_block(x, y, z, replaced ? original : newest);
        replaced = !replaced;
        benchmark::DoNotOptimize(update(world, *s.meshes, buffers, s.atlas));
    }
    state.counters["types"] = static_cast<double>(s.atlas.block_count());
}
BENCHMARK(BM_EditThenUpdateTypes)->ArgName("types")->Arg(30)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The chunks a view may reach through open cells, per frame of a walk across the
// world at 0.1 block a frame, 2 blocks above the ground (the start box as the
// chunk pass gets it: the eye and the near plane), per mesh of the list. Arg
// cached:0 builds the grid from the list and fills it every frame; cached:1 keeps both.
void BM_ViewReach(benchmark::State& state) {
    Scene s = make_scene();
    if (!s.ok) return state.SkipWithError("content or terrain failed to load");
    NullBuffers buffers;
    update(*s.world, *s.meshes, buffers, s.atlas);
    const std::vector<ChunkMesh>& meshes = s.meshes->meshes;
    const bool cached = state.range(0) == 1;
    MeshReach reach;
    float x = 20.0f;
    size_t reached = 0;
    for (auto _ : state) {
        x = x < 236.0f ? x + 0.1f : 20.0f;
        const int32_t z = 128;
        const float y = float(surface_y(*s.world, int32_t(x), z)) + 2.0f;
        const float lo[3] = {x - 0.15f, y - 0.15f, z - 0.15f}, hi[3] = {x + 0.15f, y + 0.15f, z + 0.15f};
        // Uncached, a fresh MeshReach every frame: the grid built and filled anew.
        MeshReach fresh;
        const std::vector<uint8_t>* seen = (cached ? reach : fresh).update(meshes, lo, hi);
        reached = seen ? size_t(std::count(seen->begin(), seen->end(), 1)) : 0;
        benchmark::DoNotOptimize(reached);
    }
    state.counters["reached"] = static_cast<double>(reached);
    if (cached) state.counters["fills"] = static_cast<double>(reach.fills_run());
}
BENCHMARK(BM_ViewReach)->ArgName("cached")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A new 16 x 4 x 16 world from its seed to every chunk's packed mesh, as start-up
// builds it (each list packed for the GPU and let go of, as the game does): on one
// thread, the generator then mesh_ahead (workers:0), or split into jobs on a pool
// of that many workers.
// Wall time and the CPU time of every thread; the counters split the wall time
// into generation and meshing.
void BM_BuildWorld(benchmark::State& state) {
    Atlas atlas;
    std::ostringstream messages;
    if (!atlas.load(VM_SOURCE_DIR, messages).ok()) return state.SkipWithError("content failed to load");
    const unsigned workers = static_cast<unsigned>(state.range(0));
    std::unique_ptr<JobPool> pool = workers > 0 ? std::make_unique<JobPool>(workers) : nullptr;
    BuildTimes sum;
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<VoxelWorld>(16, 4, 16);
        auto meshes = std::make_unique<WorldMeshes>(*world, atlas);
        meshes->keep_lists = false;
        meshes->pack_ahead = true;
        SplitMix64 seeds(SEED);
        state.ResumeTiming();
        BuildTimes times;
        if (pool) {
            if (!build_world(*world, *meshes, atlas, seeds, *pool, &times).ok())
                return state.SkipWithError("no terrain");
        } else {
            const auto start = std::chrono::steady_clock::now();
            if (!generate_terrain(*world, atlas, seeds).ok()) return state.SkipWithError("no terrain");
            const auto generated = std::chrono::steady_clock::now();
            mesh_ahead(*world, *meshes, atlas);
            times.generation_ms = std::chrono::duration<double, std::milli>(generated - start).count();
            times.meshing_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - generated)
                    .count();
        }
        sum.generation_ms += times.generation_ms;
        sum.meshing_ms += times.meshing_ms;
        state.PauseTiming();
        meshes.reset();
        world.reset();
        state.ResumeTiming();
    }
    state.counters["gen_ms"] = sum.generation_ms / double(state.iterations());
    state.counters["mesh_ms"] = sum.meshing_ms / double(state.iterations());
}
BENCHMARK(BM_BuildWorld)
    ->ArgName("workers")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace vellmora
