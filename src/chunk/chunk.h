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
// One entry per type (never one per pair of types), so building it costs as much
// as the Atlas is long, and a world builds it once and keeps it.
struct BlockTable {
    size_t count = 0;
    // Per type: it hides every neighbour's faces (not transparent), and it hides the
    // faces between two blocks of its own type (connect). Together they say what
    // hides_face says for any pair.
    std::vector<uint8_t> opaque;
    std::vector<uint8_t> connects;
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
// The same with the table of `atlas` built beforehand (the world update's form).
void build_chunk_mesh(std::optional<std::vector<ChunkVertex>>& slot, const Atlas& atlas,
                      const BlockTable& table, const ChunkNeighbours& neighbours);

}  // namespace vellmora
