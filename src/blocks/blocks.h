// Block face emission: which faces of one block its neighbours hide, how much sky
// light reaches each face, and the triangles of one model element.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "atlas/atlas.h"
#include "common/vertex.h"
#include "voxel/voxel.h"

namespace vellmora {

// What the six face neighbours of a block say about its faces (13 bytes).
struct NeighbourInfo {
    std::array<bool, 6> hidden;    // indexed by Direction: the neighbour hides that face
    std::array<uint8_t, 7> light;  // own cell, then the neighbour in direction d at neighbour_slot(d)
};
static_assert(sizeof(NeighbourInfo) == 13);

// Whether a neighbour hides a face of a block: an opaque one always does, a
// transparent one only when it is the same type and that type connects.
inline bool hides_face(const BlockDef& own, const BlockDef& neighbour) {
    return !neighbour.transparent || (own.connect && neighbour.id == own.id);
}

// How much a face's direction darkens it, by Direction, when its element shades.
inline constexpr std::array<float, 6> SHADE_FACTOR = {1.0f, 0.55f, 0.7f, 0.85f, 0.7f, 0.85f};

// The brightness of a face: full or half by sky light, times its direction's
// shade factor when the element shades.
constexpr float face_brightness(bool lit, bool shade, Direction d) {
    const float sky = lit ? 1.0f : 0.5f;
    return shade ? sky * SHADE_FACTOR[static_cast<size_t>(d)] : sky;
}

// Every brightness face_brightness can give, some more than once: unlit, then
// lit; each without shade, then shaded in Direction order.
inline constexpr std::array<float, 14> FACE_BRIGHTNESS = [] {
    std::array<float, 14> levels{};
    for (size_t lit = 0; lit < 2; ++lit)
        for (size_t k = 0; k < 7; ++k)
            levels[lit * 7 + k] =
                face_brightness(lit == 1, k > 0, static_cast<Direction>(k == 0 ? 0 : k - 1));
    return levels;
}();

// The definition of `id`; an id the Atlas does not hold is fatal.
const BlockDef& block_or_fatal(const Atlas& atlas, BlockId id);

// Hidden faces and light around local (x, y, z), each 0..15, of neighbours[0].
// Cells in absent chunks read as air with light 1.
NeighbourInfo neighbour_info(const Atlas& atlas, const ChunkNeighbours& neighbours, int32_t x, int32_t y,
                             int32_t z);

// Six vertices per visible face of `element`, positions relative to the block's
// minimum corner, faces in Direction order.
std::vector<ChunkVertex> emit_element(const Element& element, const NeighbourInfo& info);

// The same vertices, appended to `out` (the mesher's allocation-free form).
void emit_element(const Element& element, const NeighbourInfo& info, std::vector<ChunkVertex>& out);

}  // namespace vellmora
