// Chunk mesh building: one chunk and its six face neighbours into one vertex list.
#pragma once

#include <optional>
#include <vector>

#include "atlas/atlas.h"
#include "common/vertex.h"
#include "voxel/voxel.h"

namespace vellmora {

// Replaces `slot` with the chunk's triangles: blocks by x, then y, then z (air
// skipped), elements in model order; positions relative to the chunk's minimum
// corner. neighbours[0] is the chunk itself and must not be null. An all-air chunk
// leaves an empty list, not nullopt.
void build_chunk_mesh(std::optional<std::vector<ChunkVertex>>& slot, const Atlas& atlas,
                      const ChunkNeighbours& neighbours);

}  // namespace vellmora
