#include "chunk/chunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <glm/common.hpp>
#include <glm/vec3.hpp>

#include "blocks/blocks.h"
#include "mesh/mesh_fixtures.h"

namespace vellmora {
namespace {

using namespace vellmora::fixtures;

struct MeshScene {
    Atlas atlas = make_atlas();
    Chunk chunk;
    ChunkNeighbours neighbours{};
    std::optional<std::vector<ChunkVertex>> slot;
    MeshScene() { neighbours[0] = &chunk; }
    const std::vector<ChunkVertex>& mesh() {
        build_chunk_mesh(slot, atlas, neighbours);
        EXPECT_TRUE(slot.has_value());
        return *slot;
    }
};

bool inside(const ChunkVertex& v, glm::vec3 lo, glm::vec3 hi) {
    for (int a = 0; a < 3; ++a)
        if (v.position[a] < lo[a] || v.position[a] > hi[a]) return false;
    return true;
}

TEST(BuildChunkMesh, AllAirGivesAnEmptyList) {
    for (bool had_mesh : {false, true}) {
        SCOPED_TRACE(had_mesh ? "slot held an old mesh" : "slot was empty");
        MeshScene s;
        if (had_mesh) s.slot = std::vector<ChunkVertex>(12);
        EXPECT_TRUE(s.mesh().empty());
    }
}

// A rebuild may refill the storage of the previous list; what comes out must be
// exactly what a first build of the new content gives.
TEST(BuildChunkMesh, RebuildReplacesThePreviousList) {
    struct Case {
        const char* name;
        int before;  // cubes in a row along x, none touching
        int after;
    };
    const Case cases[] = {{"shrinks a little", 5, 4},
                          {"shrinks a lot", 8, 1},
                          {"grows", 1, 8},
                          {"empties", 3, 0},
                          {"same size", 2, 2}};
    const auto fill = [](Chunk& chunk, int cubes, BlockId id) {
        chunk.blocks.fill(AIR);
        for (int i = 0; i < cubes; ++i) put(chunk, 2 * i, 4, 4, id);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshScene s;
        fill(s.chunk, c.before, CRATE);
        s.mesh();
        fill(s.chunk, c.after, STONE);
        const std::vector<ChunkVertex> rebuilt = s.mesh();
        MeshScene first;
        fill(first.chunk, c.after, STONE);
        const std::vector<ChunkVertex>& want = first.mesh();
        ASSERT_EQ(rebuilt.size(), want.size());
        EXPECT_TRUE(same_bytes(bytes_of(rebuilt), bytes_of(want)));
    }
}

TEST(BuildChunkMesh, OneCubeStaysInItsCell) {
    struct Case {
        glm::ivec3 at;
    };
    const Case cases[] = {{{0, 0, 0}}, {{5, 2, 7}}, {{15, 15, 15}}, {{0, 9, 15}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y) + "," + std::to_string(c.at.z));
        MeshScene s;
        put(s.chunk, c.at.x, c.at.y, c.at.z, STONE);
        const std::vector<ChunkVertex>& out = s.mesh();
        ASSERT_EQ(out.size(), 36u);
        for (const ChunkVertex& v : out) EXPECT_TRUE(inside(v, glm::vec3(c.at), glm::vec3(c.at) + 1.0f));
        // Exactly the element's own vertices, moved by the block's position.
        const NeighbourInfo open{{}, {1, 1, 1, 1, 1, 1, 1}};
        const std::vector<ChunkVertex> local = emit_element(s.atlas.block_defs[STONE].elements[0], open);
        for (size_t i = 0; i < out.size(); ++i)
            for (int a = 0; a < 3; ++a) EXPECT_EQ(out[i].position[a], local[i].position[a] + c.at[a]);
    }
}

TEST(BuildChunkMesh, TouchingFacesBetweenTwoBlocks) {
    struct Case {
        const char* name;
        BlockId block;
        size_t vertices;
    };
    const Case cases[] = {
        {"opaque, cullable", STONE, 60},
        {"opaque, never culled", CRATE, 72},
        {"glass joins glass", GLASS, 60},
        {"leaves do not connect", LEAVES, 72},
    };
    for (const Case& c : cases) {
        for (Direction d : ALL_DIRECTIONS) {
            SCOPED_TRACE(std::string(c.name) + ", direction " + std::to_string(static_cast<int>(d)));
            MeshScene s;
            const glm::ivec3 b = glm::ivec3(7) + direction_step(d);
            put(s.chunk, 7, 7, 7, c.block);
            put(s.chunk, b.x, b.y, b.z, c.block);
            EXPECT_EQ(s.mesh().size(), c.vertices);
        }
    }
}

TEST(BuildChunkMesh, TransparentNextToOpaque) {
    MeshScene s;
    put(s.chunk, 4, 4, 4, GLASS);
    put(s.chunk, 5, 4, 4, STONE);
    const std::vector<ChunkVertex>& out = s.mesh();
    ASSERT_EQ(out.size(), 66u);  // glass loses its East face, stone keeps its West face
    // Both blocks use the same layers, so tell them apart by where each face sits:
    // at x = 5 an East face is the glass's, a West face the stone's.
    std::array<int, 6> glass{}, stone{};
    for (size_t i = 0; i < out.size(); i += 6) {
        const Direction d = face_of(out[i]);
        const float centre_x = (out[i].position[0] + out[i + 2].position[0]) / 2;
        const bool is_glass = centre_x < 5.0f || (centre_x == 5.0f && d == Direction::East);
        ++(is_glass ? glass : stone)[static_cast<size_t>(d)];
    }
    EXPECT_EQ(glass, (std::array<int, 6>{1, 1, 1, 0, 1, 1}));
    EXPECT_EQ(stone, (std::array<int, 6>{1, 1, 1, 1, 1, 1}));
}

// A cube on each face of the chunk, against an opaque block in the neighbour
// chunk on that side: the face between them is culled only while that chunk is there.
TEST(BuildChunkMesh, HidesFacesAgainstNeighbourChunks) {
    for (Direction d : ALL_DIRECTIONS) {
        for (bool present : {true, false}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(d)) + (present ? " present" : " absent"));
            MeshScene s;
            Chunk other;
            const glm::ivec3 step = direction_step(d);
            const glm::ivec3 edge = glm::ivec3(3) + (glm::ivec3(12) * glm::max(step, glm::ivec3(0))) +
                                    (glm::ivec3(-3) * glm::max(-step, glm::ivec3(0)));
            const glm::ivec3 across = (edge + step) & CHUNK_MASK;
            put(s.chunk, edge.x, edge.y, edge.z, STONE);
            put(other, across.x, across.y, across.z, STONE);
            if (present) s.neighbours[neighbour_slot(d)] = &other;
            const std::vector<ChunkVertex>& out = s.mesh();
            std::array<int, 6> expected{1, 1, 1, 1, 1, 1};
            if (present) expected[static_cast<size_t>(d)] = 0;
            EXPECT_EQ(faces_per_direction(out), expected);
        }
    }
}

TEST(BuildChunkMesh, BarrierIsInvisibleButShowsItsNeighbours) {
    MeshScene s;
    put(s.chunk, 5, 5, 5, BARRIER);
    put(s.chunk, 6, 5, 5, STONE);
    const std::vector<ChunkVertex>& out = s.mesh();
    ASSERT_EQ(out.size(), 36u);
    for (const ChunkVertex& v : out) EXPECT_TRUE(inside(v, {6, 5, 5}, {7, 6, 6}));
    EXPECT_EQ(faces_per_direction(out)[static_cast<size_t>(Direction::West)], 1);
}

TEST(BuildChunkMesh, BlocksComeByXThenYThenZ) {
    MeshScene s;
    // No two of these touch, so each keeps all six faces.
    const glm::ivec3 cells[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 2, 2}, {2, 0, 2}};
    for (const glm::ivec3& c : cells) put(s.chunk, c.x, c.y, c.z, STONE);
    const glm::ivec3 order[] = {{0, 0, 1}, {0, 1, 0}, {0, 2, 2}, {1, 0, 0}, {2, 0, 2}};
    const std::vector<ChunkVertex>& out = s.mesh();
    ASSERT_EQ(out.size(), 36u * 5);
    for (size_t b = 0; b < 5; ++b)
        for (size_t i = 0; i < 36; ++i)
            EXPECT_TRUE(inside(out[b * 36 + i], glm::vec3(order[b]), glm::vec3(order[b]) + 1.0f)) << b;
}

TEST(BuildChunkMesh, ElementsComeInModelOrder) {
    MeshScene s;
    put(s.chunk, 2, 3, 4, PILLAR);
    const std::vector<ChunkVertex>& out = s.mesh();
    // Lower half (Up face at 0.5 culled by nothing: both halves draw all six faces).
    ASSERT_EQ(out.size(), 72u);
    for (size_t i = 0; i < 36; ++i) {
        EXPECT_LT(out[i].tex_index, static_cast<int32_t>(UPPER_LAYER));
        EXPECT_TRUE(inside(out[i], {2, 3, 4}, {3, 3.5f, 5}));
    }
    for (size_t i = 36; i < 72; ++i) {
        EXPECT_GE(out[i].tex_index, static_cast<int32_t>(UPPER_LAYER));
        EXPECT_TRUE(inside(out[i], {2, 3.5f, 4}, {3, 4, 5}));
    }
}

TEST(BuildChunkMesh, LightComesFromTheChunkArrays) {
    MeshScene s;
    put(s.chunk, 8, 8, 8, FLAT);
    s.chunk.light.fill(0);
    put_light(s.chunk, 8, 9, 8, 1);  // only the cell above is open to the sky
    for (const ChunkVertex& v : s.mesh()) EXPECT_EQ(v.light, face_of(v) == Direction::Up ? 1.0f : 0.5f);
}

// The mesher reads its neighbours through its own flat copy of the seven chunks;
// on any mix of blocks, light and present or absent neighbours it must give the
// bytes of neighbour_info and emit_element applied block by block.
TEST(BuildChunkMesh, MatchesEmissionBlockByBlock) {
    struct Case {
        unsigned seed;
        double fill;            // share of non-air cells
        unsigned present_mask;  // which of the six neighbour chunks exist
    };
    const Case cases[] = {{1, 0.05, 0x3F}, {2, 0.5, 0x3F}, {3, 0.95, 0x00}, {4, 0.5, 0x15}, {5, 0.8, 0x2A}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        std::mt19937 rng(c.seed);
        std::bernoulli_distribution solid(c.fill), lit(0.5);
        std::uniform_int_distribution<int> kind(BARRIER, BLOCK_COUNT - 1);
        std::array<Chunk, 7> chunks;
        for (Chunk& chunk : chunks) {
            for (size_t i = 0; i < CHUNK_VOLUME; ++i) {
                chunk.blocks[i] = solid(rng) ? static_cast<BlockId>(kind(rng)) : AIR;
                chunk.light[i] = lit(rng) ? 1 : 0;
            }
        }
        MeshScene s;
        s.chunk = chunks[0];
        for (size_t k = 1; k < 7; ++k)
            if (c.present_mask & (1u << (k - 1))) s.neighbours[k] = &chunks[k];

        std::vector<ChunkVertex> want;
        for (int x = 0; x < 16; ++x)
            for (int y = 0; y < 16; ++y)
                for (int z = 0; z < 16; ++z) {
                    const BlockId id = s.chunk.blocks[chunk_index(x, y, z)];
                    if (id == AIR) continue;
                    const NeighbourInfo info = neighbour_info(s.atlas, s.neighbours, x, y, z);
                    for (const Element& e : s.atlas.block_defs[id].elements) {
                        for (ChunkVertex v : emit_element(e, info)) {
                            v.position[0] += x;
                            v.position[1] += y;
                            v.position[2] += z;
                            want.push_back(v);
                        }
                    }
                }
        const std::vector<ChunkVertex>& got = s.mesh();
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(same_bytes(bytes_of(got), bytes_of(want)));
    }
}

TEST(BuildChunkMeshDeathTest, MissingChunkIsFatal) {
    const Atlas atlas = make_atlas();
    std::optional<std::vector<ChunkVertex>> slot;
    EXPECT_DEATH(build_chunk_mesh(slot, atlas, ChunkNeighbours{}), "");
}

TEST(BuildChunkMeshDeathTest, UnknownBlockIdIsFatal) {
    MeshScene s;
    put(s.chunk, 3, 3, 3, BLOCK_COUNT);
    EXPECT_DEATH(s.mesh(), "not in the Atlas");
    MeshScene edge;
    Chunk above;
    put(edge.chunk, 3, 15, 3, STONE);
    put(above, 3, 0, 3, BLOCK_COUNT);
    edge.neighbours[neighbour_slot(Direction::Up)] = &above;
    EXPECT_DEATH(edge.mesh(), "not in the Atlas");
}

}  // namespace
}  // namespace vellmora
