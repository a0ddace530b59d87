// The GPU copy of a chunk mesh in 12 bytes a vertex instead of 28. Positions,
// texture coordinates and brightness are stored as small integers the chunk
// shader turns back into exactly the floats of the mesher's vertex, so the
// picture does not change. A triangle with any value the packing cannot hold
// exactly (a slanted face's irrational corners, say) stays in the mesher's
// format and is drawn apart.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "chunk/facing.h"
#include "common/vertex.h"

namespace vellmora {

struct PackedVertex {
    int16_t position[3];     // blocks * POSITION_STEPS, relative to the chunk (sint16x4 with the next)
    uint16_t layer_light;    // texture layer in the low 12 bits, FACE_BRIGHTNESS index above
    uint16_t tex_coords[2];  // * TEX_COORD_STEPS (uint16x2)
};
static_assert(sizeof(PackedVertex) == 12);

inline constexpr float PACKED_POSITION_STEPS = 1024.0f;   // reaches +-32 blocks
inline constexpr float PACKED_TEX_COORD_STEPS = 2048.0f;  // reaches 32 texture widths
inline constexpr uint32_t PACKED_LAYER_BITS = 12;

// The packed form of `v`, or nothing when some value of it would not come back exactly.
std::optional<PackedVertex> pack_vertex(const ChunkVertex& v);
// What the chunk shader makes of `p`.
ChunkVertex unpack_vertex(const PackedVertex& p);

// The box around a list's vertices, zero for an empty list.
struct VertexBox {
    std::array<float, 3> lo{}, hi{};
};
VertexBox vertex_box(std::span<const ChunkVertex> vertices);

// A chunk's list as the GPU copy holds it: sorted by facing, the triangles that
// pack packed, the others as they are; with the box around all its vertices.
struct PackedMesh {
    std::vector<PackedVertex> packed;
    FacingGroups groups;  // of `packed`
    std::vector<ChunkVertex> rest;
    VertexBox box;

    uint32_t vertex_count() const { return static_cast<uint32_t>(packed.size() + rest.size()); }
};

// `list` made into `out`, reusing its storage; `sorted` is scratch. The packed
// list keeps the facing groups, less the triangles that went to the rest (whose
// planes stay a safe bound), and the order within each; the rest keeps the
// list's order, and a list of broken triangles keeps its last vertices there.
void pack_mesh(std::span<const ChunkVertex> list, PackedMesh& out, std::vector<ChunkVertex>& sorted);

}  // namespace vellmora
