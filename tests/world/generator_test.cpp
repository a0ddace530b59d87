// The terrain generator, pass by pass, on small worlds with a hand-built Atlas.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generator/generator.h"
#include "world/world_fixtures.h"

namespace vellmora {
namespace {

using world_test::ScriptedSource;
using world_test::sorted;
using world_test::terrain_atlas;
using world_test::top_block;

// These ids must agree with the ones terrain_atlas() gives its blocks. FoundByName checks that,
// and the other tests compare world cells against these constants directly.
constexpr BlockId STONE = 2, DIRT = 3, SAND = 4, LOG = 5, LEAVES = 6, GRASS = 7, BEDROCK = 8;

// The value() call needs an atlas that holds all seven terrain blocks, so tests with a missing
// block go through find_terrain_blocks or generate_terrain instead.
Generator terrain_generator(const Atlas& atlas) {
    return Generator(atlas, find_terrain_blocks(atlas).value());
}

// The n-th noise table of a generation seeded with `seed`, in pass order.
NoiseTable nth_table(uint64_t seed, int n) {
    // Each table is seeded by a single draw, so skipping n draws reaches the seed of table n.
    // Tables 0 to 3 belong to the height pass, 4 to dirt, 5 to sand, 6 and 7 to caves and 8 to
    // pockets. One more draw in an early pass would shift every later index.
    SplitMix64 seeds(seed);
    for (int i = 0; i < n; ++i) seeds.next_u64();
    return NoiseTable(seeds.next_u64());
}

constexpr uint64_t DRAW_ZERO = 0;      // uniform 0: a tree, no bedrock
constexpr uint64_t DRAW_HIGH = ~0ull;  // uniform just below 1: no tree, bedrock

// World dimensions count chunks while the loops here run over blocks, so a world 4 chunks wide
// gives x from 0 to 63.
int32_t size_x(const VoxelWorld& w) {
    return w.width() * CHUNK_SIZE;
}
int32_t size_y(const VoxelWorld& w) {
    return w.height() * CHUNK_SIZE;
}
int32_t size_z(const VoxelWorld& w) {
    return w.depth() * CHUNK_SIZE;
}

// A flat copy of a world's blocks and light, taken before a pass so that its effect can be
// compared cell by cell. It holds no dimensions, so two snapshots only compare meaningfully for
// worlds of the same size.
struct Snapshot {
    std::vector<BlockId> blocks;
    std::vector<uint8_t> light;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const VoxelWorld& w) {
    Snapshot s;
    // The order x, y, z with z innermost is a contract: expect_only and marks_of_diff walk the
    // same three loops with a running index into these vectors. Changing the nesting here alone
    // would compare unrelated cells.
    for (int32_t x = 0; x < size_x(w); ++x)
        for (int32_t y = 0; y < size_y(w); ++y)
            for (int32_t z = 0; z < size_z(w); ++z) {
                s.blocks.push_back(w.get_block(x, y, z));
                s.light.push_back(w.get_light(x, y, z));
            }
    return s;
}

// --- Block lookup -----------------------------------------------------------------------

TEST(TerrainBlocks, FoundByName) {
    const Atlas atlas = terrain_atlas();
    const Result<TerrainBlocks> blocks = find_terrain_blocks(atlas);
    ASSERT_TRUE(blocks.ok());
    EXPECT_EQ(blocks->stone, STONE);
    EXPECT_EQ(blocks->dirt, DIRT);
    EXPECT_EQ(blocks->sand, SAND);
    EXPECT_EQ(blocks->log, LOG);
    EXPECT_EQ(blocks->leaves, LEAVES);
    EXPECT_EQ(blocks->grass, GRASS);
    EXPECT_EQ(blocks->bedrock, BEDROCK);
}

TEST(TerrainBlocks, EachMissingBlockIsAnError) {
    for (const char* name : {"stone", "dirt", "sand", "log", "leaves", "grass", "bedrock"}) {
        // The argument names the block that is left out of the atlas, so each round lacks exactly
        // one.
        const Atlas atlas = terrain_atlas(name);
        VoxelWorld world(1, 1, 1);
        SplitMix64 seeds(1);
        // This runs the whole generator rather than just the lookup, so it also shows that the
        // lookup error reaches the caller and stops the work before the first pass. Had the height
        // pass run, cell (0, 0, 0) would hold stone.
        const Status status = generate_terrain(world, atlas, seeds);
        ASSERT_FALSE(status.ok()) << name;
        EXPECT_NE(status.error().message.find(name), std::string::npos) << status.error().message;
        // Nothing was generated.
        EXPECT_EQ(world.get_block(0, 0, 0), AIR) << name;
    }
}

TEST(TerrainBlocks, OtherNamespaceDoesNotCount) {
    Atlas atlas = terrain_atlas("stone");
    // The name matches but the namespace does not, so a lookup that compared names alone would
    // succeed here. The id is the block count before the append, which is the next one in
    // sequence.
    atlas.block_defs.push_back(BlockDef{.name = {"other", "stone"},
                                        .elements = {},
                                        .id = atlas.block_count(),
                                        .solid = true,
                                        .transparent = false,
                                        .connect = true,
                                        .unbreakable = false});
    EXPECT_FALSE(find_terrain_blocks(atlas).ok());
}

// --- Passes one by one ---------------------------------------------------------------------

TEST(HeightPass, StoneFromTheFloorToTheSurfaceHeight) {
    const Atlas atlas = terrain_atlas();
    const Generator gen = terrain_generator(atlas);
    for (uint64_t seed : {1ull, 2ull, 77ull}) {
        VoxelWorld world(4, 4, 4);
        SplitMix64 seeds(seed);
        gen.height_pass(world, seeds);
        // Recomputing the heights needs the same four tables the pass drew. nth_table replays the
        // seed from the start, so it does not disturb the stream in `seeds`.
        const NoiseTable selector = nth_table(seed, 0), plateau = nth_table(seed, 1),
                         base = nth_table(seed, 2), relief = nth_table(seed, 3);
        for (int32_t x = 0; x < 64; ++x) {
            for (int32_t z = 0; z < 64; ++z) {
                const int32_t top = top_block(world, x, z);
                // The bounds follow from noise between -1 and 1. The plateau branch gives 38 - 6 =
                // 32 to 38 + 6 = 44. In the other branch the squared factor is at most 4, so the
                // offset is at most 4 * 2 = 8 either way, giving 24 to 40. Together that is 24 to
                // 44.
                ASSERT_GE(top, 24) << x << "," << z;
                ASSERT_LE(top, 44) << x << "," << z;
                for (int32_t y = 0; y <= top; ++y)
                    ASSERT_EQ(world.get_block(x, y, z), STONE) << x << "," << y << "," << z;
                // The tables are drawn in the order selector, plateau, base, relief.
                const double sel = fbm2(selector, x, z, 4, 0.01);
                // The selector picks the formula per column: above 0.4 the height is a plateau
                // around 38, otherwise it is rolling ground around 32 whose amplitude the relief
                // noise scales. With relief near -1 the factor is close to 0 and the ground is
                // flat.
                const double h =
                    sel > 0.4
                        ? 38 + 6 * fbm2(plateau, x, z, 4, 0.025)
                        : fbm2(base, x, z, 4, 0.025) * std::pow(fbm2(relief, x, z, 3, 0.05) + 1, 2) * 2 + 32;
                // The height is the y of the topmost stone block, not a block count. The cast cuts
                // the fraction off, so 37.9 gives a top at 37 and a column of 38 blocks.
                ASSERT_EQ(top, static_cast<int32_t>(h)) << x << "," << z << " seed " << seed;
            }
        }
        EXPECT_EQ(world.changed_blocks.size(), 0u) << "the pass writes the chunk arrays directly";
    }
}

TEST(HeightPass, ClipsAtTheTopOfAShortWorld) {
    const Atlas atlas = terrain_atlas();
    // One chunk is 16 blocks high, while the lowest possible surface is at 24. Every column
    // therefore runs past the top of the world, and the pass has to stop at y = 15 instead of
    // writing beyond the chunk arrays.
    VoxelWorld world(2, 1, 2);
    SplitMix64 seeds(5);
    terrain_generator(atlas).height_pass(world, seeds);
    for (int32_t x = 0; x < 32; ++x)
        for (int32_t z = 0; z < 32; ++z) ASSERT_EQ(world.get_block(x, 15, z), STONE);
}

TEST(DirtPass, OneToFiveBlocksOfDirtOnTheStone) {
    const Atlas atlas = terrain_atlas();
    const Generator gen = terrain_generator(atlas);
    for (uint64_t seed : {1ull, 9ull}) {
        VoxelWorld world(4, 4, 4);
        SplitMix64 seeds(seed);
        gen.height_pass(world, seeds);
        gen.dirt_pass(world, seeds);
        // Index 4 holds only because height_pass ran first on the same stream and took four draws.
        const NoiseTable depth = nth_table(seed, 4);
        for (int32_t x = 0; x < 64; ++x) {
            for (int32_t z = 0; z < 64; ++z) {
                // Walks down from the surface and counts the run of dirt. The loop after it
                // continues from the same y, so a second dirt layer deeper down would fail as a
                // cell that is not stone.
                int32_t y = top_block(world, x, z), dirt = 0;
                while (y >= 0 && world.get_block(x, y, z) == DIRT) --y, ++dirt;
                for (; y >= 0; --y) ASSERT_EQ(world.get_block(x, y, z), STONE) << x << "," << y << "," << z;
                ASSERT_GE(dirt, 1);
                ASSERT_LE(dirt, 5);
                // Noise from -1 to 1 maps to 1 to 5 blocks: -1 gives 1, 0 gives 3, and 0.4 gives
                // floor(3.8) = 3. Five blocks need noise of exactly 1.
                ASSERT_EQ(dirt, static_cast<int32_t>(std::floor(fbm2(depth, x, z, 4, 0.025) * 2 + 3)))
                    << x << "," << z;
            }
        }
    }
}

TEST(DirtPass, PassesTransparentBlocksAndStopsAtOpaqueOnes) {
    const Atlas atlas = terrain_atlas();
    const Generator gen = terrain_generator(atlas);
    // One kind of cover and whether the pass should find the stone beneath it. The cover hangs at
    // y = 40 with air between it and the stone, so the pass has to search down the column rather
    // than look at adjacent cells.
    struct Case {
        const char* name;
        BlockId cover;  // placed at y = 40 above stone 0..30
        bool gets_dirt;
    };
    const Case cases[] = {{"open sky", AIR, true},
                          {"under leaves", LEAVES, true},
                          {"under sand", SAND, false},
                          {"under a log", LOG, false}};
    // The dirt depth depends on the column only, so every case uses the same columns.
    std::vector<int32_t> open_depth;
    // The open sky case has to stay first, because its depths become the reference for the leaves
    // case.
    for (const Case& c : cases) {
        VoxelWorld world(1, 4, 1);
        for (int32_t x = 0; x < 16; ++x)
            for (int32_t z = 0; z < 16; ++z) {
                for (int32_t y = 0; y <= 30; ++y) world.set_block(x, y, z, STONE);
                world.set_block(x, 40, z, c.cover);
            }
        // A fresh stream with the same seed for each case gives each dirt pass the same table.
        // Here the dirt table is draw 0, since no height pass ran before it.
        SplitMix64 seeds(3);
        gen.dirt_pass(world, seeds);
        for (int32_t x = 0; x < 16; ++x)
            for (int32_t z = 0; z < 16; ++z) {
                int32_t dirt = 0;
                // Only the cells that were stone are counted, so this shows that dirt replaces
                // stone rather than being stacked on top of it.
                for (int32_t y = 0; y <= 30; ++y) dirt += world.get_block(x, y, z) == DIRT;
                EXPECT_EQ(world.get_block(x, 40, z), c.cover);
                if (!c.gets_dirt) {
                    // The size of open_depth selects the mode. The first case appends 16 * 16 =
                    // 256 depths; once they are there, later cases compare instead. Values are
                    // appended with x outermost, so column (2, 3) is entry 2 * 16 + 3 = 35.
                    EXPECT_EQ(dirt, 0) << c.name;
                } else if (open_depth.size() < 256) {
                    open_depth.push_back(dirt);
                    EXPECT_GE(dirt, 1) << c.name;
                } else {
                    EXPECT_EQ(dirt, open_depth[x * 16 + z]) << c.name << " " << x << "," << z;
                }
            }
    }
}

TEST(SandPass, OnlyTheSurfaceBlockAtOrBelowThirty) {
    const Atlas atlas = terrain_atlas();
    const Generator gen = terrain_generator(atlas);
    for (uint64_t seed : {1ull, 4ull, 12ull}) {
        VoxelWorld world(4, 4, 4);
        SplitMix64 seeds(seed);
        gen.height_pass(world, seeds);
        gen.dirt_pass(world, seeds);
        // Taken after the dirt pass, so the difference at the end holds the changes of the sand
        // pass alone.
        const Snapshot before = snapshot(world);
        gen.sand_pass(world, seeds);
        const NoiseTable sand = nth_table(seed, 5);
        for (int32_t x = 0; x < 64; ++x) {
            for (int32_t z = 0; z < 64; ++z) {
                const int32_t top = top_block(world, x, z);
                // Two conditions must both hold: the surface is at y = 30 or lower, and the sand
                // noise is strictly positive. A top at 31 stays as it was however high the noise
                // is. The top is read after the pass, which works because sand replaces the
                // surface block and leaves the height alone.
                const bool sandy = top <= 30 && fbm2(sand, x, z, 4, 0.025) > 0;
                ASSERT_EQ(world.get_block(x, top, z) == SAND, sandy) << x << "," << z << " seed " << seed;
                for (int32_t y = 0; y < top; ++y) ASSERT_NE(world.get_block(x, y, z), SAND);
            }
        }
        // Only the top block of a column changes.
        const Snapshot after = snapshot(world);
        size_t changed = 0;
        // At most one change for each of the 64 * 64 columns, which is 4096. The bound is not
        // exact, since columns that are too high or have low noise do not change.
        for (size_t i = 0; i < after.blocks.size(); ++i) changed += after.blocks[i] != before.blocks[i];
        EXPECT_LE(changed, 64u * 64u);
    }
}

// Every cell that changed went from `from` to `to`, and exactly the `from` cells
// meeting `should_change` changed.
template <class Pred>
void expect_only(const VoxelWorld& world, const Snapshot& before, BlockId from, BlockId to,
                 Pred should_change, size_t& count) {
    // The index advances in the loop header, so the `continue` below still keeps it in step with
    // the snapshot. `before` must come from a world of the same size.
    size_t i = 0;
    for (int32_t x = 0; x < size_x(world); ++x)
        for (int32_t y = 0; y < size_y(world); ++y)
            for (int32_t z = 0; z < size_z(world); ++z, ++i) {
                const BlockId was = before.blocks[i], now = world.get_block(x, y, z);
                if (was != from) {
                    // A failed ASSERT returns from this helper only; the calling test carries on
                    // with its next seed.
                    ASSERT_EQ(now, was) << x << "," << y << "," << z;
                    continue;
                }
                const bool expected = should_change(x, y, z);
                ASSERT_EQ(now, expected ? to : from) << x << "," << y << "," << z;
                // The count adds up over the caller's seeds. The caller then requires it to be
                // above zero, as a predicate that never held would let a pass that does nothing
                // succeed.
                count += expected;
            }
}

TEST(CavePass, CarvesExactlyTheStoneInsideTheCaveBand) {
    const Atlas atlas = terrain_atlas();
    const Generator gen = terrain_generator(atlas);
    size_t carved = 0;
    for (uint64_t seed : {1ull, 2ull, 3ull}) {
        VoxelWorld world(4, 4, 4);
        SplitMix64 seeds(seed);
        gen.height_pass(world, seeds);
        gen.dirt_pass(world, seeds);
        gen.sand_pass(world, seeds);
        const Snapshot before = snapshot(world);
        gen.cave_pass(world, seeds);
        const NoiseTable a = nth_table(seed, 6), b = nth_table(seed, 7);
        expect_only(
            world, before, STONE, AIR,
            [&](int32_t x, int32_t y, int32_t z) {
                // The vertical frequency is twice the horizontal one in both fields, so caves come
                // out about half as tall as they are wide.
                const double va = fbm3(a, x, y, z, 3, 0.005, 0.01, 0.005);
                const double vb = fbm3(b, x, y, z, 3, 0.0075, 0.015, 0.0075);
                // Dividing by the factor gives va² + vb² < 0.005625, which is 0.075 squared. Stone
                // is carved where both noises are near zero, within a circle of radius 0.075. For
                // example 0.05 and 0.05 give 0.0667 and are carved, while 0.06 and 0.05 give
                // 0.0813 and stay stone.
                return (va * va + vb * vb) * 13.333333333333334 < 0.075;
            },
            carved);
    }
    EXPECT_GT(carved, 0u) << "no cave in three worlds";
}

TEST(PocketPass, TurnsStoneIntoDirtWhereTheNoiseIsHigh) {
    const Atlas atlas = terrain_atlas();
    const Generator gen = terrain_generator(atlas);
    size_t pockets = 0;
    for (uint64_t seed : {1ull, 2ull}) {
        VoxelWorld world(4, 4, 4);
        SplitMix64 seeds(seed);
        gen.height_pass(world, seeds);
        gen.dirt_pass(world, seeds);
        gen.sand_pass(world, seeds);
        // The earlier passes are needed for more than the terrain: they use up draws 0 to 7, which
        // makes the pocket table number 8. Cells the caves emptied must stay air, since
        // expect_only allows only stone to change.
        gen.cave_pass(world, seeds);
        const Snapshot before = snapshot(world);
        gen.pocket_pass(world, seeds);
        const NoiseTable pocket = nth_table(seed, 8);
        expect_only(
            world, before, STONE, DIRT,
            [&](int32_t x, int32_t y, int32_t z) {
                // A single noise sample with the same frequency on each axis, not a fractal sum.
                // The threshold is strict.
                return simplex3(pocket, x * 0.03, y * 0.03, z * 0.03) > 0.8;
            },
            pockets);
    }
    EXPECT_GT(pockets, 0u);
}

TEST(GrowTree, WritesTrunkAndFourLeafLayers) {
    // Layers from base + 2 up; 'L' is leaves, 'T' the trunk, '.' untouched. Rows are
    // z from -2 to 2, columns x from -2 to 2.
    const char* layers[4][5] = {
        {"..L..", ".LLL.", "LLTLL", ".LLL.", "..L.."},
        {".LLL.", "LLLLL", "LLTLL", "LLLLL", ".LLL."},
        {"..L..", ".LLL.", "LLTLL", ".LLL.", "..L.."},
        {".....", "..L..", ".LLL.", "..L..", "....."},
    };
    // The tree stands far enough from the edges that no part of it is cut off.
    // LeavesOutsideTheWorldAreLost covers the clipped case.
    VoxelWorld world(3, 3, 3);
    world.set_block(23, 19, 24, DIRT);
    // Forgets the dirt placed above, so that the count at the end covers the tree's own writes
    // alone.
    world.clear_changed();
    const BlockPos base{23, 20, 24};
    grow_tree(world, base, LOG, LEAVES);
    size_t expected_cells = 0;
    // The box reaches past the tree on every side, so a stray write next to it also shows up. The
    // tree itself spans dx and dz from -2 to 2 and dy from 0 to 5.
    for (int32_t dx = -3; dx <= 3; ++dx)
        for (int32_t dy = -1; dy <= 7; ++dy)
            for (int32_t dz = -3; dz <= 3; ++dz) {
                BlockId expected = AIR;
                // The trunk is five logs, dy 0 to 4. The top leaf layer is at dy 5, so the centre
                // cell there is a leaf and closes the crown over the trunk.
                if (dx == 0 && dz == 0 && dy >= 0 && dy <= 4) expected = LOG;
                // The range checks come first because they keep the indexes into `layers` within 0
                // to 3 and 0 to 4.
                if (dy >= 2 && dy <= 5 && std::abs(dx) <= 2 && std::abs(dz) <= 2 &&
                    layers[dy - 2][dz + 2][dx + 2] == 'L')
                    expected = LEAVES;
                if (dx == 0 && dy == -1 && dz == 0) expected = DIRT;
                expected_cells += expected == LOG || expected == LEAVES;
                EXPECT_EQ(world.get_block(base.x + dx, base.y + dy, base.z + dz), expected)
                    << "offset " << dx << "," << dy << "," << dz;
            }
    EXPECT_EQ(expected_cells, 5u + 12 + 20 + 12 + 5);
    // Written through set_block: every cell is recorded.
    EXPECT_EQ(world.changed_blocks.size(), expected_cells);
}

TEST(GrowTree, LeavesOutsideTheWorldAreLost) {
    VoxelWorld world(1, 1, 1);
    world.dirty_chunks.clear();
    // The base sits on the edge where x = 0 meets z = 15, so leaves at dx < 0 or dz > 0 fall
    // outside. In the lowest leaf layer that keeps 1 + 2 + 2 = 5 of 12.
    grow_tree(world, {0, 8, 15}, LOG, LEAVES);
    size_t leaves = 0;
    for (int32_t x = 0; x < 16; ++x)
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t z = 0; z < 16; ++z) leaves += world.get_block(x, y, z) == LEAVES;
    // Only the quarter with x >= 0 and z <= 15 stays: 5 + 7 + 5 + 3 leaves.
    EXPECT_EQ(leaves, 20u);
    EXPECT_EQ(world.get_block(0, 12, 15), LOG);
    EXPECT_EQ(world.get_block(-1, 10, 15), BARRIER);
    // Writes that fall outside leave no record either: 5 logs and 20 leaves, not the 54 cells of a
    // whole tree.
    EXPECT_EQ(world.changed_blocks.size(), 5u + 20u);
}

TEST(TreePass, GrowsOnDirtWhereTheDrawIsLowInColumnOrder) {
    const Atlas atlas = terrain_atlas();
    const Generator gen = terrain_generator(atlas);
    VoxelWorld world(2, 2, 2);
    // Dirt for x below 16 and stone from there on, in a flat layer at y = 10. The stone half shows
    // that a low draw alone is not enough.
    for (int32_t x = 0; x < 32; ++x)
        for (int32_t z = 0; z < 32; ++z) world.set_block(x, 10, z, x < 16 ? DIRT : STONE);
    world.set_block(3, 25, 3, SAND);  // column (3, 3): the top block is sand over the dirt
    // Low draws at these columns; columns are drawn x outermost, z innermost.
    const BlockPos chosen[] = {{5, 0, 6}, {6, 0, 5}, {3, 0, 3}, {20, 0, 20}, {10, 0, 12}};
    std::vector<uint64_t> draws(32 * 32, DRAW_HIGH);
    // The script is laid out in the order the pass draws, with z innermost, so column (5, 6) reads
    // entry 5 * 32 + 6 = 166.
    for (const BlockPos& c : chosen) draws[c.x * 32 + c.z] = 1ull << 11;  // uniform 2^-53, below 0.001
    ScriptedSource source(draws);
    gen.tree_pass(world, source);
    // One draw per column whatever its surface is. If stone or covered columns skipped theirs,
    // each later column would read its neighbour's draw.
    EXPECT_EQ(source.calls, 32u * 32u);
    struct Expect {
        int32_t x, z;
        bool tree;
    };
    // Columns (5, 6) and (6, 5) reveal the order. The first tree's leaves cover the other column,
    // so its top block is no longer dirt. With z outermost, (6, 5) would be drawn first and the
    // results would swap.
    const Expect expect[] = {
        {5, 6, true},     // drawn first: x = 5 comes before x = 6
        {6, 5, false},    // now under the leaves of (5, 6)
        {3, 3, false},    // sand on top
        {20, 20, false},  // stone on top
        {10, 12, true},
    };
    for (const Expect& e : expect)
        EXPECT_EQ(world.get_block(e.x, 11, e.z) == LOG, e.tree) << e.x << "," << e.z;
    // The trunk starts right above the dirt.
    EXPECT_EQ(world.get_block(5, 10, 6), DIRT);
    EXPECT_EQ(world.get_block(5, 15, 6), LOG);
    EXPECT_EQ(world.get_block(5, 16, 6), LEAVES);
}

TEST(TreePass, GrowsOnlyForDrawsUpToOneThousandth) {
    const Atlas atlas = terrain_atlas();
    // Draws are k * 2^-53; 0.001 lies between two of them.
    const uint64_t below = static_cast<uint64_t>(std::floor(0.001 * 0x1.0p53));
    struct Case {
        uint64_t k;
        bool grows;
    };
    const Case cases[] = {{0, true}, {below, true}, {below + 1, false}, {(1ull << 53) - 1, false}};
    for (const Case& c : cases) {
        VoxelWorld world(1, 1, 1);
        for (int32_t x = 0; x < 16; ++x)
            for (int32_t z = 0; z < 16; ++z) world.set_block(x, 3, z, DIRT);
        std::vector<uint64_t> draws(256, DRAW_HIGH);
        // The shift undoes the conversion to a uniform value, which drops the low 11 bits. Entry 8
        // * 16 + 8 = 136 is column (8, 8), away from the edges.
        draws[8 * 16 + 8] = c.k << 11;
        ScriptedSource source(draws);
        terrain_generator(atlas).tree_pass(world, source);
        EXPECT_EQ(world.get_block(8, 4, 8) == LOG, c.grows) << "k=" << c.k;
        size_t logs = 0;
        for (int32_t x = 0; x < 16; ++x)
            for (int32_t z = 0; z < 16; ++z) logs += world.get_block(x, 4, z) == LOG;
        EXPECT_EQ(logs, c.grows ? 1u : 0u) << "k=" << c.k;
    }
}

TEST(GrassAndLightPass, ColumnCases) {
    const Atlas atlas = terrain_atlas();
    struct Cell {
        int32_t y;
        BlockId id;
    };
    // A column given as its non-air cells, with the blocks and the light expected after the pass.
    // A cell whose block should change is listed again in blocks_after with its new id.
    struct Case {
        const char* name;
        std::vector<Cell> column;  // everything else is air
        std::vector<Cell> blocks_after;
        int32_t shade_from;  // light 0 from this y down, 1 above; -1: all lit
    };
    // The pass looks for the first opaque block from the top. If that is dirt it becomes grass,
    // and from that cell down the light is 0. Leaves count as transparent: with leaves at 9 and
    // dirt at 5, cells 31 to 6 stay lit and the dirt still turns to grass. A log at 6 is opaque,
    // so the dirt at 5 stays dirt and the shade begins at 6.
    const Case cases[] = {
        {"dirt under the sky", {{0, STONE}, {5, DIRT}}, {{5, GRASS}, {0, STONE}}, 5},
        {"dirt under a log", {{5, DIRT}, {6, LOG}}, {{5, DIRT}, {6, LOG}}, 6},
        {"dirt under leaves", {{5, DIRT}, {9, LEAVES}}, {{5, GRASS}, {9, LEAVES}}, 5},
        {"dirt under stone", {{5, DIRT}, {7, STONE}}, {{5, DIRT}, {7, STONE}}, 7},
        {"only the first dirt", {{4, DIRT}, {5, DIRT}}, {{4, DIRT}, {5, GRASS}}, 5},
        {"dirt on the floor", {{0, DIRT}}, {{0, GRASS}}, 0},
        {"only leaves", {{12, LEAVES}}, {{12, LEAVES}}, -1},
        {"empty", {}, {}, -1},
        {"top cell", {{31, SAND}}, {{31, SAND}}, 31},
    };
    for (const Case& c : cases) {
        VoxelWorld world(1, 2, 1);
        for (const Cell& cell : c.column) world.set_block(7, cell.y, 9, cell.id);
        terrain_generator(atlas).grass_and_light_pass(world);
        for (const Cell& cell : c.blocks_after) EXPECT_EQ(world.get_block(7, cell.y, 9), cell.id) << c.name;
        // With shade_from at -1 no y satisfies the comparison, so the whole column is expected to
        // be lit.
        for (int32_t y = 0; y < 32; ++y)
            EXPECT_EQ(world.get_light(7, y, 9), y <= c.shade_from ? 0 : 1) << c.name << " y=" << y;
        // Other columns stay open to the sky.
        EXPECT_EQ(world.get_light(8, 0, 9), 1) << c.name;
    }
}

// The statement runs in a child process, which is expected to die with "200", the offending id, in
// its error output. The DeathTest suffix makes GoogleTest run this suite before the others.
TEST(GrassAndLightPassDeathTest, UnknownBlockIdIsFatal) {
    const Atlas atlas = terrain_atlas();
    VoxelWorld world(1, 1, 1);
    world.set_block(2, 3, 4, 200);
    EXPECT_DEATH(terrain_generator(atlas).grass_and_light_pass(world), "200");
}

TEST(BedrockPass, FloorInEveryColumnWithAPositiveDraw) {
    const Atlas atlas = terrain_atlas();
    VoxelWorld world(1, 1, 1);
    // The floor starts as stone in one column, dirt in another and air elsewhere, so the check
    // below also shows that bedrock replaces whatever is there.
    world.set_block(0, 0, 0, STONE);
    world.set_block(5, 0, 5, DIRT);
    std::vector<uint64_t> draws(256, DRAW_HIGH);
    draws[5 * 16 + 5] = DRAW_ZERO;   // a draw of exactly 0 lays nothing
    // This value becomes 2^-53. Together with the zero draw it pins the comparison as strictly
    // greater than zero.
    draws[2 * 16 + 3] = 1ull << 11;  // the smallest positive draw still does
    ScriptedSource source(draws);
    terrain_generator(atlas).bedrock_pass(world, source);
    EXPECT_EQ(source.calls, 256u);
    for (int32_t x = 0; x < 16; ++x)
        for (int32_t z = 0; z < 16; ++z) {
            EXPECT_EQ(world.get_block(x, 0, z), (x == 5 && z == 5) ? DIRT : BEDROCK) << x << "," << z;
            EXPECT_EQ(world.get_block(x, 1, z), AIR);
        }
}

// --- Dirty marks of the direct writes ---------------------------------------------------

// Expected marks: what set_block / set_light would mark for every cell that changed.
std::vector<ChunkPos> marks_of_diff(const VoxelWorld& world, const Snapshot& before) {
    VoxelWorld scratch(world.width(), world.height(), world.depth());
    // Cleared so that the set holds only the marks made in the loop below.
    scratch.dirty_chunks.clear();
    const Snapshot after = snapshot(world);
    size_t i = 0;
    for (int32_t x = 0; x < size_x(world); ++x)
        for (int32_t y = 0; y < size_y(world); ++y)
            for (int32_t z = 0; z < size_z(world); ++z, ++i)
                if (after.blocks[i] != before.blocks[i] || after.light[i] != before.light[i])
                    scratch.mark_dirty(x, y, z);
    return sorted(scratch.dirty_chunks.items());
}

TEST(GeneratorDirtyMarks, EachPassMarksWhatItsWritesWould) {
    const Atlas atlas = terrain_atlas();
    const Generator gen = terrain_generator(atlas);
    struct Size {
        int32_t w, h, d;
    };
    // The 2-high world cuts the terrain off inside a chunk; the 3-high one has chunk
    // borders inside the stone.
    for (const Size s : {Size{3, 2, 2}, Size{2, 3, 3}}) {
        VoxelWorld world(s.w, s.h, s.d);
        SplitMix64 seeds(21);
        using Pass = void (*)(const Generator&, VoxelWorld&, SeedSource&);
        // Lambdas without captures convert to plain function pointers, which gives the light pass,
        // which takes no seed source, the same signature as the rest. The tree pass is not listed:
        // grow_tree writes through set_block.
        const std::pair<const char*, Pass> passes[] = {
            {"height", [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.height_pass(w, r); }},
            {"dirt", [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.dirt_pass(w, r); }},
            {"sand", [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.sand_pass(w, r); }},
            {"cave", [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.cave_pass(w, r); }},
            {"pocket", [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.pocket_pass(w, r); }},
            {"light", [](const Generator& g, VoxelWorld& w, SeedSource&) { g.grass_and_light_pass(w); }},
            {"bedrock", [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.bedrock_pass(w, r); }},
        };
        for (const auto& [name, pass] : passes) {
            // Both the marks and the snapshot start afresh for each pass, while the world and the
            // seed stream carry over. The comparison is exact, so a superfluous mark fails just as
            // a missing one does.
            world.dirty_chunks.clear();
            const Snapshot before = snapshot(world);
            pass(gen, world, seeds);
            EXPECT_EQ(sorted(world.dirty_chunks.items()), marks_of_diff(world, before)) << name << " pass";
        }
    }
}

// --- Whole generation ---------------------------------------------------------------------

class Generation : public testing::TestWithParam<uint64_t> {};

TEST_P(Generation, LeavesAConsistentWorld) {
    const Atlas atlas = terrain_atlas();
    VoxelWorld world(4, 4, 4);
    SplitMix64 seeds(GetParam());
    ASSERT_TRUE(generate_terrain(world, atlas, seeds).ok());

    // Growing trees records changed blocks, so an empty list here means the generator clears it
    // before returning.
    EXPECT_TRUE(world.changed_blocks.empty());
    // Every chunk must be marked, even the top layer from y = 48, which lies above the highest
    // possible surface of 44.
    for (int32_t cx = 0; cx < 4; ++cx)
        for (int32_t cy = 0; cy < 4; ++cy)
            for (int32_t cz = 0; cz < 4; ++cz) EXPECT_TRUE(world.dirty_chunks.contains({cx, cy, cz}));

    for (int32_t x = 0; x < 64; ++x) {
        for (int32_t z = 0; z < 64; ++z) {
            ASSERT_EQ(world.get_block(x, 0, z), BEDROCK) << x << "," << z;
            int32_t y = 63;
            // Descends from the sky through air and leaves, which must all be lit, and stops with
            // y on the first opaque block.
            while (y >= 0 && atlas.block(world.get_block(x, y, z))->transparent)
                ASSERT_EQ(world.get_light(x, y--, z), 1);
            // The first opaque block is never bare dirt: it became grass.
            ASSERT_NE(world.get_block(x, y, z), DIRT) << x << "," << y << "," << z;
            // Everything from the first opaque block down is dark, caves included: the light does
            // not come back where a column opens up again below the surface.
            for (; y >= 0; --y) ASSERT_EQ(world.get_light(x, y, z), 0) << x << "," << y << "," << z;
            for (int32_t yy = 31; yy < 64; ++yy)
                ASSERT_NE(world.get_block(x, yy, z), SAND) << x << "," << yy << "," << z;
        }
    }
}

TEST_P(Generation, SameSeedSameWorld) {
    const Atlas atlas = terrain_atlas();
    VoxelWorld a(3, 4, 2), b(3, 4, 2), c(3, 4, 2);
    SplitMix64 sa(GetParam()), sb(GetParam()), sc(GetParam() + 1);
    ASSERT_TRUE(generate_terrain(a, atlas, sa).ok());
    ASSERT_TRUE(generate_terrain(b, atlas, sb).ok());
    ASSERT_TRUE(generate_terrain(c, atlas, sc).ok());
    EXPECT_TRUE(snapshot(a) == snapshot(b)) << "same seed, different worlds";
    EXPECT_FALSE(snapshot(a) == snapshot(c));
    // The next values agree only if both streams stand at the same position, so this catches a run
    // that drew more often without the world showing it.
    EXPECT_EQ(sa.next_u64(), sb.next_u64()) << "both used the same number of draws";
}

INSTANTIATE_TEST_SUITE_P(Seeds, Generation, testing::Values(1ull, 2024ull, 0xC0FFEEull));

TEST(Generation, DrawsSeedsThenColumnsInPassOrder) {
    const Atlas atlas = terrain_atlas();
    VoxelWorld world(2, 4, 1);
    ScriptedSource source({DRAW_HIGH});
    const Generator gen = terrain_generator(atlas);
    using Pass = void (*)(const Generator&, VoxelWorld&, SeedSource&);
    struct Step {
        const char* name;
        size_t draws;
        Pass run;
    };
    const size_t columns = 32 * 16;
    // The running totals are 4, 5, 6, 8, 9, 521, 521 and 1033. They depend on the number of
    // columns but not on the terrain, which is what keeps nth_table's indexes valid. The steps
    // must stay in the order the generator runs them.
    const Step steps[] = {
        {"height", 4, [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.height_pass(w, r); }},
        {"dirt", 1, [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.dirt_pass(w, r); }},
        {"sand", 1, [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.sand_pass(w, r); }},
        {"cave", 2, [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.cave_pass(w, r); }},
        {"pocket", 1, [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.pocket_pass(w, r); }},
        {"tree", columns, [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.tree_pass(w, r); }},
        {"light", 0, [](const Generator& g, VoxelWorld& w, SeedSource&) { g.grass_and_light_pass(w); }},
        {"bedrock", columns, [](const Generator& g, VoxelWorld& w, SeedSource& r) { g.bedrock_pass(w, r); }},
    };
    size_t expected = 0;
    for (const Step& s : steps) {
        s.run(gen, world, source);
        expected += s.draws;
        EXPECT_EQ(source.calls, expected) << "after the " << s.name << " pass";
    }
}

}  // namespace
}  // namespace vellmora
