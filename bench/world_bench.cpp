// Terrain generation on the game's 16 x 4 x 16 world, whole and pass by pass, and
// the cost of one block access.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "generator/generator.h"
#include "world/world_fixtures.h"

namespace vellmora {
namespace {

// Registers Google Benchmark cases that time world generation, block reads and writes, and the
// noise functions under generation. Each case prepares its world, positions or noise table before
// its loop, or with the clock paused, so the timed part holds little beyond the call being
// measured. One fixed seed drives generation and the noise tables, which makes runs comparable.
// Single passes depend on order: the earlier ones build a starting world once, and each iteration
// works on a copy of it. DoNotOptimize keeps results that nothing else reads from being optimised
// away.
constexpr uint64_t SEED = 0x5EED;

void BM_GenerateTerrain(benchmark::State& state) {
    const Atlas atlas = world_test::terrain_atlas();
    std::unique_ptr<VoxelWorld> world;
    for (auto _ : state) {
        // Creating (and freeing) the 12 MB world is not part of generation.
        state.PauseTiming();
        // Frees the old world before the next is allocated; assigning alone would hold both in
        // memory for a moment.
        world.reset();
        world = std::make_unique<VoxelWorld>(16, 4, 16);
        SplitMix64 seeds(SEED);
        state.ResumeTiming();
        if (!generate_terrain(*world, atlas, seeds).ok()) state.SkipWithError("terrain blocks missing");
        benchmark::DoNotOptimize(world->get_block(128, 30, 128));
    }
}
// Five generations in each of three repetitions make 15 timed runs, of which only the aggregates
// are reported.
BENCHMARK(BM_GenerateTerrain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

// --- One pass at a time, each on the world the passes before it left ---------------------

enum PassId { HEIGHT, DIRT_LAYER, SAND_PASS, CAVES, POCKETS, TREES, GRASS_LIGHT, BEDROCK_PASS };

// Passes share one seed source by reference, so what a pass draws affects the seeds later passes
// get. Grass and light takes no seeds.
void run_pass(const Generator& gen, PassId pass, VoxelWorld& world, SeedSource& seeds) {
    switch (pass) {
        case HEIGHT:
            gen.height_pass(world, seeds);
            break;
        case DIRT_LAYER:
            gen.dirt_pass(world, seeds);
            break;
        case SAND_PASS:
            gen.sand_pass(world, seeds);
            break;
        case CAVES:
            gen.cave_pass(world, seeds);
            break;
        case POCKETS:
            gen.pocket_pass(world, seeds);
            break;
        case TREES:
            gen.tree_pass(world, seeds);
            break;
        case GRASS_LIGHT:
            gen.grass_and_light_pass(world);
            break;
        case BEDROCK_PASS:
            gen.bedrock_pass(world, seeds);
            break;
    }
}

// Walks chunk coordinates, not blocks, and expects both worlds to have the same dimensions. The
// dirty and changed records are copied too, so a pass starts with the same bookkeeping as well as
// the same blocks.
void copy_world(const VoxelWorld& from, VoxelWorld& to) {
    for (int32_t x = 0; x < from.width(); ++x)
        for (int32_t y = 0; y < from.height(); ++y)
            for (int32_t z = 0; z < from.depth(); ++z) *to.chunk({x, y, z}) = *from.chunk({x, y, z});
    to.dirty_chunks = from.dirty_chunks;
    to.changed_blocks = from.changed_blocks;
}

void BM_Pass(benchmark::State& state) {
    const auto pass = static_cast<PassId>(state.range(0));
    const Atlas atlas = world_test::terrain_atlas();
    const Generator gen(atlas, find_terrain_blocks(atlas).value());
    VoxelWorld before(16, 4, 16), world(16, 4, 16);
    SplitMix64 seeds_before(SEED);
    // Runs the passes numbered below the measured one: for CAVES (3) these are HEIGHT, DIRT_LAYER
    // and SAND_PASS, and for HEIGHT none.
    for (int p = HEIGHT; p < pass; ++p) run_pass(gen, static_cast<PassId>(p), before, seeds_before);
    for (auto _ : state) {
        state.PauseTiming();
        copy_world(before, world);
        // A copy, so every iteration starts from the same seed state and repeats the same work.
        SplitMix64 seeds = seeds_before;
        state.ResumeTiming();
        run_pass(gen, pass, world, seeds);
    }
}
// DenseRange includes both ends, giving one case for each pass from 0 to 7.
BENCHMARK(BM_Pass)
    ->ArgName("pass")
    ->DenseRange(HEIGHT, BEDROCK_PASS)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// --- Block access --------------------------------------------------------------------------

std::vector<BlockPos> scattered_positions(size_t n) {
    std::vector<BlockPos> out;
    SplitMix64 rng(3);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t r = rng.next_u64();
        // Takes separate bits for each axis, matching a world of 256 x 64 x 256 blocks. For r =
        // 0x123456, x is 0x56 = 86, y is 0x34 = 52 and z is 0x12 = 18.
        out.push_back({static_cast<int32_t>(r & 255), static_cast<int32_t>((r >> 8) & 63),
                       static_cast<int32_t>((r >> 16) & 255)});
    }
    return out;
}

void BM_GetBlock(benchmark::State& state) {
    VoxelWorld world(16, 4, 16);
    const std::vector<BlockPos> positions = scattered_positions(4096);
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index, 4096 going back to 0, and works only while the list's length
        // is that power of two.
        const BlockPos& p = positions[i++ & 4095];
        benchmark::DoNotOptimize(world.get_block(p.x, p.y, p.z));
    }
}
BENCHMARK(BM_GetBlock);

void BM_SetBlock(benchmark::State& state) {
    VoxelWorld world(16, 4, 16);
    const std::vector<BlockPos> positions = scattered_positions(4096);
    size_t i = 0;
    for (auto _ : state) {
        const BlockPos& p = positions[i & 4095];
        world.set_block(p.x, p.y, p.z, static_cast<BlockId>(2 + (i & 1)));
        // Keep the changed set small, as between two frames.
        if ((++i & 4095) == 0) world.clear_changed();
    }
}
BENCHMARK(BM_SetBlock);

// --- Noise ---------------------------------------------------------------------------------

void BM_Simplex2(benchmark::State& state) {
    const NoiseTable table(SEED);
    double x = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(simplex2(table, x * 0.025, x * 0.0137 + 3.0));
        x += 1.0;
    }
}
BENCHMARK(BM_Simplex2);

void BM_Simplex3(benchmark::State& state) {
    const NoiseTable table(SEED);
    double x = 0.0;
    for (auto _ : state) {
        // Walks the cells like the cave pass: small steps through slowly varying noise.
        benchmark::DoNotOptimize(simplex3(table, x * 0.005, x * 0.0031 + 5.0, x * 0.0077));
        x += 1.0;
    }
}
BENCHMARK(BM_Simplex3);

// Four neighbouring cells of a row, as the cave pass samples them.
void BM_Fbm3FourSingly(benchmark::State& state) {
    // One iteration here is four samples, so its time compares directly with one iteration of the
    // four-lane case below.
    const NoiseTable table(SEED);
    double x = 0.0;
    for (auto _ : state) {
        for (int lane = 0; lane < 4; ++lane)
            benchmark::DoNotOptimize(fbm3(table, x + lane, 30.0, 100.0, 3, 0.005, 0.01, 0.005));
        x += 4.0;
    }
}
BENCHMARK(BM_Fbm3FourSingly);

void BM_Fbm3FourAtOnce(benchmark::State& state) {
    const NoiseTable table(SEED);
    double x = 0.0;
    const std::array<double, 4> y = {30, 30, 30, 30}, z = {100, 100, 100, 100};
    for (auto _ : state) {
        // Samples the same points as the single version: at x = 8 the lanes are 8, 9, 10 and 11,
        // and the next iteration starts at 12.
        benchmark::DoNotOptimize(fbm3_x4(table, {x, x + 1, x + 2, x + 3}, y, z, 3, 0.005, 0.01, 0.005));
        x += 4.0;
    }
}
BENCHMARK(BM_Fbm3FourAtOnce);

}  // namespace
}  // namespace vellmora
