// ChunkVertex: one vertex of a chunk mesh, exactly as the chunk shader reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellmora {

struct ChunkVertex {
    float position[3];    // blocks, relative to the chunk's minimum corner (location 0)
    float tex_coords[2];  // 0..1 across the layer, v = 0 at the top edge (location 1)
    int32_t tex_index;    // layer of the block texture array (location 2)
    float light;          // brightness multiplied into rgb (location 3)
};
static_assert(sizeof(ChunkVertex) == 28);
static_assert(offsetof(ChunkVertex, tex_coords) == 12);
static_assert(offsetof(ChunkVertex, tex_index) == 20);
static_assert(offsetof(ChunkVertex, light) == 24);

}  // namespace vellmora
