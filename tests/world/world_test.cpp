// The chunk store: coordinate conversions, reads and writes at and beyond the
// world's walls, dirty marks and the changed-block set.
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "voxel/voxel.h"
#include "world/world_fixtures.h"

namespace vellmora {
namespace {

using world_test::sorted;
using world_test::str;

TEST(Coordinates, FloorDivisionAndLocal) {
    struct Case {
        int32_t v, chunk, local;
    };
    // Division must round down, not towards zero: -17 lies in chunk -2, which starts at -32, so
    // its local part is 15. Truncation would give chunk -1 and local -1, which is no valid index
    // into a chunk.
    const Case cases[] = {{0, 0, 0},     {15, 0, 15},   {16, 1, 0},   {-1, -1, 15},  {-16, -1, 0},
                          {-17, -2, 15}, {255, 15, 15}, {256, 16, 0}, {-256, -16, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(chunk_coord(c.v), c.chunk) << "v=" << c.v;
        EXPECT_EQ(local_coord(c.v), c.local) << "v=" << c.v;
        // Ties the two conversions together: the chunk's start plus the local part must give back
        // the coordinate, as in -2 * 16 + 15 = -17.
        EXPECT_EQ(chunk_coord(c.v) * CHUNK_SIZE + local_coord(c.v), c.v) << "v=" << c.v;
    }
}

TEST(VoxelWorld, NewWorldIsAirLitAndAllDirty) {
    VoxelWorld world(3, 2, 4);
    // The bounds are the world's size in blocks: 3, 2 and 4 chunks of 16.
    for (int32_t x = 0; x < 48; ++x)
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t z = 0; z < 64; ++z) {
                ASSERT_EQ(world.get_block(x, y, z), AIR);
                ASSERT_EQ(world.get_light(x, y, z), 1);
            }
    std::vector<ChunkPos> all;
    for (int32_t x = 0; x < 3; ++x)
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t z = 0; z < 4; ++z) all.push_back({x, y, z});
    EXPECT_TRUE(sorted(world.dirty_chunks.items()) == sorted(all)) << str(world.dirty_chunks.items());
    EXPECT_EQ(world.dirty_chunks.size(), all.size());
    EXPECT_TRUE(world.changed_blocks.empty());
}

TEST(VoxelWorld, ReadsOutsideTheBox) {
    VoxelWorld world(16, 4, 16);
    struct Case {
        int32_t x, y, z;
        BlockId expected;
    };
    // The box is 256 by 64 by 256 blocks. Outside it in x or z reads as BARRIER, while outside in
    // y alone reads as AIR. Where both are outside, as in (-1, -1, 5), the side wall wins, so x
    // and z have to be decided before y. The INT32 limits check that extreme coordinates do not
    // wrap round into the box.
    const Case cases[] = {
        {-1, 10, 5, BARRIER},       {256, 10, 5, BARRIER},   {5, 10, -1, BARRIER},
        {5, 10, 256, BARRIER},      {5, -1, 5, AIR},         {5, 64, 5, AIR},
        {5, -1000, 5, AIR},         {5, 100000, 5, AIR},     {-1, -1, 5, BARRIER},
        {-1, 64, -1, BARRIER},      {256, 64, 256, BARRIER}, {INT32_MIN, 0, 0, BARRIER},
        {0, 0, INT32_MAX, BARRIER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(world.get_block(c.x, c.y, c.z), c.expected) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(world.get_light(c.x, c.y, c.z), 1) << c.x << "," << c.y << "," << c.z;
    }
}

TEST(VoxelWorld, WritesOutsideAreDroppedWithoutTrace) {
    const BlockPos outside[] = {{-1, 10, 5}, {256, 10, 5}, {5, -1, 5}, {5, 64, 5}, {5, 10, -1}, {5, 10, 256}};
    for (const BlockPos& p : outside) {
        // A new world for each point, so that a mark or record found below can only come from this
        // point's writes. The dirty set must be cleared first because a new world starts with all
        // its chunks in it.
        VoxelWorld world(16, 4, 16);
        world.dirty_chunks.clear();
        world.set_block(p.x, p.y, p.z, 7);
        world.set_light(p.x, p.y, p.z, 0);
        EXPECT_TRUE(world.dirty_chunks.empty()) << p.x << "," << p.y << "," << p.z;
        EXPECT_TRUE(world.changed_blocks.empty()) << p.x << "," << p.y << "," << p.z;
        EXPECT_EQ(world.get_light(p.x, p.y, p.z), 1);
    }
}

TEST(VoxelWorld, SetBlockStoresMarksAndRecords) {
    VoxelWorld world(2, 2, 2);
    world.dirty_chunks.clear();
    world.set_block(20, 5, 7, 9);
    EXPECT_EQ(world.get_block(20, 5, 7), 9);
    // Looks into the chunk's own array as well, so that a get_block and set_block that agreed on a
    // wrong cell would still be caught: x = 20 is chunk 1, local 4.
    EXPECT_EQ(world.chunk({1, 0, 0})->blocks[chunk_index(4, 5, 7)], 9);
    EXPECT_TRUE(world.changed_blocks.contains({20, 5, 7}));
    // Local (4, 5, 7) touches no face of the chunk, so no neighbour is marked.
    EXPECT_TRUE(sorted(world.dirty_chunks.items()) == sorted({{1, 0, 0}}));
    // Neighbouring cells are untouched.
    EXPECT_EQ(world.get_block(21, 5, 7), AIR);
    EXPECT_EQ(world.get_block(20, 6, 7), AIR);
    EXPECT_EQ(world.get_block(20, 5, 8), AIR);
}

TEST(VoxelWorld, UnchangedWriteStillMarksAndRecords) {
    VoxelWorld world(2, 2, 2);
    world.dirty_chunks.clear();
    // Writes air over air. The set of changed blocks therefore means "written since the last
    // clear", not "differs from before".
    world.set_block(3, 3, 3, AIR);
    EXPECT_TRUE(world.changed_blocks.contains({3, 3, 3}));
    EXPECT_EQ(world.changed_blocks.size(), 1u);
    EXPECT_TRUE(world.dirty_chunks.contains({0, 0, 0}));
    // A second write of the same cell keeps one entry.
    world.set_block(3, 3, 3, 5);
    EXPECT_EQ(world.changed_blocks.size(), 1u);
}

TEST(VoxelWorld, SetLightMarksButDoesNotRecord) {
    VoxelWorld world(2, 2, 2);
    world.dirty_chunks.clear();
    world.set_light(17, 31, 2, 0);
    EXPECT_EQ(world.get_light(17, 31, 2), 0);
    EXPECT_EQ(world.get_block(17, 31, 2), AIR);
    EXPECT_TRUE(world.changed_blocks.empty());
    // y = 31 is local 15, the top face of chunk (1, 1, 0), so the chunk above is marked as well.
    // That one is (1, 2, 0), which lies outside this world of two chunks in height: marks are not
    // cut off at the box.
    EXPECT_TRUE(sorted(world.dirty_chunks.items()) == sorted({{1, 1, 0}, {1, 2, 0}}))
        << str(world.dirty_chunks.items());
}

// A block on a chunk's face also marks the chunk across that face. On an edge or corner each
// touched face adds one neighbour, but the diagonal chunks stay unmarked: (31, 31, 31) marks three
// neighbours and its own chunk, not (2, 2, 2).
TEST(VoxelWorld, DirtyMarksReachFaceNeighboursOnly) {
    struct Case {
        BlockPos block;
        std::vector<ChunkPos> dirty;
    };
    // First case worked through: x = 16 is local 0 and marks chunk x 0, y = 20 is local 4 and
    // marks nothing more, z = 31 is local 15 and marks chunk z 2.
    const Case cases[] = {
        {{16, 20, 31}, {{0, 1, 1}, {1, 1, 2}, {1, 1, 1}}},
        {{0, 0, 0}, {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 0}}},
        {{5, 6, 7}, {{0, 0, 0}}},
        {{31, 31, 31}, {{2, 1, 1}, {1, 2, 1}, {1, 1, 2}, {1, 1, 1}}},
        {{16, 16, 16}, {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}}},
        {{47, 63, 47}, {{3, 3, 2}, {2, 4, 2}, {2, 3, 3}, {2, 3, 2}}},
        {{15, 8, 8}, {{1, 0, 0}, {0, 0, 0}}},
        {{8, 8, 16}, {{0, 0, 0}, {0, 0, 1}}},
    };
    for (const Case& c : cases) {
        VoxelWorld world(3, 4, 3);
        world.dirty_chunks.clear();
        world.set_block(c.block.x, c.block.y, c.block.z, 2);
        EXPECT_TRUE(sorted(world.dirty_chunks.items()) == sorted(c.dirty))
            << "block " << c.block.x << "," << c.block.y << "," << c.block.z << " got "
            << str(world.dirty_chunks.items());
        // The size and the lookups are checked apart from the list, so that the three views of the
        // set have to agree.
        EXPECT_EQ(world.dirty_chunks.size(), c.dirty.size());
        for (const ChunkPos& p : c.dirty) EXPECT_TRUE(world.dirty_chunks.contains(p));
    }
}

TEST(VoxelWorld, MarkDirtyOutsideTheBoxStillCounts) {
    // mark_dirty itself does not check the box: the edits rely on it only inside,
    // but the sets must still behave as sets far away.
    VoxelWorld world(1, 1, 1);
    world.dirty_chunks.clear();
    world.mark_dirty(-100, 500, 7);
    world.mark_dirty(-100, 500, 7);
    // Rounding down, -100 is chunk -7 with local 12, and 500 is chunk 31 with local 4. With 7 in z
    // no face is touched, so the two calls leave one entry.
    EXPECT_TRUE(sorted(world.dirty_chunks.items()) == sorted({{-7, 31, 0}}))
        << str(world.dirty_chunks.items());
    EXPECT_EQ(world.dirty_chunks.size(), 1u);
}

TEST(VoxelWorld, ClearChangedEmptiesOnlyTheChangedSet) {
    VoxelWorld world(2, 1, 2);
    world.dirty_chunks.clear();
    world.set_block(1, 2, 3, 4);
    world.set_block(30, 15, 30, 4);
    world.clear_changed();
    EXPECT_TRUE(world.changed_blocks.empty());
    EXPECT_FALSE(world.changed_blocks.contains({1, 2, 3}));
    EXPECT_FALSE(world.changed_blocks.contains({30, 15, 30}));
    EXPECT_EQ(world.get_block(1, 2, 3), 4);
    // (30, 15, 30) sits on the top face of its chunk, so the one above is dirty too.
    EXPECT_TRUE(sorted(world.dirty_chunks.items()) == sorted({{0, 0, 0}, {1, 0, 1}, {1, 1, 1}}))
        << str(world.dirty_chunks.items());
    // The set is usable again after clearing.
    world.set_block(1, 2, 3, 5);
    EXPECT_TRUE(world.changed_blocks.contains({1, 2, 3}));
    EXPECT_EQ(world.changed_blocks.size(), 1u);
}

TEST(ChunkPosSet, BehavesAsASetInsideAndOutsideTheDenseBox) {
    ChunkPosSet set(2, 2, 2);
    const ChunkPos members[] = {{0, 0, 0}, {-1, 0, 0}, {2, 2, 2}, {-2, 0, 0}, {100, -50, 3}, {1, 1, 1}};
    for (const ChunkPos& p : members) {
        set.insert(p);
        set.insert(p);
    }
    // Each member went in twice and must count once, whether it lies inside the 2 by 2 by 2 box or
    // far from it.
    EXPECT_EQ(set.size(), std::size(members));
    for (const ChunkPos& p : members) EXPECT_TRUE(set.contains(p)) << p.x << "," << p.y << "," << p.z;
    EXPECT_FALSE(set.contains({0, 0, 1}));
    EXPECT_FALSE(set.contains({3, 0, 0}));
    EXPECT_TRUE(sorted(set.items()) == sorted(std::vector<ChunkPos>(std::begin(members), std::end(members))));
    set.clear();
    EXPECT_TRUE(set.empty());
    for (const ChunkPos& p : members) EXPECT_FALSE(set.contains(p));
    // A set made without a box size must hold members too.
    ChunkPosSet unsized;
    unsized.insert({4, 5, 6});
    EXPECT_TRUE(unsized.contains({4, 5, 6}));
    EXPECT_EQ(unsized.size(), 1u);
}

TEST(BlockPosSet, ClearAfterManyInsertsForgetsEveryone) {
    // Enough entries to take the whole-bitmap wipe, then few to take the per-entry one.
    for (int32_t n : {2000, 3}) {
        BlockPosSet set(16, 16, 16);
        // Spreads i over x, then y, then z, so each i below 4096 has a cell of its own and the
        // 2000 inserts are 2000 different entries; i = 1999 lands at (15, 12, 7).
        for (int32_t i = 0; i < n; ++i) set.insert({i % 16, (i / 16) % 16, (i / 256) % 16});
        set.clear();
        EXPECT_TRUE(set.empty());
        for (int32_t i = 0; i < n; ++i)
            ASSERT_FALSE(set.contains({i % 16, (i / 16) % 16, (i / 256) % 16})) << "n=" << n << " i=" << i;
        EXPECT_FALSE(set.contains({-1, 0, 0}));
    }
}

TEST(WorldHash, FollowsEveryCellAndOnlyTheBlocks) {
    VoxelWorld a(2, 1, 2), b(2, 1, 2);
    EXPECT_EQ(world_hash(a), world_hash(b));
    // (31, 15, 31) is the far corner of a 32 by 16 by 32 world, so a hash loop that stops one
    // short would miss it.
    a.set_block(31, 15, 31, 2);
    EXPECT_NE(world_hash(a), world_hash(b)) << "the last cell counts";
    b.set_block(31, 15, 31, 2);
    EXPECT_EQ(world_hash(a), world_hash(b));
    a.set_light(3, 3, 3, 0);
    EXPECT_EQ(world_hash(a), world_hash(b)) << "light is not part of a world's content";
    // Both worlds now hold the same blocks in the same numbers, and only the position of one
    // differs. A hash that merely added up the ids would not tell them apart.
    a.set_block(0, 0, 0, 3);
    b.set_block(0, 0, 1, 3);
    EXPECT_NE(world_hash(a), world_hash(b)) << "the same block in another cell";
}

}  // namespace
}  // namespace vellmora
