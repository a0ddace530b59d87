/*
 * Checks the two steps that turn one block into triangles. neighbour_info looks at a cell and the
 * six around it and reports which faces are hidden and the light of all seven cells; emit_element
 * then turns one box of the block's model into vertices, six per face, using that report. Some
 * tests run both steps on a small chunk, others hand emit_element a report written by hand, so
 * that geometry is checked apart from the lookup. Faces are indexed by Direction throughout: Up,
 * Down, North, East, South, West.
 */
#include "blocks/blocks.h"

#include <gtest/gtest.h>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "mesh/mesh_fixtures.h"

namespace vellmora {
namespace {

using namespace vellmora::fixtures;

// Brightness factor of a fully lit, shaded face, indexed by Direction. A face whose light is 0
// gets half of it.
constexpr float SHADE[6] = {1.0f, 0.55f, 0.7f, 0.85f, 0.7f, 0.85f};

glm::vec3 pos(const ChunkVertex& v) {
    return {v.position[0], v.position[1], v.position[2]};
}

// One block at local (8, 8, 8) of a chunk that is otherwise air, no neighbour chunks.
struct Surroundings {
    Chunk chunk;
    ChunkNeighbours neighbours{};
    // Slot 0 is the block's own chunk and the six null slots mean absent neighbours. The pointer
    // refers to this very object, so a copy would still point at the original's chunk.
    Surroundings() { neighbours[0] = &chunk; }
};

TEST(EmitElement, FullCubeBrightnessPerFace) {
    struct Case {
        const char* name;
        BlockId block;
        uint8_t own_light;
        uint8_t up_light;
        std::array<float, 6> expected;  // by Direction
    };
    // Only the own cell and the one above are set; the other five cells keep the light of a new
    // chunk, which the expected values take as 1. So for STONE under a dark cell, Up drops to 0.5
    // * 1.0 while Down stays at 0.55.
    const Case cases[] = {
        {"lit, shaded", STONE, 1, 1, {1.0f, 0.55f, 0.7f, 0.85f, 0.7f, 0.85f}},
        {"lit, no shade", FLAT, 1, 1, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
        {"dark above, shaded", STONE, 1, 0, {0.5f, 0.55f, 0.7f, 0.85f, 0.7f, 0.85f}},
        {"dark above, no shade", FLAT, 1, 0, {0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
        // Cullable faces look at the neighbour cell, so the own cell's light is ignored.
        {"own cell dark, cullable", STONE, 0, 1, {1.0f, 0.55f, 0.7f, 0.85f, 0.7f, 0.85f}},
        // Faces that are never culled take the block's own cell light.
        {"own cell dark, not cullable",
         CRATE,
         0,
         1,
         {0.5f, 0.5f * 0.55f, 0.5f * 0.7f, 0.5f * 0.85f, 0.5f * 0.7f, 0.5f * 0.85f}},
        {"own cell lit, not cullable, dark above", CRATE, 1, 0, {1.0f, 0.55f, 0.7f, 0.85f, 0.7f, 0.85f}},
    };
    const Atlas atlas = make_atlas();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surroundings s;
        put(s.chunk, 8, 8, 8, c.block);
        put_light(s.chunk, 8, 8, 8, c.own_light);
        put_light(s.chunk, 8, 9, 8, c.up_light);
        // The lookup must come after the blocks and lights are placed, since the report holds the
        // light values found at that moment.
        const NeighbourInfo info = neighbour_info(atlas, s.neighbours, 8, 8, 8);
        const std::vector<ChunkVertex> out = emit_element(atlas.block_defs[c.block].elements[0], info);
        ASSERT_EQ(out.size(), 36u);
        EXPECT_EQ(faces_per_direction(out), (std::array<int, 6>{1, 1, 1, 1, 1, 1}));
        for (const ChunkVertex& v : out)
            EXPECT_FLOAT_EQ(v.light, c.expected[static_cast<size_t>(face_of(v))]);
    }
}

// Each cullable face reads the light of exactly the cell it faces.
TEST(EmitElement, CullableFaceReadsTheCellItFaces) {
    const Atlas atlas = make_atlas();
    for (Direction dark : ALL_DIRECTIONS) {
        SCOPED_TRACE(static_cast<int>(dark));
        Surroundings s;
        put(s.chunk, 8, 8, 8, STONE);
        const glm::ivec3 n = glm::ivec3(8) + direction_step(dark);
        // This is the one dark cell, so a face that read any other cell would come out at full
        // brightness. With East dark, the East face gives 0.5 * 0.85 = 0.425 and the other five
        // keep their plain shade.
        put_light(s.chunk, n.x, n.y, n.z, 0);
        const NeighbourInfo info = neighbour_info(atlas, s.neighbours, 8, 8, 8);
        const std::vector<ChunkVertex> out = emit_element(atlas.block_defs[STONE].elements[0], info);
        ASSERT_EQ(out.size(), 36u);
        for (const ChunkVertex& v : out) {
            const auto d = static_cast<size_t>(face_of(v));
            const float lit = face_of(v) == dark ? 0.5f : 1.0f;
            EXPECT_FLOAT_EQ(v.light, lit * SHADE[d]);
        }
    }
}

TEST(EmitElement, UpFaceCornerSequence) {
    Element up_only = full_cube();
    // Index 0 is Up, so the loop starts at 1 and leaves that face alone. A face without a value
    // emits nothing, hence 6 vertices and not 36.
    for (size_t d = 1; d < 6; ++d) up_only.faces[d].reset();
    // No face is hidden, and the own cell and its six neighbours all have light 1.
    const NeighbourInfo open{{}, {1, 1, 1, 1, 1, 1, 1}};
    const std::vector<ChunkVertex> out = emit_element(up_only, open);
    // Four corners make two triangles: entries 2 and 3 repeat the third corner, 0 and 5 the first.
    // On this face u follows x and v is 1 - z, so the corner (0, 1, 0) has texture coordinates (0,
    // 1).
    const float positions[6][3] = {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}};
    const float uvs[6][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}};
    ASSERT_EQ(out.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].position[0], positions[i][0]);
        EXPECT_EQ(out[i].position[1], positions[i][1]);
        EXPECT_EQ(out[i].position[2], positions[i][2]);
        EXPECT_EQ(out[i].tex_coords[0], uvs[i][0]);
        EXPECT_EQ(out[i].tex_coords[1], uvs[i][1]);
        EXPECT_EQ(out[i].tex_index, static_cast<int32_t>(STONE_LAYER));
    }
}

// Every face lies on its side of the box, winds counter-clockwise seen from
// outside, and has texture row 0 (v = 0) along its top edge on the four sides.
TEST(EmitElement, EveryFaceIsOnItsSideAndFacesOutward) {
    // Model coordinates are sixteenths of a block. The box starts at a different offset on each
    // axis, so swapped axes would show up.
    const Element cube = box({2, 4, 6}, {10, 12, 14});
    const NeighbourInfo open{{}, {1, 1, 1, 1, 1, 1, 1}};
    const std::vector<ChunkVertex> out = emit_element(cube, open);
    ASSERT_EQ(out.size(), 36u);
    const glm::vec3 lo(2 / 16.0f, 4 / 16.0f, 6 / 16.0f), hi(10 / 16.0f, 12 / 16.0f, 14 / 16.0f);
    for (size_t f = 0; f < 6; ++f) {
        // The six vertices of a face are consecutive, so face f starts at f * 6.
        const ChunkVertex* q = &out[f * 6];
        const Direction d = face_of(q[0]);
        SCOPED_TRACE(static_cast<int>(d));
        const glm::vec3 normal(direction_step(d));
        // The normal's components sum to +1 for Up, North and East and to -1 for the rest, which
        // picks the box corner on that side. The dot products below keep only the axis of the
        // normal: for West both sides are -2/16 = -0.125.
        const glm::vec3 plane = glm::dot(normal, glm::vec3(1)) > 0 ? hi : lo;
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(face_of(q[i]), d);
            EXPECT_FLOAT_EQ(glm::dot(pos(q[i]), normal), glm::dot(plane, normal));
        }
        // Triangles k1 k2 k3 and k3 k4 k1, both outward.
        EXPECT_EQ(pos(q[2]), pos(q[3]));
        EXPECT_EQ(pos(q[0]), pos(q[5]));
        // The triangles start at vertices 0 and 3. The cross product of two edges points to the
        // side from which the winding is counter-clockwise, so a positive dot product with the
        // normal means it faces outward.
        for (size_t t : {0u, 3u}) {
            const glm::vec3 n = glm::cross(pos(q[t + 1]) - pos(q[t]), pos(q[t + 2]) - pos(q[t]));
            EXPECT_GT(glm::dot(n, normal), 0.0f);
        }
        // Up and Down are left out because all their vertices share one height, so they have no
        // top edge.
        if (d != Direction::Up && d != Direction::Down) {
            for (size_t i = 0; i < 6; ++i) {
                // Exact comparison works here because 12 / 16 = 0.75 has an exact float value.
                const bool top = q[i].position[1] == hi.y;
                EXPECT_EQ(q[i].tex_coords[1], top ? 0.0f : 1.0f);
            }
        }
    }
}

TEST(EmitElement, HalfHeightElementTopsOutAtHalf) {
    const Atlas atlas = make_atlas();
    const NeighbourInfo open{{}, {1, 1, 1, 1, 1, 1, 1}};
    const std::vector<ChunkVertex> out = emit_element(atlas.block_defs[SLAB].elements[0], open);
    ASSERT_EQ(out.size(), 36u);
    for (const ChunkVertex& v : out) {
        // The Up face must lie exactly at 0.5; the check after it keeps the side and Down faces
        // from reaching above it.
        if (face_of(v) == Direction::Up) {
            EXPECT_EQ(v.position[1], 0.5f);
        }
        EXPECT_LE(v.position[1], 0.5f);
    }
}

TEST(EmitElement, RotationTurnsPositionsOnly) {
    struct Case {
        const char* name;
        std::array<float, 3> axis;
        float angle;
        glm::vec3 (*expected)(glm::vec3);  // the turn about the block centre
    };
    // The axes are negative, so +90 about {0, -1, 0} turns the opposite way to a right-handed turn
    // about +y. The corner (1, 0, 0.5) goes to (0.5, 0, 1) for y +90 and to (0.5, 0, 0) for y -90.
    const Case cases[] = {
        {"y +90: +x turns toward +z",
         {0, -1, 0},
         90,
         [](glm::vec3 p) { return glm::vec3(1 - p.z, p.y, p.x); }},
        {"y -90", {0, -1, 0}, -90, [](glm::vec3 p) { return glm::vec3(p.z, p.y, 1 - p.x); }},
        {"y 180", {0, -1, 0}, 180, [](glm::vec3 p) { return glm::vec3(1 - p.x, p.y, 1 - p.z); }},
        {"x +90", {-1, 0, 0}, 90, [](glm::vec3 p) { return glm::vec3(p.x, p.z, 1 - p.y); }},
        {"z +90", {0, 0, -1}, 90, [](glm::vec3 p) { return glm::vec3(p.y, 1 - p.x, p.z); }},
        {"angle 0", {0, -1, 0}, 0, [](glm::vec3 p) { return p; }},
    };
    // The far half of a cube: its East face has a corner at (1, 0, 0.5).
    const Element plain = box({0, 0, 8}, {16, 16, 16});
    const NeighbourInfo open{{}, {1, 1, 1, 1, 1, 1, 1}};
    // The box fills only half the block along z, so a turn about y in the wrong direction lands in
    // a different place instead of on itself.
    const std::vector<ChunkVertex> before = emit_element(plain, open);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Element turned = plain;
        // The origin {8, 8, 8} is in sixteenths too, which makes it the block centre (0.5, 0.5,
        // 0.5) that the expected functions turn about.
        turned.rotation = ElementRotation{{8, 8, 8}, c.axis, c.angle};
        const std::vector<ChunkVertex> after = emit_element(turned, open);
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            const glm::vec3 want = c.expected(pos(before[i]));
            // Positions get a tolerance because the turn is computed in floating point. Texture
            // coordinates, layer and light must match exactly, as the turn may not touch them.
            EXPECT_NEAR(after[i].position[0], want.x, 1e-5f);
            EXPECT_NEAR(after[i].position[1], want.y, 1e-5f);
            EXPECT_NEAR(after[i].position[2], want.z, 1e-5f);
            EXPECT_EQ(after[i].tex_coords[0], before[i].tex_coords[0]);
            EXPECT_EQ(after[i].tex_coords[1], before[i].tex_coords[1]);
            EXPECT_EQ(after[i].tex_index, before[i].tex_index);
            // The brightness stays that of the unturned face; it is not chosen again for the
            // direction the face points in afterwards.
            EXPECT_EQ(after[i].light, before[i].light);
        }
    }
}

TEST(EmitElement, RotatedCornerLandsWhereExpected) {
    Element turned = box({0, 0, 8}, {16, 16, 16});
    turned.rotation = ElementRotation{{8, 8, 8}, {0, -1, 0}, 90};
    const NeighbourInfo open{{}, {1, 1, 1, 1, 1, 1, 1}};
    const std::vector<ChunkVertex> out = emit_element(turned, open);
    // The East face's k1 is the corner (1, 0, 0.5) before turning.
    const ChunkVertex* east = nullptr;
    // face_of still gives the direction from before the turn, although this face now lies at z =
    // 1. Steps of six visit the first corner of each face.
    for (size_t i = 0; i < out.size(); i += 6)
        if (face_of(out[i]) == Direction::East) east = &out[i];
    // This must stop the test, since the lines below read through the pointer.
    ASSERT_NE(east, nullptr);
    EXPECT_NEAR(east->position[0], 0.5f, 1e-6f);
    EXPECT_NEAR(east->position[1], 0.0f, 1e-6f);
    EXPECT_NEAR(east->position[2], 1.0f, 1e-6f);
    EXPECT_EQ(east->tex_coords[0], 0.0f);
    EXPECT_EQ(east->tex_coords[1], 1.0f);
}

TEST(EmitElement, AppendsAfterExistingVertices) {
    const Atlas atlas = make_atlas();
    const NeighbourInfo open{{}, {1, 1, 1, 1, 1, 1, 1}};
    Element turned = box({0, 0, 8}, {16, 16, 16});
    turned.rotation = ElementRotation{{8, 8, 8}, {0, -1, 0}, 90};
    // Five is no multiple of six, so code that counted whole faces from the start of the list
    // would go wrong. The filler sits at 7, outside the unit block, where a stray turn would
    // visibly move it.
    std::vector<ChunkVertex> out(5, ChunkVertex{{7, 7, 7}, {0, 0}, 99, 1});
    emit_element(turned, open, out);
    const std::vector<ChunkVertex> alone = emit_element(turned, open);
    ASSERT_EQ(out.size(), 5 + alone.size());
    // The rotation must leave the earlier vertices alone.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(pos(out[i]), glm::vec3(7));
    // The appended part must equal what the overload that returns a new list gives for the same
    // element.
    for (size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(pos(out[5 + i]), pos(alone[i]));
}

TEST(NeighbourInfo, WhichNeighboursHideAFace) {
    struct Case {
        const char* name;
        BlockId own;
        BlockId neighbour;
        bool hidden;
    };
    // An opaque neighbour hides the face whatever the own block is. A neighbour that is not opaque
    // hides it only when both blocks are the same type and that type connects, as GLASS does and
    // LEAVES does not.
    const Case cases[] = {
        {"opaque next to opaque", STONE, STONE, true},
        {"opaque next to another opaque type", STONE, CRATE, true},
        {"opaque next to air", STONE, AIR, false},
        {"opaque next to glass", STONE, GLASS, false},
        {"glass next to opaque", GLASS, STONE, true},
        {"glass next to glass (connect)", GLASS, GLASS, true},
        {"leaves next to leaves (no connect)", LEAVES, LEAVES, false},
        {"glass next to leaves", GLASS, LEAVES, false},
        {"leaves next to glass", LEAVES, GLASS, false},
        {"opaque next to barrier", STONE, BARRIER, false},
        {"barrier next to barrier (connect)", BARRIER, BARRIER, true},
    };
    const Atlas atlas = make_atlas();
    for (const Case& c : cases) {
        for (Direction d : ALL_DIRECTIONS) {
            SCOPED_TRACE(std::string(c.name) + ", direction " + std::to_string(static_cast<int>(d)));
            Surroundings s;
            put(s.chunk, 8, 8, 8, c.own);
            const glm::ivec3 n = glm::ivec3(8) + direction_step(d);
            put(s.chunk, n.x, n.y, n.z, c.neighbour);
            const NeighbourInfo info = neighbour_info(atlas, s.neighbours, 8, 8, 8);
            // The other five neighbours are air, so only the face towards d may be reported
            // hidden. This also catches a result stored under the wrong direction.
            for (Direction other : ALL_DIRECTIONS)
                EXPECT_EQ(info.hidden[static_cast<size_t>(other)], other == d ? c.hidden : false);
        }
    }
}

TEST(NeighbourInfo, LightOrderIsOwnThenUpDownNorthEastSouthWest) {
    const Atlas atlas = make_atlas();
    Surroundings s;
    put(s.chunk, 8, 8, 8, STONE);
    // Distinct bytes show which cell lands in which slot.
    put_light(s.chunk, 8, 8, 8, 10);
    put_light(s.chunk, 8, 9, 8, 11);
    put_light(s.chunk, 8, 7, 8, 12);
    // North is +z and East is +x, so these two cells belong in slots 3 and 4, one more than their
    // Direction index because slot 0 is the own cell.
    put_light(s.chunk, 8, 8, 9, 13);
    put_light(s.chunk, 9, 8, 8, 14);
    put_light(s.chunk, 8, 8, 7, 15);
    put_light(s.chunk, 7, 8, 8, 16);
    const NeighbourInfo info = neighbour_info(atlas, s.neighbours, 8, 8, 8);
    EXPECT_EQ(info.light, (std::array<uint8_t, 7>{10, 11, 12, 13, 14, 15, 16}));
}

// A block on the chunk's edge reads the neighbour chunk on that side; with the
// neighbour absent the cell is air with light 1.
TEST(NeighbourInfo, EdgeCellsReadTheNeighbourChunk) {
    const Atlas atlas = make_atlas();
    for (Direction d : ALL_DIRECTIONS) {
        SCOPED_TRACE(static_cast<int>(d));
        const glm::ivec3 step = direction_step(d);
        // The cell at the edge facing d, and its neighbour wrapped into the next chunk.
        const glm::ivec3 edge = glm::ivec3(8) + step * 7 + glm::min(step, glm::ivec3(0));
        // For a positive step the edge coordinate is 8 + 7 + 0 = 15, for a negative one 8 - 7 - 1
        // = 0. The mask then wraps 16 to 0 and -1 to 15, while the other two axes stay at 8.
        const glm::ivec3 across = (edge + step) & CHUNK_MASK;
        for (bool present : {true, false}) {
            SCOPED_TRACE(present ? "neighbour present" : "neighbour absent");
            Surroundings s;
            Chunk other;
            put(s.chunk, edge.x, edge.y, edge.z, STONE);
            // Light 0 everywhere in this chunk, so a lit answer must come from elsewhere.
            s.chunk.light.fill(0);
            put(other, across.x, across.y, across.z, STONE);
            // 7 differs both from the 0 of the own chunk and from the 1 given for an absent chunk,
            // so the value tells where the light was read.
            put_light(other, across.x, across.y, across.z, 7);
            if (present) s.neighbours[neighbour_slot(d)] = &other;
            const NeighbourInfo info = neighbour_info(atlas, s.neighbours, edge.x, edge.y, edge.z);
            EXPECT_EQ(info.hidden[static_cast<size_t>(d)], present);
            // neighbour_slot numbers the chunk pointers and the light values alike, so the same
            // slot serves for both.
            EXPECT_EQ(info.light[neighbour_slot(d)], present ? 7 : 1);
            EXPECT_EQ(info.light[0], 0);
        }
    }
}

TEST(NeighbourInfoDeathTest, UnknownBlockIdIsFatal) {
    const Atlas atlas = make_atlas();
    Surroundings own;
    put(own.chunk, 8, 8, 8, 999);
    // The death check runs the call in a child process, so the test goes on to the second case
    // afterwards.
    EXPECT_DEATH(neighbour_info(atlas, own.neighbours, 8, 8, 8), "999");
    Surroundings neighbour;
    put(neighbour.chunk, 8, 8, 8, STONE);
    // BLOCK_COUNT is the first id past the known ones. The own block is valid here, so the failure
    // must come from looking up the neighbour.
    put(neighbour.chunk, 8, 9, 8, BLOCK_COUNT);
    EXPECT_DEATH(neighbour_info(atlas, neighbour.neighbours, 8, 8, 8), "not in the Atlas");
}

}  // namespace
}  // namespace vellmora
