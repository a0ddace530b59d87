#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "chunk/update.h"
#include "mesh/mesh_fixtures.h"
#include "voxel/voxel.h"

namespace vellmora {
namespace {

using namespace vellmora::fixtures;

// Records every buffer it makes and counts the ones still alive.
class FakeBuffers : public VertexBufferFactory {
public:
    struct Made {
        std::string label;
        std::vector<uint8_t> bytes;
    };
    class Buffer : public VertexBuffer {
    public:
        Buffer(int* live, size_t serial) : live_(live), serial(serial) { ++*live_; }
        ~Buffer() override { --*live_; }
        int* live_;
        size_t serial;  // index into `made`
    };

    std::unique_ptr<VertexBuffer> create_vertex_buffer(std::string_view label,
                                                       std::span<const uint8_t> bytes) override {
        made.push_back({std::string(label), std::vector<uint8_t>(bytes.begin(), bytes.end())});
        return std::make_unique<Buffer>(&live, made.size() - 1);
    }

    std::vector<Made> made;
    int live = 0;
};

size_t serial_of(const ChunkMesh& mesh) {
    return dynamic_cast<const FakeBuffers::Buffer&>(*mesh.vertex_buffer).serial;
}

std::array<float, 4> origin_of(ChunkPos p) {
    return {16.0f * p.x, 16.0f * p.y, 16.0f * p.z, 0.0f};
}

// What the mesh list looks like: (position, buffer serial) per entry, in order.
std::vector<std::pair<std::array<float, 4>, size_t>> snapshot(const WorldMeshes& meshes) {
    std::vector<std::pair<std::array<float, 4>, size_t>> out;
    for (const ChunkMesh& m : meshes.meshes) out.push_back({m.position, serial_of(m)});
    return out;
}

TEST(WorldUpdate, FirstUpdateMeshesEveryChunkOnce) {
    const Atlas atlas = make_atlas();
    VoxelWorld world(3, 2, 2);
    WorldMeshes meshes(world, atlas);
    EXPECT_TRUE(meshes.meshes.empty());
    EXPECT_FALSE(meshes.chunk_vertices(world, {2, 1, 1}).has_value());
    for (int x = 0; x < 48; ++x)
        for (int z = 0; z < 32; ++z) world.set_block(x, 0, z, STONE);  // a floor in the bottom chunks only
    world.clear_changed();
    FakeBuffers buffers;
    EXPECT_TRUE(update(world, meshes, buffers, atlas));
    EXPECT_TRUE(world.dirty_chunks.empty());
    ASSERT_EQ(meshes.meshes.size(), 12u);
    EXPECT_EQ(buffers.live, 12);
    std::vector<std::array<float, 4>> seen;
    for (const ChunkMesh& m : meshes.meshes) {
        seen.push_back(m.position);
        const ChunkPos p{static_cast<int32_t>(m.position[0]) / 16, static_cast<int32_t>(m.position[1]) / 16,
                         static_cast<int32_t>(m.position[2]) / 16};
        ASSERT_TRUE(world.has_chunk(p));
        EXPECT_EQ(m.position, origin_of(p));
        const auto& vertices = meshes.chunk_vertices(world, p);
        ASSERT_TRUE(vertices.has_value());
        EXPECT_EQ(m.vertex_count, vertices->size());
        // Bottom chunks show the floor; the upper ones are all air and still get an entry.
        EXPECT_EQ(m.vertex_count == 0, p.y == 1);
        const FakeBuffers::Made& made = buffers.made[serial_of(m)];
        EXPECT_EQ(made.label, "\"Chunk\" Vertex Buffer");
        EXPECT_TRUE(same_bytes(made.bytes, bytes_of(*vertices)));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a chunk has two entries";
}

TEST(WorldUpdate, WithoutEditsNothingIsTouched) {
    const Atlas atlas = make_atlas();
    VoxelWorld world(2, 2, 2);
    WorldMeshes meshes(world, atlas);
    world.set_block(3, 3, 3, STONE);
    FakeBuffers buffers;
    ASSERT_TRUE(update(world, meshes, buffers, atlas));
    const auto before = snapshot(meshes);
    const size_t made = buffers.made.size();
    EXPECT_FALSE(update(world, meshes, buffers, atlas));
    EXPECT_EQ(snapshot(meshes), before);
    EXPECT_EQ(buffers.made.size(), made);
}

TEST(WorldUpdate, RemeshedChunksMoveToTheEnd) {
    struct Case {
        const char* name;
        std::vector<ChunkPos> dirty;
    };
    const Case cases[] = {
        {"one chunk", {{3, 1, 7}}},
        {"the first entry", {{0, 0, 0}}},
        {"the last entry", {{3, 1, 7}, {3, 1, 6}}},
        {"several, with one outside", {{0, 0, 0}, {3, 1, 7}, {2, 0, 5}, {9, 0, 0}, {1, 1, 1}}},
    };
    const Atlas atlas = make_atlas();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoxelWorld world(4, 2, 8);
        WorldMeshes meshes(world, atlas);
        FakeBuffers buffers;
        ASSERT_TRUE(update(world, meshes, buffers, atlas));
        const auto before = snapshot(meshes);
        for (const ChunkPos& p : c.dirty) world.dirty_chunks.insert(p);
        EXPECT_TRUE(update(world, meshes, buffers, atlas));
        const auto after = snapshot(meshes);
        ASSERT_EQ(after.size(), 64u);
        EXPECT_EQ(buffers.live, 64);

        std::vector<std::array<float, 4>> moved;
        for (const ChunkPos& p : c.dirty)
            if (world.has_chunk(p)) moved.push_back(origin_of(p));
        // Untouched entries keep their buffers and their order...
        std::vector<std::pair<std::array<float, 4>, size_t>> kept;
        for (const auto& entry : before)
            if (std::find(moved.begin(), moved.end(), entry.first) == moved.end()) kept.push_back(entry);
        ASSERT_EQ(kept.size(), 64 - moved.size());
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), after.begin()));
        // ...and the re-meshed ones follow, each with a new buffer.
        std::vector<std::array<float, 4>> tail;
        for (size_t i = kept.size(); i < after.size(); ++i) {
            tail.push_back(after[i].first);
            EXPECT_GE(after[i].second, 64u);
        }
        std::sort(moved.begin(), moved.end());
        std::sort(tail.begin(), tail.end());
        EXPECT_EQ(tail, moved);
        EXPECT_EQ(buffers.made.size(), 64 + moved.size());
    }
}

TEST(WorldUpdate, RemeshedChunkEntryCarriesItsOrigin) {
    const Atlas atlas = make_atlas();
    VoxelWorld world(4, 2, 8);
    WorldMeshes meshes(world, atlas);
    world.set_block(56, 23, 120, STONE);  // stops the shading walk of the edit below
    world.clear_changed();
    FakeBuffers buffers;
    ASSERT_TRUE(update(world, meshes, buffers, atlas));
    world.set_block(56, 24, 120, STONE);  // inside chunk (3, 1, 7), away from its borders
    EXPECT_TRUE(update(world, meshes, buffers, atlas));
    const ChunkMesh& last = meshes.meshes.back();
    EXPECT_EQ(last.position, (std::array<float, 4>{48, 16, 112, 0}));
    EXPECT_EQ(last.vertex_count, 60u);  // two stacked cubes
    EXPECT_EQ(buffers.made.back().bytes.size(), 60u * sizeof(ChunkVertex));
    EXPECT_EQ(buffers.made.size(), 65u);
}

// Each entry's box is the tightest one around its vertices in world units: the
// chunk pass skips a chunk when this box is out of view.
TEST(WorldUpdate, EachMeshCarriesTheBoxAroundItsVertices) {
    const Atlas atlas = make_atlas();
    VoxelWorld world(3, 2, 2);
    WorldMeshes meshes(world, atlas);
    struct Case {
        const char* name;
        BlockPos lo, hi;  // a filled block of cells
    };
    const Case cases[] = {
        {"one block inside chunk (1, 1, 0)", {21, 18, 4}, {21, 18, 4}},
        {"a slab across chunks (0..2, 0, 0..1)", {3, 2, 5}, {40, 3, 30}},
    };
    for (const Case& c : cases)
        for (int x = c.lo.x; x <= c.hi.x; ++x)
            for (int y = c.lo.y; y <= c.hi.y; ++y)
                for (int z = c.lo.z; z <= c.hi.z; ++z) world.set_block(x, y, z, STONE);
    world.clear_changed();
    FakeBuffers buffers;
    ASSERT_TRUE(update(world, meshes, buffers, atlas));
    for (const ChunkMesh& m : meshes.meshes) {
        const ChunkPos p{static_cast<int32_t>(m.position[0]) / 16, static_cast<int32_t>(m.position[1]) / 16,
                         static_cast<int32_t>(m.position[2]) / 16};
        const std::vector<ChunkVertex>& vertices = *meshes.chunk_vertices(world, p);
        if (vertices.empty()) continue;  // drawn nowhere, its box does not matter
        std::array<float, 3> lo = {1e9f, 1e9f, 1e9f}, hi = {-1e9f, -1e9f, -1e9f};
        for (const ChunkVertex& v : vertices)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], v.position[a] + m.position[a]);
                hi[a] = std::max(hi[a], v.position[a] + m.position[a]);
            }
        EXPECT_EQ(m.lo, lo) << p.x << "," << p.y << "," << p.z;
        EXPECT_EQ(m.hi, hi) << p.x << "," << p.y << "," << p.z;
    }
    // The lone block: its cube's corners, in world units.
    const auto lone = std::find_if(meshes.meshes.begin(), meshes.meshes.end(), [](const ChunkMesh& m) {
        return m.position == std::array<float, 4>{16, 16, 0, 0};
    });
    ASSERT_NE(lone, meshes.meshes.end());
    EXPECT_EQ(lone->lo, (std::array<float, 3>{21, 18, 4}));
    EXPECT_EQ(lone->hi, (std::array<float, 3>{22, 19, 5}));
}

// Meshing ahead (start-up does it while the GPU is set up) leaves the next update
// with exactly the result it would have reached alone: the same entries in the
// same order, the same bytes uploaded, the same lists, the same light; a chunk
// edited in between shows the edit.
TEST(WorldUpdate, MeshingAheadChangesNothingTheUpdateMakes) {
    const Atlas atlas = make_atlas();
    struct Case {
        const char* name;
        bool edit_between;  // a block set after meshing ahead, before the update
    };
    for (const Case& c : {Case{"straight on", false}, Case{"with an edit in between", true}}) {
        SCOPED_TRACE(c.name);
        auto build = [&](VoxelWorld& world) {
            for (int x = 0; x < 48; ++x)
                for (int z = 0; z < 32; ++z) world.set_block(x, 3 + (x * z) % 5, z, STONE);
            world.set_block(20, 30, 20, STONE);    // its shade is settled by the first re-lighting
            world.dirty_chunks.insert({7, 0, 0});  // outside the world: skipped, still a change
        };
        auto edit = [&](VoxelWorld& world) {
            if (c.edit_between) world.set_block(20, 12, 20, STONE);
        };
        VoxelWorld plain(3, 2, 2), ahead(3, 2, 2);
        WorldMeshes plain_meshes(plain, atlas), ahead_meshes(ahead, atlas);
        FakeBuffers plain_buffers, ahead_buffers;
        build(plain);
        build(ahead);
        edit(plain);
        ASSERT_TRUE(update(plain, plain_meshes, plain_buffers, atlas));

        mesh_ahead(ahead, ahead_meshes, atlas);
        EXPECT_TRUE(ahead.dirty_chunks.empty());
        EXPECT_TRUE(ahead_buffers.made.empty());  // nothing uploaded yet
        edit(ahead);
        ASSERT_TRUE(update(ahead, ahead_meshes, ahead_buffers, atlas));

        ASSERT_EQ(ahead_meshes.meshes.size(), plain_meshes.meshes.size());
        for (size_t i = 0; i < plain_meshes.meshes.size(); ++i) {
            const ChunkMesh& a = ahead_meshes.meshes[i];
            const ChunkMesh& b = plain_meshes.meshes[i];
            const ChunkPos p{int32_t(b.position[0]) / 16, int32_t(b.position[1]) / 16,
                             int32_t(b.position[2]) / 16};
            if (!c.edit_between) {
                EXPECT_EQ(a.position, b.position) << "entry " << i;
            }
            const auto& mine = *ahead_meshes.chunk_vertices(ahead, p);
            const auto& theirs = *plain_meshes.chunk_vertices(plain, p);
            EXPECT_TRUE(same_bytes(bytes_of(mine), bytes_of(theirs))) << p.x << "," << p.y << "," << p.z;
        }
        for (size_t i = 0; i < ahead_buffers.made.size() && !c.edit_between; ++i)
            EXPECT_TRUE(same_bytes(ahead_buffers.made[i].bytes, plain_buffers.made[i].bytes))
                << "upload " << i;
        for (int32_t y = 0; y < 32; ++y)
            EXPECT_EQ(ahead.get_light(20, y, 20), plain.get_light(20, y, 20)) << y;
        EXPECT_FALSE(update(ahead, ahead_meshes, ahead_buffers, atlas));
    }
}

// Lists let go after their upload: the uploads are the same bytes as with kept
// lists, first and after an edit, meshing ahead or not, and no list stays behind.
TEST(WorldUpdate, ListsLetGoUploadTheSameBytes) {
    const Atlas atlas = make_atlas();
    for (bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "meshed ahead" : "meshed in the update");
        VoxelWorld kept(3, 2, 2), gone(3, 2, 2);
        WorldMeshes kept_meshes(kept, atlas), gone_meshes(gone, atlas);
        gone_meshes.keep_lists = false;
        FakeBuffers kept_buffers, gone_buffers;
        for (VoxelWorld* world : {&kept, &gone})
            for (int x = 0; x < 48; ++x)
                for (int z = 0; z < 32; ++z) world->set_block(x, 3 + (x * z) % 7, z, STONE);
        if (ahead) mesh_ahead(gone, gone_meshes, atlas);
        ASSERT_TRUE(update(kept, kept_meshes, kept_buffers, atlas));
        ASSERT_TRUE(update(gone, gone_meshes, gone_buffers, atlas));
        for (VoxelWorld* world : {&kept, &gone}) world->set_block(17, 12, 3, GLASS);
        ASSERT_TRUE(update(kept, kept_meshes, kept_buffers, atlas));
        ASSERT_TRUE(update(gone, gone_meshes, gone_buffers, atlas));

        ASSERT_EQ(gone_buffers.made.size(), kept_buffers.made.size());
        for (size_t i = 0; i < kept_buffers.made.size(); ++i)
            EXPECT_TRUE(same_bytes(gone_buffers.made[i].bytes, kept_buffers.made[i].bytes)) << "upload " << i;
        for (int32_t z = 0; z < 2; ++z)
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 0; x < 3; ++x) {
                    EXPECT_FALSE(gone_meshes.chunk_vertices(gone, {x, y, z}).has_value());
                    EXPECT_TRUE(kept_meshes.chunk_vertices(kept, {x, y, z}).has_value());
                }
    }
}

TEST(WorldUpdate, DirtyPositionOutsideTheWorldStillCounts) {
    const std::vector<ChunkPos> outside = {{-1, 0, 0}, {2, 0, 0}, {0, -1, 0}, {0, 0, 2}, {100, 100, 100}};
    const Atlas atlas = make_atlas();
    for (const ChunkPos& p : outside) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z));
        VoxelWorld world(2, 1, 2);
        WorldMeshes meshes(world, atlas);
        FakeBuffers buffers;
        ASSERT_TRUE(update(world, meshes, buffers, atlas));
        const auto before = snapshot(meshes);
        world.dirty_chunks.insert(p);
        EXPECT_TRUE(update(world, meshes, buffers, atlas));
        EXPECT_EQ(snapshot(meshes), before);
        EXPECT_EQ(buffers.made.size(), 4u);
        EXPECT_FALSE(update(world, meshes, buffers, atlas));
    }
}

// Sky light of one column, bottom first, as '0' / '1'; cells above the strings
// given are air with light 1.
TEST(WorldUpdate, RelightsTheColumnBelowAnEdit) {
    struct Case {
        const char* name;
        std::string blocks;  // bottom first: 'S' stone, 'G' glass, '.' air
        std::string light;   // same length
        int edit_y;
        BlockId edit;
        std::string expected;  // light after the update; higher cells must read 1
    };
    const Case cases[] = {
        {"break under a lit cell lights down to the first opaque block", "SS..SS...S", "0000000000", 9, AIR,
         "0000001111"},
        {"break under a shaded cell changes nothing", "SSSSSS...S...S", "00000000000000", 9, AIR,
         "00000000000000"},
        {"opaque placed high shades the air below it", "SSSS", "0000", 30, STONE, std::string(31, '0')},
        {"opaque placed on the floor shades only itself", "", "", 0, STONE, "0"},
        {"transparent under an opaque roof changes nothing", "SSSS......S", "00000000000", 6, GLASS,
         "00000000000"},
        {"opaque placed into a shaded cell changes nothing", "SSSS......S", "00000000000", 6, STONE,
         "00000000000"},
        {"opaque turned into glass passes light down", "SSSSSS...S", "0000000000", 9, GLASS, "0000001111"},
        {"glass under glass keeps the light going", "SS.", "001", 2, GLASS, "001"},
        {"the walk ends after the bottom cell", "..........S", "00000000000", 10, AIR, "11111111111"},
        {"the top layer is open to the sky", "SSSS" + std::string(59, '.') + "S", std::string(64, '0'), 63,
         AIR, "0000" + std::string(60, '1')},
    };
    const Atlas atlas = make_atlas();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoxelWorld world(1, 4, 1);
        WorldMeshes meshes(world, atlas);
        const auto put_column = [&](int x, int z) {
            for (int y = 0; y < static_cast<int>(c.blocks.size()); ++y) {
                const char b = c.blocks[y];
                world.set_block(x, y, z, b == 'S' ? BlockId{STONE} : b == 'G' ? BlockId{GLASS} : AIR);
                world.set_light(x, y, z, static_cast<uint8_t>(c.light[y] - '0'));
            }
        };
        put_column(5, 5);
        put_column(6, 5);  // a twin column that the edit must not touch
        world.clear_changed();
        FakeBuffers buffers;
        ASSERT_TRUE(update(world, meshes, buffers, atlas));

        world.set_block(5, c.edit_y, 5, c.edit);
        EXPECT_TRUE(update(world, meshes, buffers, atlas));
        EXPECT_TRUE(world.changed_blocks.empty());
        std::string got, twin;
        for (int y = 0; y < 64; ++y) {
            got += static_cast<char>('0' + world.get_light(5, y, 5));
            twin += static_cast<char>('0' + world.get_light(6, y, 5));
        }
        std::string want = c.expected + std::string(64 - c.expected.size(), '1');
        std::string twin_want = c.light + std::string(64 - c.light.size(), '1');
        EXPECT_EQ(got, want);
        EXPECT_EQ(twin, twin_want);
    }
}

// Light set during the re-lighting marks its chunks, so the same update draws it.
TEST(WorldUpdate, NewLightIsMeshedInTheSameUpdate) {
    const Atlas atlas = make_atlas();
    VoxelWorld world(1, 4, 1);
    WorldMeshes meshes(world, atlas);
    // Stone at y = 0..3, a roof at y = 40, shaded between.
    for (int y = 0; y < 4; ++y) world.set_block(5, y, 5, STONE);
    world.set_block(5, 40, 5, STONE);
    for (int y = 0; y <= 40; ++y) world.set_light(5, y, 5, 0);
    world.clear_changed();
    FakeBuffers buffers;
    ASSERT_TRUE(update(world, meshes, buffers, atlas));
    const auto up_light = [&] {
        for (const ChunkVertex& v : *meshes.chunk_vertices(world, {0, 0, 0}))
            if (face_of(v) == Direction::Up && v.position[1] == 4.0f) return v.light;
        return -1.0f;
    };
    ASSERT_EQ(up_light(), 0.5f);

    world.set_block(5, 40, 5, AIR);  // the walk reaches chunk y = 0 from chunk y = 2
    const size_t made = buffers.made.size();
    EXPECT_TRUE(update(world, meshes, buffers, atlas));
    EXPECT_EQ(up_light(), 1.0f);
    // Chunks 0, 1 and 2 were re-meshed (the roof sat inside chunk 2, the walk lit 1 and 0).
    EXPECT_EQ(buffers.made.size() - made, 3u);
    EXPECT_EQ(buffers.live, 4);
}

TEST(WorldUpdateDeathTest, UnknownBlockIdIsFatal) {
    const Atlas atlas = make_atlas();
    VoxelWorld world(1, 1, 1);
    WorldMeshes meshes(world, atlas);
    world.set_block(1, 1, 1, BLOCK_COUNT);
    FakeBuffers buffers;
    EXPECT_DEATH(update(world, meshes, buffers, atlas), "not in the Atlas");
}

TEST(WorldUpdateDeathTest, MeshesMadeWithAnotherAtlasAreFatal) {
    const Atlas atlas = make_atlas();
    Atlas shorter = make_atlas();
    shorter.block_defs.pop_back();
    VoxelWorld world(1, 1, 1);
    WorldMeshes meshes(world, shorter);  // its table lacks the last type
    world.set_block(1, 1, 1, TILTED);
    FakeBuffers buffers;
    EXPECT_DEATH(update(world, meshes, buffers, atlas), "another Atlas");
}

}  // namespace
}  // namespace vellmora

namespace vellmora {
namespace {

// Packing ahead (the game does it on the world build's threads) uploads each
// chunk as the GPU copy would pack its list: the same vertices, the same entry,
// box and links; a chunk edited in between is meshed afresh in the update. No
// list or packed copy stays behind.
TEST(WorldUpdate, PackingAheadUploadsWhatPackingTheListGives) {
    const Atlas atlas = make_atlas();
    for (bool edit_between : {false, true}) {
        SCOPED_TRACE(edit_between ? "with an edit in between" : "straight on");
        VoxelWorld plain(3, 2, 2), packed(3, 2, 2);
        WorldMeshes plain_meshes(plain, atlas), packed_meshes(packed, atlas);
        packed_meshes.pack_ahead = true;
        packed_meshes.keep_lists = false;
        FakeBuffers plain_buffers, packed_buffers;
        for (VoxelWorld* world : {&plain, &packed}) {
            for (int x = 0; x < 48; ++x)
                for (int z = 0; z < 32; ++z) world->set_block(x, 3 + (x * z) % 7, z, STONE);
            world->set_block(9, 20, 9, TILTED);  // slanted faces, which do not pack
        }
        mesh_ahead(packed, packed_meshes, atlas);
        EXPECT_FALSE(packed_meshes.chunk_vertices(packed, {0, 0, 0}).has_value()) << "let go once packed";
        for (VoxelWorld* world : {&plain, &packed})
            if (edit_between) world->set_block(17, 12, 3, GLASS);
        ASSERT_TRUE(update(plain, plain_meshes, plain_buffers, atlas));
        ASSERT_TRUE(update(packed, packed_meshes, packed_buffers, atlas));

        ASSERT_EQ(packed_meshes.meshes.size(), plain_meshes.meshes.size());
        size_t afresh = 0;
        for (const ChunkMesh& a : packed_meshes.meshes) {
            const auto same_place = [&](const ChunkMesh& m) { return m.position == a.position; };
            const auto b = std::find_if(plain_meshes.meshes.begin(), plain_meshes.meshes.end(), same_place);
            ASSERT_NE(b, plain_meshes.meshes.end());
            const ChunkPos p{int32_t(a.position[0]) / 16, int32_t(a.position[1]) / 16,
                             int32_t(a.position[2]) / 16};
            SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z));
            EXPECT_EQ(a.vertex_count, b->vertex_count);
            EXPECT_EQ(a.lo, b->lo);
            EXPECT_EQ(a.hi, b->hi);
            EXPECT_EQ(a.face_links, b->face_links);
            const std::vector<uint8_t>& list = plain_buffers.made[serial_of(*b)].bytes;
            const std::vector<uint8_t>& uploaded = packed_buffers.made[serial_of(a)].bytes;
            if (same_bytes(uploaded, list)) {
                ++afresh;  // the edited chunk, meshed in the update
                continue;
            }
            // The fake factory does not pack: it gets the packed vertices back as
            // they unpack, then the rest.
            PackedMesh expected;
            std::vector<ChunkVertex> sorted;
            pack_mesh({reinterpret_cast<const ChunkVertex*>(list.data()), list.size() / sizeof(ChunkVertex)},
                      expected, sorted);
            std::vector<ChunkVertex> unpacked;
            for (const PackedVertex& v : expected.packed) unpacked.push_back(unpack_vertex(v));
            unpacked.insert(unpacked.end(), expected.rest.begin(), expected.rest.end());
            EXPECT_TRUE(same_bytes(uploaded, bytes_of(unpacked)));
            EXPECT_FALSE(packed_meshes.packed_ahead(packed, p).has_value());
            EXPECT_FALSE(packed_meshes.chunk_vertices(packed, p).has_value());
        }
        // Only chunks with no vertices, or the edited one, upload the very list.
        size_t empty = 0;
        for (const ChunkMesh& m : plain_meshes.meshes) empty += m.vertex_count == 0;
        EXPECT_EQ(afresh, empty + (edit_between ? 1 : 0));
    }
}

}  // namespace
}  // namespace vellmora
