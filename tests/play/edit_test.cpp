// Breaking and placing blocks: what is refused, what is recorded, where the
// sound plays.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "play_fixtures.h"
#include "targeting/targeting.h"
#include "voxel/voxel.h"

namespace vellmora::play_test {
namespace {

// The player's box at (5.5, 10.0, 5.5).
const BoundingBox PLAYER = box_at({5.5f, 10.0f, 5.5f});
// Far from every cell the tests touch.
const BoundingBox AWAY = box_at({30.5f, 30.0f, 30.5f});

// GoogleTest builds a new fixture for each test, but the cases looped over inside one test share
// it. Those loops must therefore reset whatever the two helpers below inspect.
struct EditFixture : ::testing::Test {
    Atlas atlas = make_atlas();
    VoxelWorld world{2, 2, 2};
    RecordingSound sound;

    // A refusal must leave no trace. Checking the block alone would miss an edit that writes the
    // same id again, but the sound and the two records would give it away.
    void expect_untouched(glm::ivec3 cell, BlockId was) {
        EXPECT_EQ(world.get_block(cell.x, cell.y, cell.z), was);
        EXPECT_TRUE(sound.played.empty());
        EXPECT_TRUE(world.dirty_chunks.empty()) << str(world.dirty_chunks.items());
        EXPECT_TRUE(world.changed_blocks.empty());
    }

    // Demands exactly one sound and one changed block. The dirty check only asks for the cell's
    // own chunk, because cells on a chunk face mark neighbours too.
    void expect_edited(glm::ivec3 cell, BlockId now) {
        EXPECT_EQ(world.get_block(cell.x, cell.y, cell.z), now);
        // Stops this helper before the index below can read an empty list; the calling test itself
        // carries on.
        ASSERT_EQ(sound.played.size(), 1u);
        EXPECT_EQ(sound.played[0], glm::vec3(cell) + glm::vec3(0.5f));
        EXPECT_TRUE(world.dirty_chunks.contains(chunk_of(cell.x, cell.y, cell.z)));
        EXPECT_EQ(world.changed_blocks.items(), std::vector<BlockPos>({{cell.x, cell.y, cell.z}}));
    }
};

TEST_F(EditFixture, BreakRemovesBreakableBlocksOnly) {
    struct Case {
        std::string name;
        glm::ivec3 cell;
        BlockId block;
        bool breaks;
    };
    const Case cases[] = {
        {"stone", {5, 9, 5}, STONE, true},
        // Only the unbreakable flag counts: not solid, not opaque, all the same.
        {"flower", {5, 9, 5}, FLOWER, true},
        {"glass", {5, 9, 5}, GLASS, true},
        {"bedrock", {5, 0, 5}, BEDROCK, false},
        {"air is unbreakable", {5, 9, 5}, AIR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = VoxelWorld(2, 2, 2);
        sound.played.clear();
        world.set_block(c.cell.x, c.cell.y, c.cell.z, c.block);
        // Must follow set_block and come before the edit, so that what the helpers find recorded
        // is the work of break_block alone.
        settle(world);
        break_block(world, c.cell.x, c.cell.y, c.cell.z, atlas, sound);
        if (c.breaks) {
            expect_edited(c.cell, AIR);
        } else {
            expect_untouched(c.cell, c.block);
        }
    }
}

TEST_F(EditFixture, EditsOutsideTheWorldDoNothing) {
    // Two chunks of 16 make valid coordinates 0 to 31, and each cell lies one step outside a
    // different one of the six sides.
    const glm::ivec3 cells[] = {{-1, 10, 5}, {32, 10, 5}, {5, 10, -1}, {5, 10, 32}, {5, -1, 5}, {5, 32, 5}};
    for (const glm::ivec3& c : cells) {
        SCOPED_TRACE(testing::Message() << "cell " << c.x << "," << c.y << "," << c.z);
        // The test does not fix what a read outside the world returns, only that the edits leave
        // that answer unchanged.
        const BlockId before = world.get_block(c.x, c.y, c.z);
        settle(world);
        break_block(world, c.x, c.y, c.z, atlas, sound);
        // With the box elsewhere, only the world's bounds can be the reason for a refusal.
        place_block(world, c.x, c.y, c.z, STONE, AWAY, sound);
        expect_untouched(c, before);
    }
}

TEST_F(EditFixture, EditsDirtyTheChunkAndEveryFaceNeighbourTheyTouch) {
    struct Case {
        glm::ivec3 cell;
        std::vector<ChunkPos> dirty;
    };
    // x = 16 is the first cell of chunk 1 and x = 15 the last of chunk 0, so either one marks
    // both. The corner cell at 15, 15, 15 touches three faces and marks four chunks in all; chunks
    // that meet it only at an edge or corner, such as 1, 1, 0, stay out.
    const Case cases[] = {
        {{5, 5, 5}, {{0, 0, 0}}},
        {{16, 5, 5}, {{0, 0, 0}, {1, 0, 0}}},
        {{15, 5, 5}, {{0, 0, 0}, {1, 0, 0}}},
        {{5, 16, 20}, {{0, 0, 1}, {0, 1, 1}}},
        {{15, 15, 15}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        // Neighbours beyond the world's edge are marked as well; the world update skips them.
        {{0, 5, 5}, {{-1, 0, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cell " << c.cell.x << "," << c.cell.y << "," << c.cell.z);
        world.set_block(c.cell.x, c.cell.y, c.cell.z, STONE);
        settle(world);
        break_block(world, c.cell.x, c.cell.y, c.cell.z, atlas, sound);
        // Both sides are sorted because the order of marking is not part of the rule.
        EXPECT_EQ(sorted(world.dirty_chunks.items()), sorted(c.dirty)) << str(world.dirty_chunks.items());

        // Clears the marks of the break, so that placing has to produce the same set by itself.
        settle(world);
        place_block(world, c.cell.x, c.cell.y, c.cell.z, GLASS, AWAY, sound);
        EXPECT_EQ(world.get_block(c.cell.x, c.cell.y, c.cell.z), GLASS);
        EXPECT_EQ(sorted(world.dirty_chunks.items()), sorted(c.dirty)) << str(world.dirty_chunks.items());
        settle(world);
        world.set_block(c.cell.x, c.cell.y, c.cell.z, AIR);
        settle(world);
    }
}

// place_block is given no Atlas and cannot judge the id: it stores even BEDROCK, which
// placeable_block turns down. A caller that wants that rule has to ask separately.
TEST_F(EditFixture, PlaceStoresAnyIdInAFreeCell) {
    const BlockId ids[] = {STONE, FLOWER, GLASS, BEDROCK};
    for (BlockId id : ids) {
        SCOPED_TRACE(testing::Message() << "id " << id);
        world = VoxelWorld(2, 2, 2);
        settle(world);
        sound.played.clear();
        place_block(world, 7, 12, 3, id, PLAYER, sound);
        expect_edited({7, 12, 3}, id);
    }
}

TEST_F(EditFixture, PlaceRefusesOccupiedCells) {
    // FLOWER is in the list because occupied means any block other than air, even one a player
    // could walk through.
    const BlockId occupants[] = {STONE, FLOWER, GLASS, BEDROCK};
    for (BlockId occupant : occupants) {
        SCOPED_TRACE(testing::Message() << "occupant " << occupant);
        world.set_block(7, 12, 3, occupant);
        settle(world);
        // Placing STONE on STONE would not show in the block itself, only in the sound and the
        // records.
        place_block(world, 7, 12, 3, STONE, AWAY, sound);
        expect_untouched({7, 12, 3}, occupant);
    }
}

TEST_F(EditFixture, PlaceRefusesCellsInsideThePlayersBox) {
    struct Case {
        BoundingBox box;
        glm::ivec3 cell;
        bool placed;
    };
    // Offsets of half a block put the box faces exactly on block boundaries.
    const BoundingBox on_planes{{5.5f, 10.0f, 5.5f}, {-0.5f, 0.0f, -0.5f}, {0.5f, 2.0f, 0.5f}};
    // PLAYER reaches from y = 10 to 11.8 and so blocks cells 10 and 11. Raised to 10.5 it ends at
    // 12.3, which blocks cell 12 as well but leaves 13 free, and centred on x = 6 it blocks
    // columns 5 and 6.
    const Case cases[] = {
        {PLAYER, {5, 10, 5}, false},
        {PLAYER, {5, 11, 5}, false},
        {PLAYER, {5, 12, 5}, true},
        {PLAYER, {5, 9, 5}, true},
        {PLAYER, {6, 10, 5}, true},
        {PLAYER, {4, 10, 5}, true},
        {PLAYER, {5, 10, 6}, true},
        {PLAYER, {5, 10, 4}, true},
        // Box faces exactly on a boundary do not reach the block beyond.
        {on_planes, {5, 11, 5}, false},
        {on_planes, {4, 10, 5}, true},
        {on_planes, {6, 10, 5}, true},
        {on_planes, {5, 12, 5}, true},
        {on_planes, {5, 10, 6}, true},
        // A box straddling a boundary covers both sides.
        {box_at({6.0f, 10.5f, 5.5f}), {5, 12, 5}, false},
        {box_at({6.0f, 10.5f, 5.5f}), {6, 10, 5}, false},
        {box_at({6.0f, 10.5f, 5.5f}), {6, 13, 5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "box at " << c.box.position.x << "," << c.box.position.y << "," << c.box.position.z
                     << " cell " << c.cell.x << "," << c.cell.y << "," << c.cell.z);
        // Several cases reuse a cell, such as 5, 12, 5. A stone left from an earlier case would
        // get the placement refused for being occupied, not for the box.
        world = VoxelWorld(2, 2, 2);
        settle(world);
        sound.played.clear();
        place_block(world, c.cell.x, c.cell.y, c.cell.z, STONE, c.box, sound);
        if (c.placed) {
            expect_edited(c.cell, STONE);
        } else {
            expect_untouched(c.cell, AIR);
        }
    }
}

// The ray starts inside the stone, so there is no entered face to build against. A zero normal
// makes cell plus normal the stone's own cell, which is occupied; a normal pointing to the free
// cell at x = 2 would let the glass in and fail the test.
TEST_F(EditFixture, PlacementAimedFromInsideABlockIsRefused) {
    world.set_block(3, 10, 0, STONE);
    settle(world);
    const auto hit = raycast(world, {3.5f, 10.5f, 0.5f}, {1, 0, 0}, 5.0f);
    // Has to be an assertion that ends the test, since the next call dereferences the hit.
    ASSERT_TRUE(hit.has_value());
    place_block(world, hit->cell.x + hit->normal.x, hit->cell.y + hit->normal.y, hit->cell.z + hit->normal.z,
                GLASS, AWAY, sound);
    expect_untouched({3, 10, 0}, STONE);
}

TEST_F(EditFixture, BreakingABlockTheAtlasLacksIsFatal) {
    world.set_block(5, 9, 5, UNKNOWN);
    // GoogleTest runs the call in a child process and matches its exit code and error output, so
    // the exit does not end the test run.
    EXPECT_EXIT(break_block(world, 5, 9, 5, atlas, sound), ::testing::ExitedWithCode(1), "not in the Atlas");
}

// The rules the server judges players' edits by, beside the game's own.
TEST(EditRules, ReachIsMeasuredToTheNearestPointOfTheCell) {
    // The eye sits at the middle of its cell, so a cell n blocks along an axis has its near face n
    // - 0.5 away. The first case, reach 0 at distance 0, shows that the limit itself still counts.
    const glm::vec3 eye{10.5f, 20.5f, 10.5f};
    struct Case {
        BlockPos cell;
        float reach;
        bool within;
    };
    const Case cases[] = {
        {{10, 20, 10}, 0.0f, true},   // the eye's own cell
        {{15, 20, 10}, 5.0f, true},   // its near face 4.5 away
        {{16, 20, 10}, 5.0f, false},  // 5.5 away
        {{5, 20, 10}, 5.0f, true},    // 4.5 away on the other side (the far corner does not count)
        {{14, 24, 10}, 5.0f, true},   // (3.5, 3.5, 0): 4.95
        {{14, 24, 14}, 5.0f, false},  // (3.5, 3.5, 3.5): 6.06
        {{14, 24, 14}, 6.5f, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cell_within_reach(eye, c.cell, c.reach), c.within)
            << c.cell.x << "," << c.cell.y << "," << c.cell.z << " within " << c.reach;
}

TEST(EditRules, PlaceableBlocksAreTheBreakableOnesOfTheAtlas) {
    const Atlas atlas = make_atlas();
    struct Case {
        BlockId id;
        bool placeable;
    };
    // Unlike break_block, which exits on an id the Atlas lacks, this question simply gets false
    // for 99, so it can be asked about an id before any lookup.
    const Case cases[] = {{AIR, false},   {BARRIER, false}, {STONE, true}, {BEDROCK, false},
                          {FLOWER, true}, {GLASS, true},    {99, false}};
    for (const Case& c : cases) EXPECT_EQ(placeable_block(atlas, c.id), c.placeable) << c.id;
}

TEST(EditRules, TheBoxOverlapsTheCellsItReachesInto) {
    // The same box as PLAYER, asked directly: these answers must match what place_block refuses,
    // or the rule used alone would disagree with the edit.
    const BoundingBox box = box_at({5.5f, 10.0f, 5.5f});
    EXPECT_TRUE(box_overlaps_cell(box, 5, 10, 5));
    EXPECT_TRUE(box_overlaps_cell(box, 5, 11, 5));
    EXPECT_FALSE(box_overlaps_cell(box, 5, 12, 5)) << "the head ends at 11.8";
    EXPECT_FALSE(box_overlaps_cell(box, 5, 9, 5)) << "the feet on the plane y = 10 do not reach below";
    EXPECT_FALSE(box_overlaps_cell(box, 6, 10, 5));
}

}  // namespace
}  // namespace vellmora::play_test
