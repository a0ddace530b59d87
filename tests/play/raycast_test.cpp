// The voxel ray cast: which block it finds, through which face, at what distance,
// and where it gives up.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "play_fixtures.h"
#include "targeting/targeting.h"
#include "voxel/voxel.h"

namespace vellmora::play_test {
namespace {

// Casts rays through a small block world and compares each result with a hand-worked expectation.
// The tests list their cases as data and pass them one at a time to a shared checker, which builds
// a new world, places the listed blocks, casts the ray and compares the cell, normal, distance and
// face. Since no world outlives its case, blocks from one row cannot affect another. The last test
// calls the ray cast directly, because it only asks whether anything was hit.
struct Placed {
    glm::ivec3 cell;
    BlockId id;
};

// The normal points back out of the face the ray entered, so travel along +x gives (-1, 0, 0) with
// West. On the z axis, South goes with normal -z and North with +z.
struct Expected {
    glm::ivec3 cell;
    glm::ivec3 normal;
    // Counted in multiples of the direction vector, which is not normalised: along (1, 1, 0) from
    // x = 0.5, the boundary at x = 1 comes at 0.5, not at 0.5 * sqrt(2).
    float distance;
    Direction face;
};

struct Case {
    std::string name;
    std::vector<Placed> blocks;
    glm::vec3 origin;
    glm::vec3 direction;
    float max_distance;
    // Empty means the ray must find nothing.
    std::optional<Expected> hit;
};

// A failed ASSERT returns from this function only, so the caller's loop still runs the remaining
// cases. The trace puts the case name into each failure message.
void check(const Case& c) {
    SCOPED_TRACE(c.name);
    VoxelWorld world(2, 2, 2);
    for (const Placed& b : c.blocks) world.set_block(b.cell.x, b.cell.y, b.cell.z, b.id);
    const std::optional<RayHit> hit = raycast(world, c.origin, c.direction, c.max_distance);
    // Must be fatal and come before the field checks: it guarantees that both optionals are filled
    // or both are empty, so c.hit is not dereferenced while empty below.
    ASSERT_EQ(hit.has_value(), c.hit.has_value());
    if (!hit) return;
    EXPECT_EQ(glm::ivec3(hit->cell.x, hit->cell.y, hit->cell.z), c.hit->cell);
    EXPECT_EQ(hit->normal, c.hit->normal);
    // Exact equality works because the origins and directions that produce nonzero distances use
    // binary fractions such as 0.5 and 10.25, which floats hold without rounding.
    EXPECT_EQ(hit->distance, c.hit->distance);
    EXPECT_EQ(hit->face, c.hit->face);
}

// The expected distance runs to the near face of the block: going +x from 0.5 to the face at x = 3
// is 2.5, and going -x from 5.5 to the far side of cell 2, also x = 3, is 2.5 again. The diagonal
// walk crosses x at 0.5, 1.5 and 2.5 and y at 0.75 and 1.75, so it visits (1,10), (1,11), (2,11)
// and then (2,12), entering the last from below at 1.75.
TEST(Raycast, FindsTheEntryFaceOnEveryAxis) {
    const Case cases[] = {
        {"empty row", {}, {0.5f, 10.5f, 0.5f}, {1, 0, 0}, 5.0f, std::nullopt},
        {"+x",
         {{{3, 10, 0}, STONE}},
         {0.5f, 10.5f, 0.5f},
         {1, 0, 0},
         5.0f,
         Expected{{3, 10, 0}, {-1, 0, 0}, 2.5f, Direction::West}},
        {"-x",
         {{{2, 10, 0}, STONE}},
         {5.5f, 10.5f, 0.5f},
         {-1, 0, 0},
         5.0f,
         Expected{{2, 10, 0}, {1, 0, 0}, 2.5f, Direction::East}},
        {"+y",
         {{{0, 13, 0}, STONE}},
         {0.5f, 10.5f, 0.5f},
         {0, 1, 0},
         5.0f,
         Expected{{0, 13, 0}, {0, -1, 0}, 2.5f, Direction::Down}},
        {"-y",
         {{{0, 7, 0}, STONE}},
         {0.5f, 10.5f, 0.5f},
         {0, -1, 0},
         5.0f,
         Expected{{0, 7, 0}, {0, 1, 0}, 2.5f, Direction::Up}},
        {"+z",
         {{{0, 10, 3}, STONE}},
         {0.5f, 10.5f, 0.5f},
         {0, 0, 1},
         5.0f,
         Expected{{0, 10, 3}, {0, 0, -1}, 2.5f, Direction::South}},
        {"-z",
         {{{0, 10, 2}, STONE}},
         {0.5f, 10.5f, 5.5f},
         {0, 0, -1},
         5.0f,
         Expected{{0, 10, 2}, {0, 0, 1}, 2.5f, Direction::North}},
        // Non-solid blocks are targets too: only air and barrier are passed.
        {"flower is a target",
         {{{2, 10, 0}, FLOWER}},
         {0.5f, 10.5f, 0.5f},
         {1, 0, 0},
         5.0f,
         Expected{{2, 10, 0}, {-1, 0, 0}, 1.5f, Direction::West}},
        {"nearest of two",
         {{{4, 10, 0}, STONE}, {{2, 10, 0}, GLASS}},
         {0.5f, 10.5f, 0.5f},
         {1, 0, 0},
         5.0f,
         Expected{{2, 10, 0}, {-1, 0, 0}, 1.5f, Direction::West}},
        // Diagonal steps: ties go to x, then y, then z.
        {"x before y on a tie",
         {{{1, 10, 0}, STONE}, {{0, 11, 0}, STONE}},
         {0.5f, 10.5f, 0.5f},
         {1, 1, 0},
         5.0f,
         Expected{{1, 10, 0}, {-1, 0, 0}, 0.5f, Direction::West}},
        {"y before z on a tie",
         {{{0, 11, 0}, STONE}, {{0, 10, 1}, STONE}},
         {0.5f, 10.5f, 0.5f},
         {0, 1, 1},
         5.0f,
         Expected{{0, 11, 0}, {0, -1, 0}, 0.5f, Direction::Down}},
        {"diagonal walk reaches (2,12,0)",
         {{{2, 12, 0}, STONE}},
         {0.5f, 10.25f, 0.5f},
         {1, 1, 0},
         5.0f,
         Expected{{2, 12, 0}, {0, -1, 0}, 1.75f, Direction::Down}},
    };
    for (const Case& c : cases) check(c);
}

TEST(Raycast, MaxDistanceIsInclusive) {
    // The largest float under 4.5, so the second case misses the block at x = 5 by the smallest
    // possible margin.
    const float below_4_5 = std::nextafter(4.5f, 0.0f);
    const Case cases[] = {
        {"entry at exactly max",
         {{{5, 10, 0}, STONE}},
         {0.5f, 10.5f, 0.5f},
         {1, 0, 0},
         4.5f,
         Expected{{5, 10, 0}, {-1, 0, 0}, 4.5f, Direction::West}},
        {"entry just beyond max",
         {{{5, 10, 0}, STONE}},
         {0.5f, 10.5f, 0.5f},
         {1, 0, 0},
         below_4_5,
         std::nullopt},
        // A direction of length 0.5 measures distance in its own units: the
        // boundaries at x = 1, 2, 3 come at 1, 3, 5.
        {"exactly 5.0 in direction units",
         {{{3, 10, 0}, STONE}},
         {0.5f, 10.5f, 0.5f},
         {0.5f, 0, 0},
         5.0f,
         Expected{{3, 10, 0}, {-1, 0, 0}, 5.0f, Direction::West}},
        {"block 5.5 away", {{{6, 10, 0}, STONE}}, {0.5f, 10.5f, 0.5f}, {1, 0, 0}, 5.0f, std::nullopt},
    };
    for (const Case& c : cases) check(c);
}

// The start cell is examined before any step. No face has been crossed, so the normal is zero and
// the face is Up whatever the ray's direction.
TEST(Raycast, StartInsideATargetIsAHitAtZero) {
    const Case cases[] = {
        {"inside stone",
         {{{3, 10, 0}, STONE}},
         {3.5f, 10.5f, 0.5f},
         {1, 0, 0},
         5.0f,
         Expected{{3, 10, 0}, {0, 0, 0}, 0.0f, Direction::Up}},
        {"inside a flower",
         {{{3, 10, 0}, FLOWER}},
         {3.2f, 10.9f, 0.1f},
         {0, -1, 0},
         5.0f,
         Expected{{3, 10, 0}, {0, 0, 0}, 0.0f, Direction::Up}},
        {"zero reach still sees the start cell",
         {{{3, 10, 0}, STONE}},
         {3.5f, 10.5f, 0.5f},
         {1, 0, 0},
         0.0f,
         Expected{{3, 10, 0}, {0, 0, 0}, 0.0f, Direction::Up}},
        // Barrier is not a target, so a ray starting outside the wall passes into the world.
        {"starting in the barrier",
         {{{2, 10, 0}, STONE}},
         {-0.5f, 10.5f, 0.5f},
         {1, 0, 0},
         5.0f,
         Expected{{2, 10, 0}, {-1, 0, 0}, 2.5f, Direction::West}},
    };
    for (const Case& c : cases) check(c);
}

// An origin of 2.0 belongs to cell 2 but already lies on a boundary, so the first step costs
// nothing: +x enters cell 3 and -x enters cell 1, both at distance 0. For a zero component the
// sign bit picks the side, which is why one case spells out -0.0f; an integer -0 would lose the
// sign. With x and y both whole, the path is (2,10), (3,10), (3,11), and the final y step sets the
// normal.
TEST(Raycast, WholeNumberOriginStepsAtDistanceZero) {
    const Case cases[] = {
        {"+x from x = 2.0",
         {{{3, 10, 0}, STONE}},
         {2.0f, 10.5f, 0.5f},
         {1, 0, 0},
         5.0f,
         Expected{{3, 10, 0}, {-1, 0, 0}, 0.0f, Direction::West}},
        {"-x from x = 2.0",
         {{{1, 10, 0}, STONE}},
         {2.0f, 10.5f, 0.5f},
         {-1, 0, 0},
         5.0f,
         Expected{{1, 10, 0}, {1, 0, 0}, 0.0f, Direction::East}},
        // A +0.0 component counts as positive: the ray moves into column x = 3 at
        // distance 0 and stays there, passing beside a block in its own column.
        {"+0 x stays in column 3",
         {{{2, 10, 2}, STONE}, {{3, 10, 3}, STONE}},
         {2.0f, 10.5f, 0.5f},
         {0, 0, 1},
         5.0f,
         Expected{{3, 10, 3}, {0, 0, -1}, 2.5f, Direction::South}},
        {"-0 x stays in column 1",
         {{{2, 10, 2}, STONE}, {{1, 10, 3}, STONE}},
         {2.0f, 10.5f, 0.5f},
         {-0.0f, 0, 1},
         5.0f,
         Expected{{1, 10, 3}, {0, 0, -1}, 2.5f, Direction::South}},
        {"the step at zero lands on a block",
         {{{3, 10, 0}, STONE}},
         {2.0f, 10.5f, 0.5f},
         {0, 0, 1},
         5.0f,
         Expected{{3, 10, 0}, {-1, 0, 0}, 0.0f, Direction::West}},
        // Two whole-number components: x steps first, then y, both at zero.
        {"x and y both whole",
         {{{3, 11, 0}, STONE}},
         {2.0f, 10.0f, 0.5f},
         {0, 0, 1},
         5.0f,
         Expected{{3, 11, 0}, {0, -1, 0}, 0.0f, Direction::Down}},
        {"whole y going down",
         {{{0, 9, 0}, STONE}},
         {0.5f, 10.0f, 0.5f},
         {0, -1, 0},
         5.0f,
         Expected{{0, 9, 0}, {0, 1, 0}, 0.0f, Direction::Up}},
    };
    for (const Case& c : cases) check(c);
}

TEST(Raycast, GivesUp) {
    // Comparisons with NaN are false, so a loop that stops only once distance > max would carry on
    // and report the stone 2.5 away.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        // Out through the barrier wall: everything beyond reads barrier or air.
        {"through the -x wall", {}, {1.5f, 10.5f, 0.5f}, {-1, 0, 0}, 5.0f, std::nullopt},
        {"through the +z wall", {}, {1.5f, 10.5f, 30.5f}, {0, 0, 1}, 5.0f, std::nullopt},
        {"into the sky", {}, {1.5f, 30.5f, 1.5f}, {0, 1, 0}, 5.0f, std::nullopt},
        {"negative max, even inside a block",
         {{{3, 10, 0}, STONE}},
         {3.5f, 10.5f, 0.5f},
         {1, 0, 0},
         -1.0f,
         std::nullopt},
        {"NaN max", {{{3, 10, 0}, STONE}}, {0.5f, 10.5f, 0.5f}, {1, 0, 0}, nan, std::nullopt},
        {"zero direction", {{{1, 10, 0}, STONE}}, {0.5f, 10.5f, 0.5f}, {0, 0, 0}, 5.0f, std::nullopt},
        {"zero direction, unbounded max",
         {{{1, 10, 0}, STONE}},
         {0.5f, 10.5f, 0.5f},
         {0, 0, 0},
         std::numeric_limits<float>::infinity(),
         std::nullopt},
    };
    for (const Case& c : cases) check(c);
}

// 3e9 exceeds the largest 32-bit int, 2147483647, and floats of that size are 256 apart, so adding
// one block would not change the coordinate.
TEST(Raycast, FarOutsideTheIntRangeFindsNothing) {
    VoxelWorld world(2, 2, 2);
    // Shares the rays' y and z cells, so an x coordinate wrongly turned into 0 would show up as a
    // hit.
    world.set_block(0, 10, 0, STONE);
    EXPECT_FALSE(raycast(world, {3e9f, 10.5f, 0.5f}, {1, 0, 0}, 5.0f).has_value());
    EXPECT_FALSE(raycast(world, {-3e9f, 10.5f, 0.5f}, {-1, 0, 0}, 5.0f).has_value());
}

}  // namespace
}  // namespace vellmora::play_test
