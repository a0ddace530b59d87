// Which chunks the camera could see through open cells. Per chunk, which of
// its six faces are joined by a path through non-opaque cells (found when the
// chunk is meshed); per frame, a flood fill from the camera's chunks through
// those joins. A chunk the fill never reaches lies behind solid ground on every
// line of sight, so leaving it out changes no pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chunk/chunk.h"
#include "common/direction.h"
#include "voxel/voxel.h"

namespace vellmora {

// A set of pairs of chunk faces (indexed by Direction), one bit per unordered pair.
using FaceLinks = uint16_t;
inline constexpr FaceLinks ALL_FACE_LINKS = 0x7fff;

// The bit of the pair {a, b}; a != b.
constexpr FaceLinks face_link(Direction a, Direction b) {
    int lo = static_cast<int>(a), hi = static_cast<int>(b);
    if (lo > hi) std::swap(lo, hi);
    return static_cast<FaceLinks>(1u << (lo * (11 - lo) / 2 + hi - lo - 1));
}

// The pairs of faces of `chunk` joined through its non-opaque cells (cells that
// share a face are joined). A face touched by no open cell is joined to none.
FaceLinks face_links(const Chunk& chunk, const BlockTable& table);

// The chunks of a width x height x depth grid with their face links, x fastest
// then y then z; links of chunks the caller knows nothing about are ALL_FACE_LINKS.
struct ChunkGrid {
    int32_t width = 0, height = 0, depth = 0;
    std::vector<FaceLinks> links;

    ChunkGrid(int32_t w, int32_t h, int32_t d)
        : width(w), height(h), depth(d), links(size_t(w) * h * d, ALL_FACE_LINKS) {}
    bool contains(ChunkPos p) const {
        return p.x >= 0 && p.y >= 0 && p.z >= 0 && p.x < width && p.y < height && p.z < depth;
    }
    size_t index(ChunkPos p) const { return (size_t(p.z) * height + p.y) * width + p.x; }
};

// Per chunk of the grid (by index), whether some line of sight starting in the
// world box [lo, hi] (in blocks) may reach it through open cells. The start box
// must hold every point a ray of the view starts from (the eye and the near
// plane) and contain no opaque cell. From a box outside the grid, lines enter
// through the sides facing it. Nullopt when the box lies across the grid's edge.
std::optional<std::vector<uint8_t>> reachable_chunks(const ChunkGrid& grid, const float (&lo)[3],
                                                     const float (&hi)[3]);

// Whether any opaque cell of `world` overlaps the box [lo, hi] (in blocks).
bool opaque_in_box(const VoxelWorld& world, const BlockTable& table, const float (&lo)[3],
                   const float (&hi)[3]);

}  // namespace vellmora
