// The world's per-frame step: re-light edited columns, then re-mesh and upload
// every dirty chunk.
#include <algorithm>
#include <span>
#include <vector>

#include "chunk/update.h"

#include "blocks/blocks.h"
#include "chunk/chunk.h"
#include "common/fatal.h"

namespace vellmora {

namespace {

// The debug label of every chunk vertex buffer.
constexpr std::string_view CHUNK_BUFFER_LABEL = "\"Chunk\" Vertex Buffer";

std::array<float, 4> chunk_origin(ChunkPos p) {
    return {static_cast<float>(CHUNK_SIZE * p.x), static_cast<float>(CHUNK_SIZE * p.y),
            static_cast<float>(CHUNK_SIZE * p.z), 0.0f};
}

// The box of the mesh's vertices (relative to the chunk) moved to the chunk's
// origin; an empty mesh gets the origin alone (it draws nothing wherever its box is).
void set_bounds(ChunkMesh& mesh, const VertexBox& box) {
    for (int a = 0; a < 3; ++a) {
        mesh.lo[a] = box.lo[a] + mesh.position[a];
        mesh.hi[a] = box.hi[a] + mesh.position[a];
    }
}

// Sky light only travels straight down, so each changed block settles its own
// column from itself down to the first opaque block. (set_light only marks
// chunks dirty: the changed set holds still while it is walked.)
void relight_changed_columns(VoxelWorld& world, const Atlas& atlas) {
    for (const BlockPos& p : world.changed_blocks.items()) {
        const BlockDef& def = block_or_fatal(atlas, world.get_block(p.x, p.y, p.z));
        uint8_t value;
        if (def.transparent) {
            if (world.get_light(p.x, p.y + 1, p.z) != 1) continue;
            value = 1;
        } else {
            if (world.get_light(p.x, p.y, p.z) != 1) continue;
            value = 0;
        }
        world.set_light(p.x, p.y, p.z, value);
        for (int32_t y = p.y - 1; y >= 0; --y) {
            if (!block_or_fatal(atlas, world.get_block(p.x, y, p.z)).transparent) break;
            world.set_light(p.x, y, p.z, value);
        }
    }
    world.changed_blocks.clear();
}

// Re-meshes and uploads every dirty chunk; false when none was dirty.
bool remesh_dirty_chunks(VoxelWorld& world, WorldMeshes& meshes, VertexBufferFactory& buffers,
                         const Atlas& atlas) {
    if (world.dirty_chunks.empty() && !meshes.meshed_ahead) return false;

    // Chunks meshed ahead come first, in the order they were meshed; a list built
    // ahead is kept unless its chunk was made dirty again since.
    std::vector<ChunkPos> todo = std::move(meshes.ready);
    meshes.ready.clear();
    meshes.meshed_ahead = false;
    std::vector<uint8_t> rebuild(world.chunk_count(), 1), listed(world.chunk_count(), 0);
    for (const ChunkPos& p : todo) {
        rebuild[world.slot(p)] = world.dirty_chunks.contains(p);
        listed[world.slot(p)] = 1;
    }
    for (const ChunkPos& p : world.dirty_chunks.items())
        if (world.has_chunk(p) && !listed[world.slot(p)]) todo.push_back(p);

    // Each re-meshed chunk loses its old entry (the first with its origin) and gets
    // a new one at the end. New entries are never removed again in the same call,
    // so dropping all old entries in one stable pass and then appending in order
    // gives the same list as doing it chunk by chunk, without an O(n) search each.
    std::vector<uint8_t> pending(world.chunk_count(), 0);
    for (const ChunkPos& p : todo) pending[world.slot(p)] = 1;
    if (!meshes.meshes.empty()) {
        std::vector<ChunkMesh> kept;
        kept.reserve(meshes.meshes.size() + todo.size());
        for (ChunkMesh& mesh : meshes.meshes) {
            // Entries come from this function, but the list is public: only an exact
            // chunk origin inside the box can be a chunk's entry.
            const float fx = mesh.position[0] / CHUNK_SIZE, fy = mesh.position[1] / CHUNK_SIZE,
                        fz = mesh.position[2] / CHUNK_SIZE;
            bool is_origin = fx >= 0 && fy >= 0 && fz >= 0 && fx < world.width() && fy < world.height() &&
                             fz < world.depth();
            ChunkPos p{};
            if (is_origin) {
                p = {static_cast<int32_t>(fx), static_cast<int32_t>(fy), static_cast<int32_t>(fz)};
                const std::array<float, 4> origin = chunk_origin(p);
                is_origin = origin[0] == mesh.position[0] && origin[1] == mesh.position[1] &&
                            origin[2] == mesh.position[2];
            }
            if (is_origin && pending[world.slot(p)]) {
                pending[world.slot(p)] = 0;  // only the first match goes; its buffer is released here
                continue;
            }
            kept.push_back(std::move(mesh));
        }
        meshes.meshes = std::move(kept);
    }

    // Every list is built before any is uploaded, so the uploads go out as one
    // batch (two: those packed ahead, and the lists as they are).
    std::vector<std::span<const uint8_t>> lists;
    std::vector<const PackedMesh*> packed;
    std::vector<VertexBox> boxes(todo.size());
    for (size_t i = 0; i < todo.size(); ++i) {
        const ChunkPos p = todo[i];
        std::optional<PackedMesh>& ahead = meshes.packed_ahead(world, p);
        if (ahead && !rebuild[world.slot(p)]) {
            packed.push_back(&*ahead);
            boxes[i] = ahead->box;
            continue;
        }
        ahead.reset();
        std::optional<std::vector<ChunkVertex>>& vertices = meshes.chunk_vertices(world, p);
        if (rebuild[world.slot(p)]) {
            build_chunk_mesh(vertices, atlas, meshes.table(), world.neighbours(p));
            meshes.face_links(world, p) = face_links(*world.chunk(p), meshes.table());
        }
        if (!vertices) fatal("chunk mesh slot still empty after meshing");
        lists.emplace_back(reinterpret_cast<const uint8_t*>(vertices->data()),
                           vertices->size() * sizeof(ChunkVertex));
        boxes[i] = vertex_box(*vertices);
    }
    std::vector<std::unique_ptr<VertexBuffer>> from_lists =
        buffers.create_vertex_buffers(CHUNK_BUFFER_LABEL, lists);
    std::vector<std::unique_ptr<VertexBuffer>> from_packed =
        packed.empty() ? std::vector<std::unique_ptr<VertexBuffer>>()
                       : buffers.create_packed_buffers(CHUNK_BUFFER_LABEL, packed);
    if (from_lists.size() != lists.size() || from_packed.size() != packed.size())
        fatal("vertex buffer batch came back short");

    size_t next_list = 0, next_packed = 0;
    for (size_t i = 0; i < todo.size(); ++i) {
        std::optional<PackedMesh>& ahead = meshes.packed_ahead(world, todo[i]);
        std::optional<std::vector<ChunkVertex>>& vertices = meshes.chunk_vertices(world, todo[i]);
        ChunkMesh mesh;
        if (ahead) {
            mesh.vertex_buffer = std::move(from_packed[next_packed++]);
            mesh.vertex_count = ahead->vertex_count();
            ahead.reset();
        } else {
            mesh.vertex_buffer = std::move(from_lists[next_list++]);
            mesh.vertex_count = static_cast<uint32_t>(vertices->size());
        }
        mesh.position = chunk_origin(todo[i]);
        set_bounds(mesh, boxes[i]);
        mesh.face_links = meshes.face_links(world, todo[i]);
        meshes.meshes.push_back(std::move(mesh));
        if (!meshes.keep_lists) vertices.reset();
    }
    world.dirty_chunks.clear();
    return true;
}

}  // namespace

std::vector<std::unique_ptr<VertexBuffer>> VertexBufferFactory::create_packed_buffers(
    std::string_view label, std::span<const PackedMesh* const> meshes) {
    std::vector<std::vector<ChunkVertex>> unpacked(meshes.size());
    std::vector<std::span<const uint8_t>> lists;
    for (size_t i = 0; i < meshes.size(); ++i) {
        for (const PackedVertex& v : meshes[i]->packed) unpacked[i].push_back(unpack_vertex(v));
        unpacked[i].insert(unpacked[i].end(), meshes[i]->rest.begin(), meshes[i]->rest.end());
        lists.emplace_back(reinterpret_cast<const uint8_t*>(unpacked[i].data()),
                           unpacked[i].size() * sizeof(ChunkVertex));
    }
    return create_vertex_buffers(label, lists);
}

void WorldMeshes::prepare_upload(const VoxelWorld& world, ChunkPos p) {
    if (!pack_ahead) return;
    std::optional<std::vector<ChunkVertex>>& list = chunk_vertices(world, p);
    if (!list) fatal("chunk mesh slot empty when packed");
    thread_local std::vector<ChunkVertex> sorted;  // the world build packs on several threads
    pack_mesh(*list, packed_ahead(world, p).emplace(), sorted);
    if (!keep_lists) list.reset();
}

void mesh_ahead(VoxelWorld& world, WorldMeshes& meshes, const Atlas& atlas) {
    if (meshes.chunk_count() != world.chunk_count()) fatal("chunk meshes made for another world");
    relight_changed_columns(world, atlas);
    if (world.dirty_chunks.empty()) return;
    std::vector<uint8_t> listed(world.chunk_count(), 0);
    for (const ChunkPos& p : meshes.ready) listed[world.slot(p)] = 1;
    for (const ChunkPos& p : world.dirty_chunks.items()) {
        if (!world.has_chunk(p) || listed[world.slot(p)]) continue;
        build_chunk_mesh(meshes.chunk_vertices(world, p), atlas, meshes.table(), world.neighbours(p));
        meshes.face_links(world, p) = face_links(*world.chunk(p), meshes.table());
        meshes.prepare_upload(world, p);
        meshes.ready.push_back(p);
    }
    meshes.meshed_ahead = true;
    world.dirty_chunks.clear();
}

bool update(VoxelWorld& world, WorldMeshes& meshes, VertexBufferFactory& buffers, const Atlas& atlas) {
    if (meshes.chunk_count() != world.chunk_count()) fatal("chunk meshes made for another world");
    relight_changed_columns(world, atlas);
    return remesh_dirty_chunks(world, meshes, buffers, atlas);
}

}  // namespace vellmora
