// Chunk mesh building: one chunk and its six face neighbours into one vertex list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "atlas/atlas.h"
#include "common/vertex.h"
#include "voxel/voxel.h"

namespace vellmora {

// What the mesher needs to know about the block types, flattened for its hot loop.
// It depends on the Atlas only, so a batch of chunks shares one.
struct BlockTable {
    size_t count;
    std::vector<uint8_t> hides;  // [own * count + neighbour]: hides_face of the pair
    // Faces a type draws whatever its neighbours, and how many more per Direction
    // when nothing hides that side; six vertices each.
    std::vector<uint32_t> always;
    std::vector<std::array<uint32_t, 6>> cullable;
};

BlockTable block_table(const Atlas& atlas);

// Replaces `slot` with the chunk's triangles: blocks by x, then y, then z (air
// skipped), elements in model order; positions relative to the chunk's minimum
// corner. neighbours[0] is the chunk itself and must not be null. An all-air chunk
// leaves an empty list, not nullopt.
void build_chunk_mesh(std::optional<std::vector<ChunkVertex>>& slot, const Atlas& atlas,
                      const ChunkNeighbours& neighbours);
// The same with the table of `atlas` built beforehand.
void build_chunk_mesh(std::optional<std::vector<ChunkVertex>>& slot, const Atlas& atlas,
                      const BlockTable& table, const ChunkNeighbours& neighbours);

}  // namespace vellmora
