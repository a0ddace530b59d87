// The box sweep: stopping at walls, floors and ceilings, sliding along them,
// the grid-corner rule, the world's side walls, and degenerate moves.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "play_fixtures.h"
#include "player/sweep.h"
#include "voxel/voxel.h"

namespace vellmora::play_test {
namespace {

struct SweepFixture : ::testing::Test {
    Atlas atlas = make_atlas();
    VoxelWorld world{2, 2, 2};

    glm::vec3 sweep(glm::vec3 from, glm::vec3 direction, float distance) {
        return sweep_box(world, atlas, box_at(from), direction, distance);
    }
    void floor_at_9() { fill(world, {0, 9, 0}, {31, 9, 31}, STONE); }
};

struct Case {
    std::string name;
    glm::vec3 from;
    glm::vec3 direction;
    float distance;
    glm::vec3 to;
};

// Positions that stop against a face are compared exactly: the next frame relies
// on the face lying exactly on the plane.
void expect_sweeps(SweepFixture& f, const Case& c) {
    SCOPED_TRACE(c.name);
    const glm::vec3 got = f.sweep(c.from, c.direction, c.distance);
    EXPECT_NEAR(got.x, c.to.x, 1e-5f);
    EXPECT_NEAR(got.y, c.to.y, 1e-5f);
    EXPECT_NEAR(got.z, c.to.z, 1e-5f);
}

TEST_F(SweepFixture, StopsWhereTheLeadingFaceMeetsAWall) {
    fill(world, {20, 10, 0}, {20, 13, 31}, STONE);  // a wall filling 20 <= x < 21
    const Case cases[] = {
        {"+x into the wall", {18.5f, 10.0f, 5.5f}, {1, 0, 0}, 5.0f, {19.7f, 10.0f, 5.5f}},
        {"-x into the wall", {25.0f, 10.0f, 5.5f}, {-1, 0, 0}, 5.0f, {21.3f, 10.0f, 5.5f}},
        {"short of the wall", {18.5f, 10.0f, 5.5f}, {1, 0, 0}, 1.0f, {19.5f, 10.0f, 5.5f}},
        {"unnormalised direction", {18.5f, 10.0f, 5.5f}, {7, 0, 0}, 1.0f, {19.5f, 10.0f, 5.5f}},
        // Distance 3 along (1, 0, 1): x stops after 1.2 * sqrt2, z keeps its full share.
        {"diagonal slide", {18.5f, 10.0f, 5.5f}, {1, 0, 1}, 3.0f, {19.7f, 10.0f, 5.5f + 3.0f * 0.70710678f}},
        {"over the wall's top", {18.5f, 14.0f, 5.5f}, {1, 0, 0}, 3.0f, {21.5f, 14.0f, 5.5f}},
    };
    for (const Case& c : cases) expect_sweeps(*this, c);

    const glm::vec3 stopped = sweep({18.5f, 10.0f, 5.5f}, {1, 0, 0}, 5.0f);
    EXPECT_EQ(stopped.x + box_at(stopped).max_offset.x, 20.0f);
    EXPECT_EQ(sweep(stopped, {1, 0, 0}, 5.0f), stopped) << "a stopped box stays stopped";
}

TEST_F(SweepFixture, FloorsCeilingsAndNonSolidBlocks) {
    floor_at_9();
    world.set_block(5, 13, 5, STONE);   // a ceiling above the box at (5.5, 10, 5.5)
    world.set_block(8, 10, 5, FLOWER);  // walked through
    world.set_block(8, 10, 8, GLASS);   // solid though transparent
    const Case cases[] = {
        {"standing on the floor", {5.5f, 10.0f, 5.5f}, {0, -1, 0}, 0.5f, {5.5f, 10.0f, 5.5f}},
        {"falling onto the floor", {2.5f, 12.25f, 2.5f}, {0, -1, 0}, 5.0f, {2.5f, 10.0f, 2.5f}},
        {"head against the ceiling", {5.5f, 10.0f, 5.5f}, {0, 1, 0}, 5.0f, {5.5f, 11.2f, 5.5f}},
        {"through a flower", {6.5f, 10.0f, 5.5f}, {1, 0, 0}, 3.0f, {9.5f, 10.0f, 5.5f}},
        {"against glass", {6.5f, 10.0f, 8.5f}, {1, 0, 0}, 3.0f, {7.7f, 10.0f, 8.5f}},
        // Gravity and walking together: the fall is stopped, the walk goes on.
        {"sliding along the floor",
         {2.5f, 10.0f, 2.5f},
         {3, -1, 0},
         2.0f,
         {2.5f + 2.0f * 0.9486833f, 10.0f, 2.5f}},
    };
    for (const Case& c : cases) expect_sweeps(*this, c);
}

TEST_F(SweepFixture, ASingleBlockStepIsNotClimbed) {
    floor_at_9();
    world.set_block(8, 10, 5, STONE);
    const Case cases[] = {
        {"walking into the step", {6.5f, 10.0f, 5.5f}, {1, 0, 0}, 3.0f, {7.7f, 10.0f, 5.5f}},
        {"walking and falling into it", {6.5f, 10.0f, 5.5f}, {1, -0.2f, 0}, 3.0f, {7.7f, 10.0f, 5.5f}},
    };
    for (const Case& c : cases) expect_sweeps(*this, c);
}

TEST_F(SweepFixture, TheWorldsSideWallsAreSolidAndTheVerticalIsOpen) {
    const Case cases[] = {
        {"-x edge", {1.0f, 10.0f, 5.5f}, {-1, 0, 0}, 5.0f, {0.3f, 10.0f, 5.5f}},
        {"+x edge", {30.0f, 10.0f, 5.5f}, {1, 0, 0}, 5.0f, {31.7f, 10.0f, 5.5f}},
        {"-z edge", {5.5f, 10.0f, 1.0f}, {0, 0, -1}, 5.0f, {5.5f, 10.0f, 0.3f}},
        {"+z edge", {5.5f, 10.0f, 30.0f}, {0, 0, 1}, 5.0f, {5.5f, 10.0f, 31.7f}},
        {"falling below the world", {5.5f, 3.0f, 5.5f}, {0, -1, 0}, 10.0f, {5.5f, -7.0f, 5.5f}},
        {"rising above the world", {5.5f, 30.0f, 5.5f}, {0, 1, 0}, 10.0f, {5.5f, 40.0f, 5.5f}},
        {"far below the world", {5.5f, -1000.0f, 5.5f}, {0, -1, 0}, 500.0f, {5.5f, -1500.0f, 5.5f}},
    };
    for (const Case& c : cases) expect_sweeps(*this, c);
}

TEST_F(SweepFixture, NoMoveLeavesThePositionUnchanged) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const glm::vec3 p{5.25f, 10.0f, 5.75f};
    const Case cases[] = {
        {"zero distance", p, {1, 0, 0}, 0.0f, p},
        {"zero direction", p, {0, 0, 0}, 3.0f, p},
        {"negative distance", p, {1, 0, 0}, -3.0f, p},
        {"NaN distance", p, {1, 0, 0}, nan, p},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sweep(c.from, c.direction, c.distance), c.to);
    }
}

// Both horizontal leading faces on grid planes: x (the slower axis, or x on a tie)
// is tested first with the diagonal cell; a downward component extends the layer
// one cell down, so the floor itself holds x for this frame.
TEST_F(SweepFixture, GridCornerHoldsTheSlowerHorizontalAxis) {
    floor_at_9();
    const glm::vec3 corner{5.7f, 10.0f, 5.7f};  // leading faces at x = 6 and z = 6
    const float third = 0.57735026f;            // 1 / sqrt(3)
    const Case cases[] = {
        {"tie: x held, z moves", corner, {1, -1, 1}, 0.5f, {5.7f, 10.0f, 5.7f + 0.5f * third}},
        {"x faster: z held", corner, {2, -1, 1}, 0.5f, {5.7f + 0.5f * 0.81649658f, 10.0f, 5.7f}},
        {"off the corner nothing is held",
         {5.5f, 10.0f, 5.7f},
         {1, -1, 1},
         0.5f,
         {5.5f + 0.5f * third, 10.0f, 5.7f + 0.5f * third}},
        {"level move: nothing is held",
         corner,
         {1, 0, 1},
         0.5f,
         {5.7f + 0.5f * 0.70710678f, 10.0f, 5.7f + 0.5f * 0.70710678f}},
    };
    for (const Case& c : cases) expect_sweeps(*this, c);
}

// A box over a gap with its leading face on the plane of a ledge ahead of it: a
// move out and down is held by the ledge through the extra corner cell; a move
// straight down falls.
TEST_F(SweepFixture, LedgeCornerHoldsTheBoxForTheFrame) {
    fill(world, {6, 9, 0}, {31, 9, 31}, STONE);  // ledge begins at x = 6; nothing under x = 5
    const glm::vec3 at_edge{5.7f, 10.0f, 5.5f};  // faces at x = 6 and y = 10
    const Case cases[] = {
        {"out and down: held", at_edge, {1, -1, 0}, 0.1f, {5.7f + 0.1f * 0.70710678f, 10.0f, 5.5f}},
        {"straight down: falls", at_edge, {0, -1, 0}, 0.1f, {5.7f, 9.9f, 5.5f}},
        {"away and down: falls",
         at_edge,
         {-1, -1, 0},
         0.1f,
         {5.7f - 0.1f * 0.70710678f, 10.0f - 0.1f * 0.70710678f, 5.5f}},
    };
    for (const Case& c : cases) expect_sweeps(*this, c);
}

// So far below the world that a one-block step no longer changes the position
// in f32, nor the step the remaining distance: the sweep must still return.
TEST_F(SweepFixture, AFallBeyondFloatPrecisionEnds) {
    const glm::vec3 got = sweep({5.5f, -3e7f, 5.5f}, {0, -1, 0}, 1e9f);
    EXPECT_LE(got.y, -3e7f);
    EXPECT_EQ(got.x, 5.5f);
}

TEST_F(SweepFixture, NaNDirectionIsFatal) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EXIT(sweep({5.5f, 10.0f, 5.5f}, {1, nan, 0}, 1.0f), ::testing::ExitedWithCode(1), "NaN");
}

TEST_F(SweepFixture, ABlockTheAtlasLacksIsFatal) {
    world.set_block(5, 9, 5, UNKNOWN);
    EXPECT_EXIT(sweep({5.5f, 10.0f, 5.5f}, {0, -1, 0}, 1.0f), ::testing::ExitedWithCode(1),
                "not in the Atlas");
}

}  // namespace
}  // namespace vellmora::play_test
