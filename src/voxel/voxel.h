// The voxel world's chunk store: a fixed box of chunks of block ids and sky light,
// with the bookkeeping of what must be re-lit and re-meshed. The world update
// (chunk/update.h), the ray cast and edits (targeting/targeting.h) and the box
// sweep (player/sweep.h) work on it from the layers that use them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "atlas/atlas.h"
#include "common/direction.h"

namespace vellmora {

// A chunk is CHUNK_SIZE blocks along each axis: a power of two, so the chunk of
// a block is a shift and its place in the chunk a mask.
inline constexpr int32_t CHUNK_SHIFT = 4;
inline constexpr int32_t CHUNK_SIZE = 1 << CHUNK_SHIFT;
inline constexpr int32_t CHUNK_MASK = CHUNK_SIZE - 1;
inline constexpr size_t CHUNK_AREA = CHUNK_SIZE * CHUNK_SIZE;
inline constexpr size_t CHUNK_VOLUME = CHUNK_AREA * CHUNK_SIZE;

struct ChunkPos {
    int32_t x, y, z;
    bool operator==(const ChunkPos&) const = default;
};

struct BlockPos {
    int32_t x, y, z;
    bool operator==(const BlockPos&) const = default;
};

// Floor division by CHUNK_SIZE (-1 -> -1, -16 -> -1, -17 -> -2) and the
// 0..CHUNK_SIZE - 1 remainder.
constexpr int32_t chunk_coord(int32_t v) {
    return v >> CHUNK_SHIFT;
}
constexpr int32_t local_coord(int32_t v) {
    return v & CHUNK_MASK;
}
constexpr ChunkPos chunk_of(int32_t x, int32_t y, int32_t z) {
    return {chunk_coord(x), chunk_coord(y), chunk_coord(z)};
}
// x varies fastest, then y, then z.
constexpr size_t chunk_index(int32_t lx, int32_t ly, int32_t lz) {
    return static_cast<size_t>(lz) * CHUNK_AREA + static_cast<size_t>(ly) * CHUNK_SIZE +
           static_cast<size_t>(lx);
}

struct Chunk {
    std::array<BlockId, CHUNK_VOLUME> blocks;  // all air when new
    std::array<uint8_t, CHUNK_VOLUME> light;   // 1 = open to the sky, 0 = shaded; all 1 when new
    Chunk() {
        blocks.fill(AIR);
        light.fill(1);
    }
};

// The seven chunks the mesher reads: this chunk, then its face neighbours at
// neighbour_slot(d). Absent neighbours are nullptr; the first entry is never null.
using ChunkNeighbours = std::array<const Chunk*, 7>;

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

// Adds the chunks a change of block (x, y, z) dirties: its own, and each face
// neighbour whose mesh shows the block's faces (one per axis at most).
void mark_block_dirty(ChunkPosSet& set, int32_t x, int32_t y, int32_t z);

// The world's size in chunks, the game's and its server's: 256 x 64 x 256 blocks.
inline constexpr int32_t WORLD_WIDTH = 16, WORLD_HEIGHT = 4, WORLD_DEPTH = 16;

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
    // The block alone, without marking or recording anything: the world
    // authority's write. Those who re-light and re-mesh learn of it from its
    // event and call note_changed. Dropped outside the box.
    void store_block(int32_t x, int32_t y, int32_t z, BlockId id);
    // What set_block records besides the block: the cell must be re-lit and its
    // chunks re-meshed. Dropped outside the box.
    void note_changed(int32_t x, int32_t y, int32_t z);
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
        n[0] = chunk(p);
        for (Direction d : ALL_DIRECTIONS) {
            const auto& s = DIRECTION_STEP[static_cast<size_t>(d)];
            n[neighbour_slot(d)] = chunk({p.x + s[0], p.y + s[1], p.z + s[2]});
        }
        return n;
    }
    ChunkPosSet dirty_chunks;
    BlockPosSet changed_blocks;

    // Index of an existing chunk in a width x height x depth array (x slowest, z
    // fastest), for stores kept beside the world such as the chunk meshes.
    size_t slot(ChunkPos p) const {
        return (static_cast<size_t>(p.x) * height_ + static_cast<size_t>(p.y)) * depth_ +
               static_cast<size_t>(p.z);
    }
    size_t chunk_count() const { return chunks_.size(); }

private:
    int32_t width_, height_, depth_;
    std::vector<Chunk> chunks_;
};

// A 64-bit FNV-1a hash of every block id of the world, cell by cell (x, then y,
// then z, as worldgen dumps them): two worlds with the same hash hold the same
// blocks. The server and its players compare worlds with it.
uint64_t world_hash(const VoxelWorld& world);

}  // namespace vellmora
