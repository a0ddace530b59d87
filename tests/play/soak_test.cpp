// Long play on a generated world: thousands of breaks and places with a world
// update every few edits, after which the world's bookkeeping must still be exact:
// one live vertex buffer and one mesh entry per chunk, meshes equal to a fresh
// rebuild, one sound per edit that changed a block, and sky light equal to a
// from-scratch recomputation. Memory is reported and may only grow a little.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "atlas/atlas.h"
#include "chunk/chunk.h"
#include "chunk/update.h"
#include "generator/generator.h"
#include "generator/noise.h"
#include "play_fixtures.h"
#include "targeting/targeting.h"
#include "voxel/voxel.h"
#include "world/world_fixtures.h"

namespace vellmora {
namespace {

using play_test::box_at;
using world_test::top_block;

constexpr int32_t WORLD_W = 16, WORLD_H = 4, WORLD_D = 16;
constexpr int32_t BLOCKS_X = WORLD_W * CHUNK_SIZE, BLOCKS_Y = WORLD_H * CHUNK_SIZE,
                  BLOCKS_Z = WORLD_D * CHUNK_SIZE;
constexpr int FRAMES = 900;
constexpr int EDITS_PER_FRAME = 5;
// Generous: the world and its meshes are allocated before the first reading, so
// anything near this is a leak, not churn.
constexpr int64_t RSS_GROWTH_LIMIT_KB = 64 * 1024;

// AddressSanitizer keeps freed memory in quarantine (256 MB by default), so the
// resident size says nothing about leaks there; its leak checker covers them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool RSS_IS_MEANINGFUL = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool RSS_IS_MEANINGFUL = false;
#else
constexpr bool RSS_IS_MEANINGFUL = true;
#endif
#else
constexpr bool RSS_IS_MEANINGFUL = true;
#endif

// --- Counting seams ---------------------------------------------------------------------

struct BufferCounts {
    int64_t live = 0;
    int64_t created = 0;
};

class CountedBuffer : public VertexBuffer {
public:
    CountedBuffer(BufferCounts& counts, size_t bytes) : bytes(bytes), counts_(counts) { ++counts_.live; }
    ~CountedBuffer() override { --counts_.live; }
    CountedBuffer(const CountedBuffer&) = delete;
    CountedBuffer& operator=(const CountedBuffer&) = delete;

    const size_t bytes;

private:
    BufferCounts& counts_;
};

class CountingBufferFactory : public VertexBufferFactory {
public:
    BufferCounts counts;
    std::unique_ptr<VertexBuffer> create_vertex_buffer(std::string_view,
                                                       std::span<const uint8_t> bytes) override {
        ++counts.created;
        return std::make_unique<CountedBuffer>(counts, bytes.size());
    }
};

struct CountingSound : SoundSink {
    int64_t played = 0;
    glm::vec3 last{};
    void play_block_sound(glm::vec3 position) override {
        ++played;
        last = position;
    }
};

// --- Helpers --------------------------------------------------------------------------------

int64_t resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
}

std::string str(BlockPos p) {
    std::ostringstream text;
    text << "(" << p.x << "," << p.y << "," << p.z << ")";
    return text.str();
}

bool inside_world(BlockPos p) {
    return p.x >= 0 && p.y >= 0 && p.z >= 0 && p.x < BLOCKS_X && p.y < BLOCKS_Y && p.z < BLOCKS_Z;
}

// Sky light recomputed from the blocks alone: a block is lit when it and every
// block above it let light through. Returns the first disagreeing cell.
std::optional<std::string> first_light_mismatch(const VoxelWorld& world, const Atlas& atlas) {
    for (int32_t x = 0; x < BLOCKS_X; ++x) {
        for (int32_t z = 0; z < BLOCKS_Z; ++z) {
            bool open = true;
            for (int32_t y = BLOCKS_Y - 1; y >= 0; --y) {
                const BlockId id = world.get_block(x, y, z);
                open = open && atlas.block(id)->transparent;
                const uint8_t expected = open ? 1 : 0;
                if (world.get_light(x, y, z) != expected) {
                    return "light at " + str({x, y, z}) + " (block " + atlas.block(id)->name.path + ") is " +
                           std::to_string(world.get_light(x, y, z)) + ", expected " +
                           std::to_string(expected);
                }
            }
        }
    }
    return std::nullopt;
}

// Small deterministic draws on top of the generator's own seeded source.
struct Dice {
    SplitMix64 rng;
    int32_t below(int32_t n) { return static_cast<int32_t>(rng.next_u64() % static_cast<uint64_t>(n)); }
    int32_t between(int32_t lo, int32_t hi) { return lo + below(hi - lo + 1); }
    bool chance(int32_t percent) { return below(100) < percent; }
};

// A column coordinate: often on a chunk border (either side, world edges and one
// step beyond them included), otherwise anywhere in the world.
int32_t pick_column_coord(Dice& dice, int32_t extent) {
    if (dice.chance(40)) return CHUNK_SIZE * dice.between(0, extent / CHUNK_SIZE) - dice.below(2);
    return dice.below(extent);
}

struct Edit {
    bool place;
    BlockPos cell;
    BlockId id;  // placed id
};

// --- The soak ------------------------------------------------------------------------------

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ostringstream atlas_out;
        const Status loaded = atlas.load(VM_SOURCE_DIR, atlas_out);
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        ASSERT_EQ(atlas_out.str(), "") << "the shipped content must load cleanly";
        ASSERT_GE(atlas.block_count(), 4u);
    }

    Atlas atlas;
};

TEST_F(SoakTest, ThousandsOfEditsKeepMeshesBuffersSoundsAndLightExact) {
    VoxelWorld world(WORLD_W, WORLD_H, WORLD_D);
    WorldMeshes meshes(world, atlas);
    SplitMix64 terrain_seeds(0x5EED'50A4'0001ULL);
    const Status generated = generate_terrain(world, atlas, terrain_seeds);
    ASSERT_TRUE(generated.ok()) << generated.error().message;
    // Generation leaves the canonical light; the edits below must preserve it.
    if (auto mismatch = first_light_mismatch(world, atlas)) FAIL() << "after generation: " << *mismatch;

    CountingBufferFactory buffers;
    CountingSound sound;
    const size_t chunk_count = static_cast<size_t>(WORLD_W) * WORLD_H * WORLD_D;
    ASSERT_TRUE(update(world, meshes, buffers, atlas));
    ASSERT_EQ(buffers.counts.live, static_cast<int64_t>(chunk_count));
    const int64_t rss_before = resident_kb();

    // The player stands on the surface of a column that the edits visit often;
    // its box covers the two cells above the surface block.
    const int32_t player_x = 128, player_z = 128;
    const int32_t player_floor = top_block(world, player_x, player_z);
    ASSERT_GE(player_floor, 0);
    const BoundingBox player = box_at({player_x + 0.5f, player_floor + 1.0f, player_z + 0.5f});
    const std::set<std::tuple<int32_t, int32_t, int32_t>> player_cells = {
        {player_x, player_floor + 1, player_z}, {player_x, player_floor + 2, player_z}};

    Dice dice{SplitMix64(0xC0FFEE)};
    int64_t successful_edits = 0, refused_edits = 0;
    for (int frame = 0; frame < FRAMES; ++frame) {
        // Edits of one frame cluster around one column so that several often land
        // in the same column and are re-lit together by one update.
        int32_t fx = pick_column_coord(dice, BLOCKS_X), fz = pick_column_coord(dice, BLOCKS_Z);
        if (frame % 8 == 0) fx = player_x, fz = player_z;
        const int32_t focus_surface =
            top_block(world, std::clamp(fx, 0, BLOCKS_X - 1), std::clamp(fz, 0, BLOCKS_Z - 1));

        bool frame_changed = false;
        for (int e = 0; e < EDITS_PER_FRAME; ++e) {
            Edit edit{
                dice.chance(50),
                {},
                static_cast<BlockId>(dice.between(BARRIER, static_cast<int32_t>(atlas.block_count()) - 1))};
            const int32_t roll = dice.below(100);
            if (roll < 75) {
                edit.cell = {fx + dice.between(-2, 2), focus_surface + dice.between(-4, 3),
                             fz + dice.between(-2, 2)};
            } else if (roll < 90) {
                edit.cell = {fx + dice.between(-1, 1), dice.below(BLOCKS_Y), fz + dice.between(-1, 1)};
            } else {
                // The world's faces and just beyond them.
                const int32_t special_y[] = {-1, 0, 1, 15, 16, 31, 32, 47, 48, BLOCKS_Y - 1, BLOCKS_Y};
                edit.cell = {fx, special_y[dice.below(std::size(special_y))], fz};
            }
            if (frame % 8 == 0 && e == 0) {
                // Into the player: always refused, so these cells stay air.
                edit.place = true;
                edit.cell = {player_x, player_floor + 1 + (frame / 8) % 2, player_z};
            }
            const BlockPos c = edit.cell;
            const BlockId before = world.get_block(c.x, c.y, c.z);
            const int64_t sounds_before = sound.played;
            if (edit.place) {
                place_block(world, c.x, c.y, c.z, edit.id, player, sound);
            } else {
                break_block(world, c.x, c.y, c.z, atlas, sound);
            }
            const BlockId after = world.get_block(c.x, c.y, c.z);
            const std::string what = std::string(edit.place ? "place " : "break ") + str(c) + " in frame " +
                                     std::to_string(frame) + ": ";

            if (after == before) {
                ++refused_edits;
                ASSERT_EQ(sound.played, sounds_before) << what << "a refused edit played a sound";
                continue;
            }
            ++successful_edits;
            frame_changed = true;
            ASSERT_TRUE(inside_world(c)) << what << "changed a block outside the world";
            ASSERT_EQ(sound.played, sounds_before + 1) << what << "one edit, one sound";
            ASSERT_EQ(sound.last, glm::vec3(c.x, c.y, c.z) + glm::vec3(0.5f))
                << what << "sound not at the centre";
            if (edit.place) {
                ASSERT_EQ(before, AIR) << what << "placed over a block";
                ASSERT_EQ(after, edit.id) << what;
                ASSERT_FALSE(player_cells.contains({c.x, c.y, c.z})) << what << "placed inside the player";
            } else {
                ASSERT_EQ(after, AIR) << what;
                ASSERT_FALSE(atlas.block(before)->unbreakable) << what << "broke an unbreakable block";
            }
        }

        ASSERT_EQ(update(world, meshes, buffers, atlas), frame_changed) << "frame " << frame;
        ASSERT_TRUE(world.changed_blocks.empty()) << "frame " << frame;
        ASSERT_TRUE(world.dirty_chunks.empty()) << "frame " << frame;
        ASSERT_EQ(meshes.meshes.size(), chunk_count) << "frame " << frame;
        ASSERT_EQ(buffers.counts.live, static_cast<int64_t>(chunk_count)) << "frame " << frame;
    }
    const int64_t rss_after = resident_kb();

    // Both outcomes were exercised, and the meshes were rebuilt many times over.
    EXPECT_GT(successful_edits, FRAMES);
    EXPECT_GT(refused_edits, FRAMES / 2);
    EXPECT_GT(buffers.counts.created, static_cast<int64_t>(2 * chunk_count));
    EXPECT_EQ(sound.played, successful_edits);

    for (const auto& [x, y, z] : player_cells)
        EXPECT_EQ(world.get_block(x, y, z), AIR) << "player cell " << y;

    // One entry per chunk, every chunk exactly once, each matching its CPU mesh.
    EXPECT_EQ(buffers.counts.live, static_cast<int64_t>(chunk_count));
    ASSERT_EQ(meshes.meshes.size(), chunk_count);
    std::set<std::tuple<int32_t, int32_t, int32_t>> seen;
    for (const ChunkMesh& mesh : meshes.meshes) {
        const ChunkPos p{static_cast<int32_t>(mesh.position[0]) / CHUNK_SIZE,
                         static_cast<int32_t>(mesh.position[1]) / CHUNK_SIZE,
                         static_cast<int32_t>(mesh.position[2]) / CHUNK_SIZE};
        const std::string where = "mesh at (" + std::to_string(mesh.position[0]) + "," +
                                  std::to_string(mesh.position[1]) + "," + std::to_string(mesh.position[2]) +
                                  ")";
        ASSERT_TRUE(world.has_chunk(p)) << where;
        ASSERT_EQ(mesh.position[0], static_cast<float>(p.x * CHUNK_SIZE)) << where;
        ASSERT_EQ(mesh.position[1], static_cast<float>(p.y * CHUNK_SIZE)) << where;
        ASSERT_EQ(mesh.position[2], static_cast<float>(p.z * CHUNK_SIZE)) << where;
        EXPECT_EQ(mesh.position[3], 0.0f) << where;
        EXPECT_TRUE(seen.insert({p.x, p.y, p.z}).second) << where << " listed twice";

        const auto& vertices = meshes.chunk_vertices(world, p);
        ASSERT_TRUE(vertices.has_value()) << where;
        EXPECT_EQ(mesh.vertex_count, vertices->size()) << where;
        const auto* buffer = dynamic_cast<const CountedBuffer*>(mesh.vertex_buffer.get());
        ASSERT_NE(buffer, nullptr) << where;
        EXPECT_EQ(buffer->bytes, vertices->size() * sizeof(ChunkVertex)) << where;

        // A missed dirty mark (a border neighbour, a light walk into the chunk
        // below) leaves a stale mesh that differs from a rebuild now.
        std::optional<std::vector<ChunkVertex>> fresh;
        build_chunk_mesh(fresh, atlas, world.neighbours(p));
        ASSERT_TRUE(fresh.has_value());
        const bool same = fresh->size() == vertices->size() &&
                          (fresh->empty() || std::memcmp(fresh->data(), vertices->data(),
                                                         fresh->size() * sizeof(ChunkVertex)) == 0);
        EXPECT_TRUE(same) << where << " is stale: " << vertices->size() << " vertices kept, " << fresh->size()
                          << " after a rebuild";
    }
    EXPECT_EQ(seen.size(), chunk_count);

    // Light only walks straight down from each changed block, yet whatever order
    // the changed blocks of a frame are taken in, every column ends as if lit from
    // scratch: a walk stops only at an opaque block, which is itself in the changed
    // set when it was placed this frame, so no column keeps a stale value.
    if (auto mismatch = first_light_mismatch(world, atlas)) ADD_FAILURE() << "after the edits: " << *mismatch;

    std::cout << "[soak] " << successful_edits << " edits applied, " << refused_edits << " refused, "
              << buffers.counts.created << " vertex buffers created; VmRSS " << rss_before << " kB before, "
              << rss_after << " kB after\n";
    RecordProperty("rss_before_kb", std::to_string(rss_before));
    RecordProperty("rss_after_kb", std::to_string(rss_after));
    ASSERT_GT(rss_before, 0) << "VmRSS not readable";
    if (RSS_IS_MEANINGFUL) {
        EXPECT_LT(rss_after - rss_before, RSS_GROWTH_LIMIT_KB) << "memory grew over the run";
    }
}

}  // namespace
}  // namespace vellmora
