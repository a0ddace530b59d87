// The world's per-frame step and what it produces: re-light the columns under
// changed blocks, then re-mesh every dirty chunk and upload it through the
// vertex-buffer seam, so the core never sees the GPU API.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "atlas/atlas.h"
#include "chunk/chunk.h"
#include "chunk/packed.h"
#include "chunk/visibility.h"
#include "common/vertex.h"
#include "voxel/voxel.h"

namespace vellmora {

// An uploaded vertex buffer; released when destroyed.
class VertexBuffer {
public:
    virtual ~VertexBuffer() = default;
};

class VertexBufferFactory {
public:
    virtual ~VertexBufferFactory() = default;
    // A buffer with vertex usage only, initialised with `bytes` (may be empty).
    virtual std::unique_ptr<VertexBuffer> create_vertex_buffer(std::string_view label,
                                                               std::span<const uint8_t> bytes) = 0;
    // One buffer per list, in the order given. The world update hands over every
    // chunk it re-meshed at once, so a factory can place them together.
    virtual std::vector<std::unique_ptr<VertexBuffer>> create_vertex_buffers(
        std::string_view label, std::span<const std::span<const uint8_t>> lists) {
        std::vector<std::unique_ptr<VertexBuffer>> out;
        out.reserve(lists.size());
        for (std::span<const uint8_t> bytes : lists) out.push_back(create_vertex_buffer(label, bytes));
        return out;
    }
    // One buffer per mesh already packed (chunk/packed.h), as the world build
    // prepares them off the main thread. A factory that does not pack gets the
    // same vertices unpacked: exactly the mesher's values, in the packed order.
    virtual std::vector<std::unique_ptr<VertexBuffer>> create_packed_buffers(
        std::string_view label, std::span<const PackedMesh* const> meshes);
};

struct ChunkMesh {
    std::unique_ptr<VertexBuffer> vertex_buffer;
    uint32_t vertex_count = 0;
    std::array<float, 4> position{};  // chunk origin in world units, w = 0 (the chunk's Locals)
    // The box around every vertex in world units, for skipping what is out of
    // view. Unbounded until the world update measures it.
    std::array<float, 3> lo{-1e30f, -1e30f, -1e30f};
    std::array<float, 3> hi{1e30f, 1e30f, 1e30f};
    // Which faces of the chunk see each other through open cells; all, until the
    // world update finds out.
    FaceLinks face_links = ALL_FACE_LINKS;
};

// The meshes of one world: the uploaded ones, each chunk's last CPU-side list, and
// the mesher's table of the block types, built once here rather than per update.
class WorldMeshes {
public:
    // None yet for any chunk of `world`; every update must be given `atlas`.
    WorldMeshes(const VoxelWorld& world, const Atlas& atlas)
        : chunk_vertices_(world.chunk_count()),
          packed_ahead_(world.chunk_count()),
          face_links_(world.chunk_count(), ALL_FACE_LINKS),
          table_(block_table(atlas)) {}

    // The chunk's last CPU-side mesh; nullopt until first meshed, or once uploaded
    // when the lists are not kept. p must exist.
    std::optional<std::vector<ChunkVertex>>& chunk_vertices(const VoxelWorld& world, ChunkPos p) {
        return chunk_vertices_[world.slot(p)];
    }
    size_t chunk_count() const { return chunk_vertices_.size(); }
    // The chunk's face links as of its last meshing. p must exist.
    FaceLinks& face_links(const VoxelWorld& world, ChunkPos p) { return face_links_[world.slot(p)]; }
    // The chunk's list packed for the GPU by mesh_ahead (with pack_ahead); nullopt
    // otherwise, and once uploaded. p must exist.
    std::optional<PackedMesh>& packed_ahead(const VoxelWorld& world, ChunkPos p) {
        return packed_ahead_[world.slot(p)];
    }
    // Vertices in the lists that mesh_ahead built and the next update will upload.
    size_t ready_vertices(const VoxelWorld& world) {
        size_t vertices = 0;
        for (const ChunkPos& p : ready) {
            const std::optional<PackedMesh>& packed = packed_ahead(world, p);
            vertices += packed ? packed->vertex_count() : chunk_vertices(world, p)->size();
        }
        return vertices;
    }
    // mesh_ahead's list of `p`, just built: packed when pack_ahead says so, and
    // let go unless lists are kept.
    void prepare_upload(const VoxelWorld& world, ChunkPos p);
    const BlockTable& table() const { return table_; }

    std::vector<ChunkMesh> meshes;  // in the order chunks were last meshed

    // Whether a chunk's list stays after its upload. Kept, a re-meshing refills
    // its storage; let go, the world's meshes take half the memory, since the GPU
    // holds its own copy. The game lets them go.
    bool keep_lists = true;
    // Whether mesh_ahead also packs each list for the GPU (see chunk/packed.h),
    // so that the next update only copies. The game does; a factory that does
    // not pack then sees the packed order.
    bool pack_ahead = false;

    // Left by mesh_ahead for the next update: the chunks whose lists it built, in
    // that order, and whether it found any dirty chunk at all.
    std::vector<ChunkPos> ready;
    bool meshed_ahead = false;

private:
    std::vector<std::optional<std::vector<ChunkVertex>>> chunk_vertices_;
    std::vector<std::optional<PackedMesh>> packed_ahead_;
    std::vector<FaceLinks> face_links_;
    BlockTable table_;
};

// Re-lights the columns under the world's changed blocks, then re-meshes and
// uploads every dirty chunk into `meshes` (made for this world and this Atlas;
// either mismatch is fatal). Its cost follows the dirty chunks, not the number of
// block types. True iff
// dirty_chunks was not empty when re-meshing began.
bool update(VoxelWorld& world, WorldMeshes& meshes, VertexBufferFactory& buffers, const Atlas& atlas);

// The part of the next update that needs no GPU, done now: re-lights the changed
// columns and builds the lists of every dirty chunk, which stop being dirty. The
// next update uploads those lists (rebuilding any whose chunk was made dirty
// again) and reports a change, so its result is the one it would have reached on
// its own. Start-up runs this on a second thread while the GPU is set up.
void mesh_ahead(VoxelWorld& world, WorldMeshes& meshes, const Atlas& atlas);

}  // namespace vellmora
