#include "chunk/chunk.h"

#include <algorithm>
#include <array>
#include <utility>

#include "blocks/blocks.h"
#include "common/fatal.h"

namespace vellmora {

namespace {

// The chunk with a one-cell border taken from its six face neighbours, so that
// every neighbour of a block is one fixed offset away. The twelve edges and eight
// corners are never read.
constexpr int32_t PADDED = CHUNK_SIZE + 2;
constexpr int32_t PADDED_LAYER = PADDED * PADDED;
constexpr size_t PADDED_VOLUME = PADDED_LAYER * PADDED;

constexpr int32_t padded_index(int32_t x, int32_t y, int32_t z) {
    return ((z + 1) * PADDED + (y + 1)) * PADDED + (x + 1);
}

// Offset of the face neighbour in each Direction.
constexpr std::array<int32_t, 6> NEIGHBOUR_OFFSET = [] {
    std::array<int32_t, 6> t{};
    for (size_t d = 0; d < t.size(); ++d)
        t[d] = DIRECTION_STEP[d][0] + DIRECTION_STEP[d][1] * PADDED + DIRECTION_STEP[d][2] * PADDED_LAYER;
    return t;
}();

struct PaddedChunk {
    std::array<BlockId, PADDED_VOLUME> ids;
    std::array<uint8_t, PADDED_VOLUME> light;
};

// Fills `p` and returns the largest block id it holds. Absent neighbours read as
// air with light 1, like any cell beyond the loaded chunks.
BlockId fill_padded(PaddedChunk& p, const ChunkNeighbours& neighbours) {
    p.ids.fill(AIR);
    p.light.fill(1);
    const Chunk& own = *neighbours[0];
    BlockId max_id = AIR;
    for (int32_t z = 0; z < CHUNK_SIZE; ++z) {
        for (int32_t y = 0; y < CHUNK_SIZE; ++y) {
            const size_t from = chunk_index(0, y, z);
            const int32_t to = padded_index(0, y, z);
            std::copy_n(&own.blocks[from], CHUNK_SIZE, &p.ids[to]);
            std::copy_n(&own.light[from], CHUNK_SIZE, &p.light[to]);
            for (int32_t x = 0; x < CHUNK_SIZE; ++x) max_id = std::max(max_id, own.blocks[from + x]);
        }
    }
    for (Direction d : ALL_DIRECTIONS) {
        const Chunk* chunk = neighbours[neighbour_slot(d)];
        if (chunk == nullptr) continue;
        const auto& step = DIRECTION_STEP[static_cast<size_t>(d)];
        // The axis this neighbour lies along, and the two that span the shared face.
        const int axis = step[0] != 0 ? 0 : step[1] != 0 ? 1 : 2;
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        for (int32_t i = 0; i < CHUNK_SIZE; ++i) {
            for (int32_t j = 0; j < CHUNK_SIZE; ++j) {
                int32_t c[3];
                c[axis] = step[axis] > 0 ? CHUNK_SIZE : -1;
                c[a] = i;
                c[b] = j;
                const size_t from = chunk_index(local_coord(c[0]), local_coord(c[1]), local_coord(c[2]));
                const int32_t to = padded_index(c[0], c[1], c[2]);
                p.ids[to] = chunk->blocks[from];
                p.light[to] = chunk->light[from];
                max_id = std::max(max_id, chunk->blocks[from]);
            }
        }
    }
    return max_id;
}

// A block that draws something, with its neighbours already looked at.
struct Visible {
    uint8_t x, y, z;
    NeighbourInfo info;
};

}  // namespace

BlockTable block_table(const Atlas& atlas) {
    const std::vector<BlockDef>& defs = atlas.block_defs;
    const size_t n = defs.size();
    BlockTable t{n, std::vector<uint8_t>(n), std::vector<uint8_t>(n), std::vector<uint32_t>(n),
                 std::vector<std::array<uint32_t, 6>>(n)};
    for (size_t id = 0; id < n; ++id) {
        t.opaque[id] = !defs[id].transparent;
        t.connects[id] = defs[id].connect;
        for (const Element& e : defs[id].elements) {
            for (size_t d = 0; d < 6; ++d) {
                if (!e.faces[d]) continue;
                if (e.faces[d]->cullable)
                    ++t.cullable[id][d];
                else
                    ++t.always[id];
            }
        }
    }
    return t;
}

void build_chunk_mesh(std::optional<std::vector<ChunkVertex>>& slot, const Atlas& atlas,
                      const ChunkNeighbours& neighbours) {
    build_chunk_mesh(slot, atlas, block_table(atlas), neighbours);
}

void build_chunk_mesh(std::optional<std::vector<ChunkVertex>>& slot, const Atlas& atlas,
                      const BlockTable& table, const ChunkNeighbours& neighbours) {
    if (neighbours[0] == nullptr) fatal("build_chunk_mesh without a chunk");

    PaddedChunk padded;
    const BlockId max_id = fill_padded(padded, neighbours);
    block_or_fatal(atlas, max_id);  // every id below it is held too
    if (table.count != atlas.block_defs.size()) fatal("block table made for another Atlas");

    // First pass: the same neighbour rules as neighbour_info, read from the padded
    // arrays, counting the vertices so the list is allocated once at its final size.
    std::vector<Visible> visible;
    visible.reserve(CHUNK_VOLUME);
    size_t total = 0;
    for (int32_t x = 0; x < CHUNK_SIZE; ++x) {
        for (int32_t y = 0; y < CHUNK_SIZE; ++y) {
            for (int32_t z = 0; z < CHUNK_SIZE; ++z) {
                const int32_t i = padded_index(x, y, z);
                const BlockId id = padded.ids[i];
                if (id == AIR) continue;
                const bool connects = table.connects[id] != 0;
                NeighbourInfo info;
                info.light[0] = padded.light[i];
                uint32_t faces = table.always[id];
                for (size_t d = 0; d < 6; ++d) {
                    const int32_t n = i + NEIGHBOUR_OFFSET[d];
                    // hides_face, from the two types' flags.
                    const BlockId neighbour = padded.ids[n];
                    info.hidden[d] = table.opaque[neighbour] != 0 || (connects && neighbour == id);
                    info.light[neighbour_slot(static_cast<Direction>(d))] = padded.light[n];
                    if (!info.hidden[d]) faces += table.cullable[id][d];
                }
                if (faces == 0) continue;  // emit_element would add nothing
                total += faces * 6;
                visible.push_back(
                    {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(z), info});
            }
        }
    }

    // Refill the previous list's storage: a re-meshed chunk is usually about as
    // large as before, so an edit costs no allocation. Storage far too big for the
    // new mesh is let go rather than kept for the rest of the run.
    std::vector<ChunkVertex> out;
    if (slot && slot->capacity() <= 2 * total) out = std::move(*slot);
    out.clear();
    out.reserve(total);
    for (const Visible& v : visible) {
        const size_t first = out.size();
        for (const Element& element : atlas.block_defs[padded.ids[padded_index(v.x, v.y, v.z)]].elements)
            emit_element(element, v.info, out);
        const float offset[3] = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
        for (size_t k = first; k < out.size(); ++k) {
            out[k].position[0] += offset[0];
            out[k].position[1] += offset[1];
            out[k].position[2] += offset[2];
        }
    }
    slot = std::move(out);
}

}  // namespace vellmora
