// Triangles sorted by the way they face. The GPU drops every triangle it sees from
// behind; a group of triangles that all face away from the camera can be left out
// before the GPU shades a single vertex of it, and the picture stays the same.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/vertex.h"

namespace vellmora {

// The groups, in the order they lie in a sorted list: triangles in a plane of
// constant x, y or z facing the + or - side, and OTHER for every other triangle
// (slanted, or without area), which is always drawn.
//
// Where two faces of whole blocks meet in a hollow edge they may reach a pixel on
// that edge at exactly the same depth, and the one drawn first keeps it. The
// mesher lists blocks by x, then y, then z, so of two such faces the mesher puts
// a +x face before any other, a +y face before a z face, a z face before a -y
// face, and a -x face after any other. Drawn in this order, the groups give such
// a pixel to the face the mesher's order gives it to. (Slanted faces, and shapes
// other than whole blocks, have no such rule.)
enum class Facing : uint8_t { PosX, PosY, PosZ, Other, NegZ, NegY, NegX };
inline constexpr size_t FACING_COUNT = 7;

// Where each group lies in a sorted list, and how far its planes reach.
struct FacingGroups {
    // Group g holds vertices start[g] .. start[g + 1] - 1.
    std::array<uint32_t, FACING_COUNT + 1> start{};
    // Per axis group, the plane coordinate (in the list's own coordinates) that
    // decides for all its triangles: the smallest for + groups, the largest for -
    // groups. A camera behind that plane sees every triangle of the group from behind.
    std::array<float, FACING_COUNT> plane{};

    uint32_t count(Facing g) const { return start[size_t(g) + 1] - start[size_t(g)]; }
};

// Everything in OTHER: a list that was never sorted.
FacingGroups unsorted_groups(uint32_t vertex_count);

// Copies the whole triangles of `in` into `out` (of the same size) grouped by
// facing, keeping their order within each group. A triangle faces the side from
// which it appears clockwise, the GPU's front face.
FacingGroups sort_by_facing(std::span<const ChunkVertex> in, std::span<ChunkVertex> out);

// How far (in blocks) the camera must stand behind a group's plane before the
// group is left out: well beyond the rounding of positions on their way to the
// screen, so a triangle seen almost edge-on is never judged differently.
inline constexpr float FACING_MARGIN = 1.0f;

// One bit per Facing (bit g for group g): the groups that may hold a triangle
// facing a camera at `eye`, given in the list's own coordinates.
uint8_t facing_groups_in_view(const FacingGroups& groups, const std::array<float, 3>& eye);

// The vertices of the groups in `seen` (bits as above) as runs, neighbouring
// groups joined and empty runs left out: at most four, since groups alternate.
struct VertexRun {
    uint32_t first, count;
};
struct VertexRuns {
    std::array<VertexRun, (FACING_COUNT + 1) / 2> runs;
    size_t size = 0;
    const VertexRun* begin() const { return runs.data(); }
    const VertexRun* end() const { return runs.data() + size; }
};
VertexRuns runs_of(const FacingGroups& groups, uint8_t seen);

}  // namespace vellmora
