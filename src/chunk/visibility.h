// Which chunks the camera could see through open cells. Per chunk, which of
// its six faces are joined by a path through non-opaque cells (found when the
// chunk is meshed); per frame, a flood fill from the camera's chunks through
// those joins. A chunk the fill never reaches lies behind solid ground on every
// line of sight, so leaving it out changes no pixel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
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

// Where a start box lies in a grid, per axis: the chunks it covers (first..last,
// side 0), or the side of the grid it lies wholly beyond (-1 or +1). The fill
// depends on the start box through these alone.
struct StartCells {
    std::array<int32_t, 3> first{}, last{}, side{};
    bool operator==(const StartCells&) const = default;
};

// Nullopt when the box lies across the grid's edge (or is not a number).
std::optional<StartCells> start_cells(const ChunkGrid& grid, const float (&lo)[3], const float (&hi)[3]);

// The fill's working storage, kept so that a fill allocates nothing once grown.
struct FillBuffers {
    struct Step {
        ChunkPos chunk;
        Direction entry;
    };
    std::vector<uint8_t> visible;  // per chunk of the grid: the result
    std::vector<uint8_t> entered;  // per chunk: the faces the fill came in by
    std::vector<Step> todo;
};

// reachable_chunks from start cells of `grid`, into buffers.visible.
void fill_reachable(const ChunkGrid& grid, const StartCells& start, FillBuffers& buffers);

struct ChunkMesh;  // chunk/update.h

// reachable_chunks for a list of chunk meshes, kept from frame to frame. The
// grid is the box of the meshes' chunks (one without a mesh is open on every
// side; two entries for one chunk join their links); it is built again only
// when a mesh's chunk or links change, and the fill runs again only when the
// start box covers other chunks. A frame that changes neither costs one pass
// over the list.
class MeshReach {
public:
    // Per mesh (by index), 1 when its chunk is reached from the start box; nullptr
    // when the fill cannot tell: a mesh lies below the origin, or the box lies
    // across the grid's edge. Valid until the next call.
    const std::vector<uint8_t>* update(std::span<const ChunkMesh> meshes, const float (&lo)[3],
                                       const float (&hi)[3]);

    // How often the grid was built and the fill run.
    size_t grids_built() const { return grids_built_; }
    size_t fills_run() const { return fills_run_; }

private:
    struct MeshKey {
        float x, y, z;
        FaceLinks links;
        bool operator==(const MeshKey&) const = default;
    };
    void build_grid();

    std::vector<MeshKey> keys_;  // what the grid was built from, per mesh
    bool grid_valid_ = false;    // every mesh at or above the origin
    ChunkGrid grid_{0, 0, 0};
    std::vector<uint32_t> cell_;  // per mesh, its chunk's index in the grid
    std::optional<StartCells> filled_from_;
    FillBuffers fill_;
    std::vector<uint8_t> per_mesh_;
    size_t grids_built_ = 0, fills_run_ = 0;
};

// Whether any opaque cell of `world` overlaps the box [lo, hi] (in blocks).
bool opaque_in_box(const VoxelWorld& world, const BlockTable& table, const float (&lo)[3],
                   const float (&hi)[3]);

}  // namespace vellmora
