#include "chunk/facing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chunk/chunk.h"
#include "common/direction.h"
#include "mesh/mesh_fixtures.h"

namespace vellmora {
namespace {

using namespace vellmora::fixtures;

// The fixture gives each face the layer STONE_LAYER + its Direction, so every
// triangle says which face of its element the mesher meant it to be.
Facing facing_of(Direction d) {
    switch (d) {
        case Direction::East:
            return Facing::PosX;
        case Direction::West:
            return Facing::NegX;
        case Direction::Up:
            return Facing::PosY;
        case Direction::Down:
            return Facing::NegY;
        case Direction::North:
            return Facing::PosZ;
        case Direction::South:
            return Facing::NegZ;
    }
    return Facing::Other;
}

std::vector<ChunkVertex> mesh_of(const Atlas& atlas, Chunk& chunk) {
    ChunkNeighbours neighbours{};
    neighbours[0] = &chunk;
    std::optional<std::vector<ChunkVertex>> slot;
    build_chunk_mesh(slot, atlas, neighbours);
    return *slot;
}

bool same(const ChunkVertex& a, const ChunkVertex& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

constexpr int TILTED_AT = 9;  // the tilted post's cell, on every axis

// Each triangle lands in the group of the face it came from (the turned post's
// slanted sides in OTHER), and each group keeps the mesher's order.
TEST(SortByFacing, GroupsFollowTheFacesTheMesherEmits) {
    const Atlas atlas = make_atlas();
    Chunk chunk;
    put(chunk, 5, 2, 7, STONE);
    put(chunk, 6, 2, 7, SLAB);  // shares a face with the stone; its top lies mid-cell
    put(chunk, TILTED_AT, TILTED_AT, TILTED_AT, TILTED);
    put(chunk, 12, 3, 4, CRATE);
    const std::vector<ChunkVertex> in = mesh_of(atlas, chunk);
    std::vector<ChunkVertex> out(in.size());
    const FacingGroups groups = sort_by_facing(in, out);
    ASSERT_EQ(groups.start[0], 0u);
    ASSERT_EQ(groups.start[FACING_COUNT], in.size());

    const auto expected_group = [](const ChunkVertex* t) {
        const Direction face = face_of(t[0]);
        const bool tilted = t[0].position[0] >= TILTED_AT && t[0].position[0] <= TILTED_AT + 1 &&
                            t[0].position[1] >= TILTED_AT && t[0].position[1] <= TILTED_AT + 1;
        if (tilted && face != Direction::Up && face != Direction::Down) return Facing::Other;
        return facing_of(face);
    };
    for (size_t g = 0; g < FACING_COUNT; ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        std::vector<ChunkVertex> expected;
        for (size_t i = 0; i < in.size(); i += 3)
            if (expected_group(&in[i]) == Facing(g)) expected.insert(expected.end(), &in[i], &in[i] + 3);
        ASSERT_EQ(groups.count(Facing(g)), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_TRUE(same(out[groups.start[g] + k], expected[k])) << "vertex " << k;
    }
    EXPECT_GT(groups.count(Facing::Other), 0u);  // the post's sides
    // The plane that decides each group: the nearest to its back side.
    EXPECT_EQ(groups.plane[size_t(Facing::PosX)], 7.0f);   // the slab's east side
    EXPECT_EQ(groups.plane[size_t(Facing::NegX)], 12.0f);  // the crate's west side
    EXPECT_EQ(groups.plane[size_t(Facing::PosY)], 2.5f);   // the slab's top
    EXPECT_EQ(groups.plane[size_t(Facing::PosZ)], 5.0f);   // the crate's north side
    EXPECT_EQ(groups.plane[size_t(Facing::NegZ)], 7.0f);   // the stone's and the slab's south sides
}

// Two whole blocks whose faces meet in a hollow edge may tie in depth on it; the
// groups must put the two faces in the order the mesher put them, for every pair
// of directions.
TEST(SortByFacing, FacesMeetingInAHollowEdgeKeepTheMeshersOrder) {
    const Atlas atlas = make_atlas();
    const std::array<int, 3> a = {5, 5, 5};
    for (Direction d1 : ALL_DIRECTIONS)
        for (Direction d2 : ALL_DIRECTIONS) {
            const auto& n1 = DIRECTION_STEP[size_t(d1)];
            const auto& n2 = DIRECTION_STEP[size_t(d2)];
            if (n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2] != 0) continue;  // not perpendicular
            // B sits across A's face d1, with its face d2 looking back over that face.
            const std::array<int, 3> b = {a[0] + n1[0] - n2[0], a[1] + n1[1] - n2[1], a[2] + n1[2] - n2[2]};
            Chunk chunk;
            put(chunk, a[0], a[1], a[2], STONE);
            put(chunk, b[0], b[1], b[2], STONE);
            const std::vector<ChunkVertex> in = mesh_of(atlas, chunk);
            std::vector<ChunkVertex> out(in.size());
            sort_by_facing(in, out);
            // Where the first triangle of `cell`'s face `d` lies in a list.
            const auto first_of = [](const std::vector<ChunkVertex>& list, const std::array<int, 3>& cell,
                                     Direction d) {
                for (size_t i = 0; i < list.size(); i += 3) {
                    bool in_cell = true;
                    for (int k = 0; k < 3; ++k)
                        in_cell =
                            in_cell && list[i].position[k] >= cell[k] && list[i].position[k] <= cell[k] + 1;
                    if (in_cell && face_of(list[i]) == d) return i;
                }
                return list.size();
            };
            const size_t a_in = first_of(in, a, d1), b_in = first_of(in, b, d2);
            const size_t a_out = first_of(out, a, d1), b_out = first_of(out, b, d2);
            ASSERT_LT(a_in, in.size());
            ASSERT_LT(b_in, in.size());
            EXPECT_EQ(a_out < b_out, a_in < b_in) << "faces " << int(d1) << " and " << int(d2);
        }
}

// A list that is not whole triangles is copied as it is, all of it drawn.
TEST(SortByFacing, BrokenListStaysUnsorted) {
    const Atlas atlas = make_atlas();
    Chunk chunk;
    put(chunk, 1, 1, 1, STONE);
    std::vector<ChunkVertex> in = mesh_of(atlas, chunk);
    in.pop_back();
    std::vector<ChunkVertex> out(in.size());
    const FacingGroups groups = sort_by_facing(in, out);
    EXPECT_EQ(groups.count(Facing::Other), in.size());
    for (size_t i = 0; i < in.size(); ++i) EXPECT_TRUE(same(out[i], in[i])) << i;
    EXPECT_EQ(facing_groups_in_view(groups, {100, 100, 100}), 0x7f);
}

uint8_t bits(std::initializer_list<Facing> groups) {
    uint8_t mask = 0;
    for (Facing g : groups) mask |= uint8_t(1u << size_t(g));
    return mask;
}

// One stone cube in cell (5, 2, 7): a group is left out only when the camera stands
// more than the margin behind its plane. OTHER is empty and always in.
TEST(FacingGroupsInView, OnlyGroupsFacingAwayAreLeftOut) {
    const Atlas atlas = make_atlas();
    Chunk chunk;
    put(chunk, 5, 2, 7, STONE);
    const std::vector<ChunkVertex> in = mesh_of(atlas, chunk);
    std::vector<ChunkVertex> out(in.size());
    const FacingGroups groups = sort_by_facing(in, out);
    using enum Facing;
    struct Case {
        const char* name;
        std::array<float, 3> eye;
        uint8_t seen;
    };
    const Case cases[] = {
        {"east, level with it", {20, 2.5f, 7.5f}, bits({PosX, PosY, NegY, PosZ, NegZ, Other})},
        {"above, to the west and south", {-10, 30, -10}, bits({NegX, PosY, NegZ, Other})},
        {"below, to the north", {5.5f, -8, 40}, bits({PosX, NegX, NegY, PosZ, Other})},
        {"just past the margin behind the east side",
         {4.99f, 2.5f, 7.5f},
         bits({NegX, PosY, NegY, PosZ, NegZ, Other})},
        {"just inside the margin", {5.01f, 2.5f, 7.5f}, bits({PosX, NegX, PosY, NegY, PosZ, NegZ, Other})},
    };
    for (const Case& c : cases) EXPECT_EQ(int(facing_groups_in_view(groups, c.eye)), int(c.seen)) << c.name;
}

}  // namespace
}  // namespace vellmora
