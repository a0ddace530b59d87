#include "chunk/chunk.h"

#include <utility>

#include "blocks/blocks.h"
#include "common/fatal.h"

namespace vellmora {

void build_chunk_mesh(std::optional<std::vector<ChunkVertex>>& slot, const Atlas& atlas,
                      const ChunkNeighbours& neighbours) {
    const Chunk* chunk = neighbours[0];
    if (chunk == nullptr) fatal("build_chunk_mesh without a chunk");

    // Refill the previous list's storage: a re-meshed chunk is usually about as
    // large as before, so an edit costs no allocation.
    std::vector<ChunkVertex> out;
    if (slot) out = std::move(*slot);
    out.clear();

    for (int32_t x = 0; x < CHUNK_SIZE; ++x) {
        for (int32_t y = 0; y < CHUNK_SIZE; ++y) {
            for (int32_t z = 0; z < CHUNK_SIZE; ++z) {
                const BlockId id = chunk->blocks[chunk_index(x, y, z)];
                if (id == AIR) continue;
                const BlockDef& def = block_or_fatal(atlas, id);
                const NeighbourInfo info = neighbour_info(atlas, neighbours, x, y, z);
                const size_t first = out.size();
                for (const Element& element : def.elements) emit_element(element, info, out);
                const float offset[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
                for (size_t i = first; i < out.size(); ++i) {
                    out[i].position[0] += offset[0];
                    out[i].position[1] += offset[1];
                    out[i].position[2] += offset[2];
                }
            }
        }
    }
    slot = std::move(out);
}

}  // namespace vellmora
