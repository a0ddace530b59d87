// The chunk store: block and light access, dirty marks and the changed-block set.
#include <algorithm>
#include <cstdint>

#include "common/fatal.h"
#include "voxel/voxel.h"

namespace vellmora {

namespace {

// Treats a negative size as zero, so the casts to size_t below cannot turn it into an enormous
// count.
int32_t non_negative(int32_t v) {
    return std::max<int32_t>(v, 0);
}

}  // namespace

// --- ChunkPosSet ------------------------------------------------------------------------

ChunkPosSet::ChunkPosSet(int32_t width, int32_t height, int32_t depth)
    : w_(non_negative(width)), h_(non_negative(height)), d_(non_negative(depth)) {
    // The extra 2 is one border chunk on each side: a 16 x 4 x 16 world takes 18 * 6 * 18 = 1944
    // bytes. Even a zero-sized box gets 8 slots, so bits_ is empty only in a default-constructed
    // set.
    bits_.assign(static_cast<size_t>(w_ + 2) * static_cast<size_t>(h_ + 2) * static_cast<size_t>(d_ + 2), 0);
}

namespace {

// Slot of p in the box grown by one chunk on every side, or SIZE_MAX when p lies further out.
size_t grown_slot(ChunkPos p, int32_t w, int32_t h, int32_t d) {
    // Shifted by one so that chunk -1 lands on index 0, and widened first so that INT32_MAX + 1
    // does not overflow.
    const int64_t x = int64_t{p.x} + 1, y = int64_t{p.y} + 1, z = int64_t{p.z} + 1;
    if (x < 0 || y < 0 || z < 0 || x >= w + 2 || y >= h + 2 || z >= d + 2) return SIZE_MAX;
    // x is slowest and z fastest. In a 16 x 4 x 16 world chunk (0, 0, 0) becomes (1, 1, 1) and
    // gets slot (1 * 6 + 1) * 18 + 1 = 127.
    return (static_cast<size_t>(x) * static_cast<size_t>(h + 2) + static_cast<size_t>(y)) *
               static_cast<size_t>(d + 2) +
           static_cast<size_t>(z);
}

}  // namespace

void ChunkPosSet::insert(ChunkPos p) {
    // A default-constructed set has no bitmap, yet grown_slot would still return valid-looking
    // slots for its zero sizes. Forcing SIZE_MAX sends every position to far_ instead of indexing
    // an empty vector.
    const size_t s = bits_.empty() ? SIZE_MAX : grown_slot(p, w_, h_, d_);
    if (s != SIZE_MAX) {
        // The early return keeps listed_ free of duplicates, which size() and items() depend on.
        if (bits_[s]) return;
        bits_[s] = 1;
        listed_.push_back(p);
    } else {
        // A linear search, so inserting many positions beyond the border gets slower as far_
        // grows.
        if (std::find(far_.begin(), far_.end(), p) != far_.end()) return;
        far_.push_back(p);
    }
}

bool ChunkPosSet::contains(ChunkPos p) const {
    const size_t s = bits_.empty() ? SIZE_MAX : grown_slot(p, w_, h_, d_);
    if (s != SIZE_MAX) return bits_[s] != 0;
    return std::find(far_.begin(), far_.end(), p) != far_.end();
}

void ChunkPosSet::clear() {
    // Resets just the slots that were set, so the cost follows the number of members and not the
    // box. It must run before listed_ is emptied, since that list is the only record of which
    // slots to reset.
    for (const ChunkPos& p : listed_) bits_[grown_slot(p, w_, h_, d_)] = 0;
    listed_.clear();
    far_.clear();
}

// Returns a copy, so the set may be changed or cleared while a caller walks the result.
std::vector<ChunkPos> ChunkPosSet::items() const {
    std::vector<ChunkPos> out;
    out.reserve(size());
    out.insert(out.end(), listed_.begin(), listed_.end());
    out.insert(out.end(), far_.begin(), far_.end());
    return out;
}

// --- BlockPosSet ------------------------------------------------------------------------

BlockPosSet::BlockPosSet(int32_t width_blocks, int32_t height_blocks, int32_t depth_blocks)
    : w_(non_negative(width_blocks)), h_(non_negative(height_blocks)), d_(non_negative(depth_blocks)) {
    const size_t cells = static_cast<size_t>(w_) * static_cast<size_t>(h_) * static_cast<size_t>(d_);
    // One bit per cell, rounded up to whole words: 65 cells need 2 words, and 256 x 64 x 256 cells
    // need 65536.
    bits_.assign((cells + 63) / 64, 0);
}

namespace {

// Slot of p with z fastest, or SIZE_MAX outside the box. Unlike grown_slot there is no border, and
// the order differs from chunk_index, so the two indices are not interchangeable.
size_t block_slot(BlockPos p, int32_t w, int32_t h, int32_t d) {
    if (p.x < 0 || p.y < 0 || p.z < 0 || p.x >= w || p.y >= h || p.z >= d) return SIZE_MAX;
    return (static_cast<size_t>(p.x) * static_cast<size_t>(h) + static_cast<size_t>(p.y)) *
               static_cast<size_t>(d) +
           static_cast<size_t>(p.z);
}

}  // namespace

void BlockPosSet::insert(BlockPos p) {
    const size_t s = block_slot(p, w_, h_, d_);
    // Every writer checks the chunk exists first, so an outside position is a bug.
    if (s == SIZE_MAX) fatal("changed block outside the world");
    // The high part of the slot picks the word and the low six bits pick the bit: slot 130 is bit
    // 2 of word 2.
    uint64_t& word = bits_[s >> 6];
    const uint64_t bit = uint64_t{1} << (s & 63);
    if (word & bit) return;
    word |= bit;
    listed_.push_back(p);
}

bool BlockPosSet::contains(BlockPos p) const {
    const size_t s = block_slot(p, w_, h_, d_);
    if (s == SIZE_MAX) return false;
    return (bits_[s >> 6] >> (s & 63)) & 1;
}

void BlockPosSet::clear() {
    // Wiping the whole bitmap is cheaper once the list rivals the number of words.
    if (listed_.size() * 8 >= bits_.size()) {
        // With 65536 words this branch is taken from 8192 listed blocks upwards.
        std::fill(bits_.begin(), bits_.end(), 0);
    } else {
        for (const BlockPos& p : listed_) {
            const size_t s = block_slot(p, w_, h_, d_);
            bits_[s >> 6] &= ~(uint64_t{1} << (s & 63));
        }
    }
    listed_.clear();
}

// --- VoxelWorld -------------------------------------------------------------------------

VoxelWorld::VoxelWorld(int32_t width, int32_t height, int32_t depth)
    : dirty_chunks(width, height, depth),
      changed_blocks(non_negative(width) * CHUNK_SIZE, non_negative(height) * CHUNK_SIZE,
                     non_negative(depth) * CHUNK_SIZE),
      width_(width),
      height_(height),
      depth_(depth) {
    // If any dimension is zero or negative the count is 0, and the loops below then insert nothing
    // either.
    const size_t count = static_cast<size_t>(non_negative(width)) *
                         static_cast<size_t>(non_negative(height)) * static_cast<size_t>(non_negative(depth));
    chunks_.resize(count);
    for (int32_t cx = 0; cx < width; ++cx) {
        for (int32_t cy = 0; cy < height; ++cy) {
            for (int32_t cz = 0; cz < depth; ++cz) dirty_chunks.insert({cx, cy, cz});
        }
    }
}

BlockId VoxelWorld::get_block(int32_t x, int32_t y, int32_t z) const {
    const ChunkPos c = chunk_of(x, y, z);
    if (has_chunk(c))
        return chunks_[slot(c)].blocks[chunk_index(local_coord(x), local_coord(y), local_coord(z))];
    // Side walls are barrier; above and below the world is open air.
    const int64_t wall_x = int64_t{width_} * CHUNK_SIZE, wall_z = int64_t{depth_} * CHUNK_SIZE;
    // The sides are tested before falling through to air, so a cell that is both above the world
    // and past a side wall is barrier.
    if (x < 0 || z < 0 || x >= wall_x || z >= wall_z) return BARRIER;
    return AIR;
}

void VoxelWorld::set_block(int32_t x, int32_t y, int32_t z, BlockId id) {
    const ChunkPos c = chunk_of(x, y, z);
    if (!has_chunk(c)) return;
    mark_dirty(x, y, z);
    // This insert is fatal outside the box, so the has_chunk return above has to stay ahead of it.
    // Writing the id a cell already holds still marks and records it.
    changed_blocks.insert({x, y, z});
    chunks_[slot(c)].blocks[chunk_index(local_coord(x), local_coord(y), local_coord(z))] = id;
}

void VoxelWorld::store_block(int32_t x, int32_t y, int32_t z, BlockId id) {
    const ChunkPos c = chunk_of(x, y, z);
    if (!has_chunk(c)) return;
    chunks_[slot(c)].blocks[chunk_index(local_coord(x), local_coord(y), local_coord(z))] = id;
}

void VoxelWorld::note_changed(int32_t x, int32_t y, int32_t z) {
    if (!has_chunk(chunk_of(x, y, z))) return;
    mark_dirty(x, y, z);
    changed_blocks.insert({x, y, z});
}

uint8_t VoxelWorld::get_light(int32_t x, int32_t y, int32_t z) const {
    const ChunkPos c = chunk_of(x, y, z);
    if (!has_chunk(c)) return 1;
    return chunks_[slot(c)].light[chunk_index(local_coord(x), local_coord(y), local_coord(z))];
}

void VoxelWorld::set_light(int32_t x, int32_t y, int32_t z, uint8_t value) {
    const ChunkPos c = chunk_of(x, y, z);
    if (!has_chunk(c)) return;
    // The mark is made even when the value stays the same, so a caller wanting to avoid needless
    // re-meshing compares first.
    mark_dirty(x, y, z);
    chunks_[slot(c)].light[chunk_index(local_coord(x), local_coord(y), local_coord(z))] = value;
}

void mark_block_dirty(ChunkPosSet& set, int32_t x, int32_t y, int32_t z) {
    const ChunkPos c = chunk_of(x, y, z);
    // The mask also works for negative coordinates: x = -1 is local 15 of chunk -1.
    const int32_t lx = local_coord(x), ly = local_coord(y), lz = local_coord(z);
    // A face on a chunk border shows in the neighbour's mesh too; one neighbour per axis at most.
    if (lx == 0) set.insert({c.x - 1, c.y, c.z});
    // Block x = 31 is local 15 of chunk 1, so chunk 2 is added. A corner block adds three
    // neighbours besides its own chunk, and diagonal chunks are not added. At the world's edge the
    // neighbour may not exist but still enters the set, so readers must expect chunk() to return
    // nullptr for it.
    if (lx == CHUNK_SIZE - 1) set.insert({c.x + 1, c.y, c.z});
    if (ly == 0) set.insert({c.x, c.y - 1, c.z});
    if (ly == CHUNK_SIZE - 1) set.insert({c.x, c.y + 1, c.z});
    if (lz == 0) set.insert({c.x, c.y, c.z - 1});
    if (lz == CHUNK_SIZE - 1) set.insert({c.x, c.y, c.z + 1});
    set.insert(c);
}

void VoxelWorld::mark_dirty(int32_t x, int32_t y, int32_t z) {
    mark_block_dirty(dirty_chunks, x, y, z);
}

uint64_t world_hash(const VoxelWorld& world) {
    uint64_t hash = 0xcbf29ce484222325ull;
    // The hash depends on the visiting order, so both sides of a comparison must walk x outermost
    // and z innermost.
    for (int32_t x = 0; x < world.width() * CHUNK_SIZE; ++x)
        for (int32_t y = 0; y < world.height() * CHUNK_SIZE; ++y)
            for (int32_t z = 0; z < world.depth() * CHUNK_SIZE; ++z) {
                const BlockId id = world.get_block(x, y, z);
                // Splitting the id by shifts, low byte first, gives the same hash on machines of
                // either byte order: 0x0102 feeds 02, then 01.
                for (uint8_t byte : {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)}) {
                    hash ^= byte;
                    hash *= 0x100000001b3ull;
                }
            }
    return hash;
}

}  // namespace vellmora
