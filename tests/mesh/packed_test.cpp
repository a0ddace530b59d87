/*
 * Checks that packing chunk vertices into a smaller form loses nothing, first for single vertices
 * and then for whole meshes. The single-vertex tests send hand-made values through pack_vertex and
 * unpack_vertex and compare bytes. The mesh test builds a small chunk with the fixture Atlas,
 * sorts the full vertices with sort_by_facing as a reference, and walks that list beside the
 * output of pack_mesh, matching each triangle to either the packed list or the rest. The last test
 * covers a list whose length is not a multiple of three.
 */
#include "chunk/packed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "blocks/blocks.h"
#include "chunk/chunk.h"
#include "mesh/mesh_fixtures.h"

namespace vellmora {
namespace {

using namespace vellmora::fixtures;

// Compares bytes, not float values, so 0.0 and -0.0 differ while a NaN matches an identical NaN.
bool same(const ChunkVertex& a, const ChunkVertex& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The defaults all pack, so a case that changes one argument tests that value alone.
ChunkVertex vertex(float x, float y, float z, float u = 0.25f, float v = 0.75f, int32_t layer = 3,
                   float light = 1.0f) {
    return {{x, y, z}, {u, v}, layer, light};
}

// A vertex packs exactly when every value comes back as the very same float.
TEST(PackedVertex, PacksWhatComesBackExactlyAndNothingElse) {
    const float shaded = face_brightness(false, true, Direction::Down);
    // Positions go in steps of 1/1024 block: 15.96875 is 16352 steps and packs, while 1/3 is about
    // 341.33 steps and is refused. The range runs from -32768 steps (-32) to 32767 steps, so 32
    // itself is just outside.
    struct Case {
        std::string name;
        ChunkVertex v;
        bool packs;
    } cases[] = {
        {"a block corner", vertex(16, 0, 7), true},
        {"a model's sixteenths and a half of one", vertex(0.0625f, 0.5f, 15.96875f), true},
        {"the finest step", vertex(1.0f / 1024, 0, 0), true},
        {"the lowest and highest positions", vertex(-32.0f, 32767.0f / 1024, 0), true},
        {"a shaded, unlit face's light", vertex(1, 2, 3, 0, 1, 0, shaded), true},
        {"a texture coordinate across 31 widths", vertex(0, 0, 0, 31.5f, 0), true},
        {"the last layer the packing holds", vertex(0, 0, 0, 0, 0, 4095), true},
        {"a third of a block", vertex(1.0f / 3, 0, 0), false},
        {"a turned corner", vertex(8 + 8 * std::sqrt(0.5f), 0, 0), false},
        {"past 32 blocks", vertex(32, 0, 0), false},
        {"below -32 blocks", vertex(-32.0f - 1.0f / 1024, 0, 0), false},
        {"minus zero", vertex(-0.0f, 0, 0), false},
        {"not a number", vertex(std::nanf(""), 0, 0), false},
        {"a texture coordinate below zero", vertex(0, 0, 0, -0.0625f, 0), false},
        {"a texture coordinate between steps", vertex(0, 0, 0, 0.1f, 0), false},
        {"a light no face has", vertex(0, 0, 0, 0, 0, 0, 0.6f), false},
        {"a layer below zero", vertex(0, 0, 0, 0, 0, -1), false},
        {"a layer past the packing", vertex(0, 0, 0, 0, 0, 4096), false},
    };
    for (const Case& c : cases) {
        const std::optional<PackedVertex> p = pack_vertex(c.v);
        EXPECT_EQ(p.has_value(), c.packs) << c.name;
        // EXPECT_EQ carries on after a failure, so an empty result must not be dereferenced here.
        if (p) {
            EXPECT_TRUE(same(unpack_vertex(*p), c.v)) << c.name;
        }
    }
}

// Every brightness a face can have packs, each coming back as itself.
TEST(PackedVertex, EveryFaceBrightnessPacks) {
    for (bool lit : {false, true})
        for (bool shade : {false, true})
            for (Direction d : ALL_DIRECTIONS) {
                const ChunkVertex v = vertex(1, 1, 1, 0, 0, 0, face_brightness(lit, shade, d));
                const std::optional<PackedVertex> p = pack_vertex(v);
                ASSERT_TRUE(p.has_value()) << lit << shade << int(d);
                EXPECT_TRUE(same(unpack_vertex(*p), v));
            }
}

// A mesh of whole, slab and turned blocks splits by whole triangles: all of the
// axis-aligned faces pack, the turned post's faces (at irrational corners) stay
// full, and the packed list keeps the facing groups and the order within each.
// Storage that held another list first makes no difference.
TEST(PackedVertex, AMeshSplitsIntoPackedGroupsAndTheRest) {
    const Atlas atlas = make_atlas();
    Chunk chunk;
    put(chunk, 5, 2, 7, STONE);
    put(chunk, 6, 2, 7, SLAB);
    put(chunk, 9, 9, 9, TILTED);
    put(chunk, 12, 3, 4, CRATE);
    // Darkens the cell above the crate, so its top face carries the unlit brightness through
    // packing too.
    put_light(chunk, 12, 4, 4, 0);
    ChunkNeighbours neighbours{};
    neighbours[0] = &chunk;
    std::optional<std::vector<ChunkVertex>> slot;
    build_chunk_mesh(slot, atlas, neighbours);
    const std::vector<ChunkVertex>& in = *slot;

    std::vector<ChunkVertex> sorted(in.size());
    const FacingGroups groups = sort_by_facing(in, sorted);
    PackedMesh mesh;
    std::vector<ChunkVertex> scratch;
    // This longer first list has x = 0.3, or 307.2 steps, so none of it packs and it all fills the
    // rest. The second call must replace every trace of it.
    pack_mesh(std::vector<ChunkVertex>(in.size() + 9, vertex(0.3f, 0, 0)), mesh, scratch);
    pack_mesh(in, mesh, scratch);
    EXPECT_EQ(mesh.vertex_count(), in.size());
    // Top and bottom count as well: the 45 degree turn about the vertical axis moves their corners
    // off the steps.
    EXPECT_EQ(mesh.rest.size(), 6u * 6u) << "the turned post's six faces";
    const std::vector<PackedVertex>& packed = mesh.packed;
    const std::vector<ChunkVertex>& rest = mesh.rest;
    const FacingGroups& packed_groups = mesh.groups;
    const VertexBox box = vertex_box(in);
    EXPECT_EQ(mesh.box.lo, box.lo);
    EXPECT_EQ(mesh.box.hi, box.hi);

    ASSERT_EQ(packed_groups.start[FACING_COUNT], packed.size());
    // Runs on through all groups, because the rest is one list without group offsets; p restarts
    // at each group's start.
    size_t r = 0;
    for (size_t g = 0; g < FACING_COUNT; ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        size_t p = packed_groups.start[g];
        for (size_t i = groups.start[g]; i < groups.start[g + 1]; i += 3) {
            // One corner that does not pack sends its whole triangle to the rest.
            const bool packs =
                pack_vertex(sorted[i]) && pack_vertex(sorted[i + 1]) && pack_vertex(sorted[i + 2]);
            for (size_t k = 0; k < 3; ++k) {
                if (packs) {
                    ASSERT_LT(p, packed_groups.start[g + 1]);
                    EXPECT_TRUE(same(unpack_vertex(packed[p++]), sorted[i + k]));
                } else {
                    ASSERT_LT(r, rest.size());
                    EXPECT_TRUE(same(rest[r++], sorted[i + k]));
                }
            }
        }
        EXPECT_EQ(p, packed_groups.start[g + 1]);
        // The plane must match the full list's even where a group lost triangles to the rest, as
        // with the post's top and bottom.
        if (g != size_t(Facing::Other)) {
            EXPECT_EQ(packed_groups.plane[g], groups.plane[g]);
        }
    }
    EXPECT_EQ(r, rest.size());
}

// A list of broken triangles keeps its whole ones as they split, and its last
// vertices in the rest, so nothing shifts.
TEST(PackedVertex, ALeftoverVertexStaysInTheRest) {
    // One whole triangle plus a single vertex: three go to the packed list and one to the rest,
    // four in all.
    const std::vector<ChunkVertex> in = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(1, 1, 0),
                                         vertex(0.1f, 0, 0)};
    PackedMesh mesh;
    std::vector<ChunkVertex> scratch;
    pack_mesh(in, mesh, scratch);
    ASSERT_EQ(mesh.packed.size(), 3u);
    ASSERT_EQ(mesh.rest.size(), 1u);
    const std::vector<PackedVertex>& packed = mesh.packed;
    const std::vector<ChunkVertex>& rest = mesh.rest;
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(same(unpack_vertex(packed[k]), in[k]));
    EXPECT_TRUE(same(rest[0], in[3]));
}

}  // namespace
}  // namespace vellmora
