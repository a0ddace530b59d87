// The voxel world: a fixed box of chunks of block ids and sky light, with the
// bookkeeping of what must be re-lit and re-meshed, the uploaded chunk meshes,
// the ray cast, the two block edits and the player's box sweep.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "atlas/atlas.h"
#include "common/direction.h"
#include "common/vertex.h"

namespace vellmora {

inline constexpr int32_t CHUNK_SIZE = 16;
inline constexpr size_t CHUNK_VOLUME = CHUNK_SIZE * CHUNK_SIZE * CHUNK_SIZE;

struct ChunkPos {
    int32_t x, y, z;
    bool operator==(const ChunkPos&) const = default;
};

struct BlockPos {
    int32_t x, y, z;
    bool operator==(const BlockPos&) const = default;
};

// Floor division by 16 (-1 -> -1, -16 -> -1, -17 -> -2) and the 0..15 remainder.
constexpr int32_t chunk_coord(int32_t v) {
    return v >> 4;
}
constexpr int32_t local_coord(int32_t v) {
    return v & 15;
}
constexpr ChunkPos chunk_of(int32_t x, int32_t y, int32_t z) {
    return {chunk_coord(x), chunk_coord(y), chunk_coord(z)};
}
// x varies fastest, then y, then z.
constexpr size_t chunk_index(int32_t lx, int32_t ly, int32_t lz) {
    return static_cast<size_t>(lz) * 256 + static_cast<size_t>(ly) * 16 + static_cast<size_t>(lx);
}

struct Chunk {
    std::array<BlockId, CHUNK_VOLUME> blocks;  // all air when new
    std::array<uint8_t, CHUNK_VOLUME> light;   // 1 = open to the sky, 0 = shaded; all 1 when new
    Chunk() {
        blocks.fill(AIR);
        light.fill(1);
    }
};

// The seven chunks the mesher reads: this chunk, then +y, -y, +z, -z, +x, -x.
// Absent neighbours are nullptr; the first entry is never null.
using ChunkNeighbours = std::array<const Chunk*, 7>;

// The chunk step of each ChunkNeighbours entry.
inline constexpr std::array<std::array<int32_t, 3>, 7> NEIGHBOUR_STEP = {
    {{0, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}}};

// --- GPU seams: the core never sees the GPU API -------------------------------------

// An uploaded vertex buffer; released when destroyed.
class VertexBuffer {
public:
    virtual ~VertexBuffer() = default;
};

class VertexBufferFactory {
public:
    virtual ~VertexBufferFactory() = default;
    // A buffer with vertex usage only, initialised with `bytes` (may be empty).
    virtual std::unique_ptr<VertexBuffer> create_vertex_buffer(std::string_view label,
                                                               std::span<const uint8_t> bytes) = 0;
};

// Plays the block sound at a world position (the centre of the edited block).
class SoundSink {
public:
    virtual ~SoundSink() = default;
    virtual void play_block_sound(glm::vec3 position) = 0;
};

struct ChunkMesh {
    std::unique_ptr<VertexBuffer> vertex_buffer;
    uint32_t vertex_count = 0;
    std::array<float, 4> position{};  // chunk origin in world units, w = 0 (the chunk's Locals)
    // The box around every vertex in world units, for skipping what is out of
    // view. Unbounded until the world update measures it.
    std::array<float, 3> lo{-1e30f, -1e30f, -1e30f};
    std::array<float, 3> hi{1e30f, 1e30f, 1e30f};
};

// --- Targeting and the player's box ---------------------------------------------------

struct RayHit {
    BlockPos cell;
    glm::ivec3 normal;  // face the ray entered through, toward the origin; zero when it started inside
    float distance;
    Direction face;
};

struct BoundingBox {
    glm::vec3 position;
    glm::vec3 min_offset;
    glm::vec3 max_offset;
};

// --- Dirty and changed sets --------------------------------------------------------------
// Sets with the semantics of hash sets, stored densely because the world is a fixed
// box. Iteration order is unspecified and nothing relies on it.

class ChunkPosSet {
public:
    ChunkPosSet() = default;
    ChunkPosSet(int32_t width, int32_t height, int32_t depth);
    void insert(ChunkPos p);
    bool contains(ChunkPos p) const;
    bool empty() const { return listed_.empty() && far_.empty(); }
    size_t size() const { return listed_.size() + far_.size(); }
    void clear();
    std::vector<ChunkPos> items() const;

private:
    // Dense over the box grown by one chunk on every side (mark_dirty reaches one
    // chunk beyond an edge chunk); anything further out goes to `far_`.
    int32_t w_ = 0, h_ = 0, d_ = 0;
    std::vector<uint8_t> bits_;
    std::vector<ChunkPos> listed_;  // members of bits_, in insertion order
    std::vector<ChunkPos> far_;
};

class BlockPosSet {
public:
    BlockPosSet() = default;
    BlockPosSet(int32_t width_blocks, int32_t height_blocks, int32_t depth_blocks);
    void insert(BlockPos p);  // positions inside the box only (edits outside are dropped)
    bool contains(BlockPos p) const;
    bool empty() const { return listed_.empty(); }
    size_t size() const { return listed_.size(); }
    void clear();
    const std::vector<BlockPos>& items() const { return listed_; }

private:
    int32_t w_ = 0, h_ = 0, d_ = 0;
    std::vector<uint64_t> bits_;
    std::vector<BlockPos> listed_;
};

// --- The world --------------------------------------------------------------------------

class VoxelWorld {
public:
    // width x height x depth chunks, all air with light 1, all dirty, no meshes.
    VoxelWorld(int32_t width, int32_t height, int32_t depth);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t depth() const { return depth_; }

    // Outside the box: barrier beyond the four side walls, air above and below.
    BlockId get_block(int32_t x, int32_t y, int32_t z) const;
    // Dropped outside the box; inside it marks dirty and records the change.
    void set_block(int32_t x, int32_t y, int32_t z, BlockId id);
    uint8_t get_light(int32_t x, int32_t y, int32_t z) const;        // 1 outside the box
    void set_light(int32_t x, int32_t y, int32_t z, uint8_t value);  // marks dirty, not changed
    // Marks the block's chunk and the face-neighbour chunks it touches (one per axis).
    void mark_dirty(int32_t x, int32_t y, int32_t z);
    void clear_changed() { changed_blocks.clear(); }

    bool has_chunk(ChunkPos p) const {
        return p.x >= 0 && p.y >= 0 && p.z >= 0 && p.x < width_ && p.y < height_ && p.z < depth_;
    }
    Chunk* chunk(ChunkPos p) { return has_chunk(p) ? &chunks_[slot(p)] : nullptr; }
    const Chunk* chunk(ChunkPos p) const { return has_chunk(p) ? &chunks_[slot(p)] : nullptr; }
    // The chunk at `p` and its face neighbours, as the mesher takes them.
    ChunkNeighbours neighbours(ChunkPos p) const {
        ChunkNeighbours n;
        for (size_t i = 0; i < n.size(); ++i)
            n[i] =
                chunk({p.x + NEIGHBOUR_STEP[i][0], p.y + NEIGHBOUR_STEP[i][1], p.z + NEIGHBOUR_STEP[i][2]});
        return n;
    }
    // The chunk's last CPU-side mesh; nullopt until first meshed. p must exist.
    std::optional<std::vector<ChunkVertex>>& chunk_vertices(ChunkPos p) { return chunk_vertices_[slot(p)]; }

    ChunkPosSet dirty_chunks;
    BlockPosSet changed_blocks;
    std::vector<ChunkMesh> meshes;  // in the order chunks were last meshed

    // Re-lights the columns under changed blocks, then re-meshes and uploads every
    // dirty chunk. True iff dirty_chunks was not empty when re-meshing began.
    bool update(VertexBufferFactory& buffers, const Atlas& atlas);

    // First block with id > 1 along the ray within max_distance (inclusive).
    std::optional<RayHit> raycast(glm::vec3 origin, glm::vec3 direction, float max_distance) const;
    // Replaces the block with air unless it is unbreakable; plays the sound.
    void break_block(int32_t x, int32_t y, int32_t z, const Atlas& atlas, SoundSink& sound);
    // Stores `id` if the cell is air and outside the player's box; plays the sound.
    void place_block(int32_t x, int32_t y, int32_t z, BlockId id, const BoundingBox& player,
                     SoundSink& sound);

private:
    size_t slot(ChunkPos p) const {
        return (static_cast<size_t>(p.x) * height_ + static_cast<size_t>(p.y)) * depth_ +
               static_cast<size_t>(p.z);
    }

    int32_t width_, height_, depth_;
    std::vector<Chunk> chunks_;
    std::vector<std::optional<std::vector<ChunkVertex>>> chunk_vertices_;
};

// Moves the box along `direction` for `distance`, stopping each axis where its
// leading face would enter a solid block (sliding along the others).
glm::vec3 sweep_box(const VoxelWorld& world, const Atlas& atlas, const BoundingBox& box, glm::vec3 direction,
                    float distance);

}  // namespace vellmora
