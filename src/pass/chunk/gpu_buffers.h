// The GPU side of the world's vertex-buffer seam: where chunk meshes live on a
// WebGPU device. Every chunk mesh is a range of vertices in a buffer; the chunk
// pass binds the buffer and draws the range.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <webgpu/webgpu_cpp.h>

#include "chunk/facing.h"
#include "chunk/packed.h"
#include "chunk/update.h"
#include "common/range_allocator.h"
#include "common/vertex.h"

namespace vellmora {

// `count` vertices from vertex `first` of `buffer`, a range of an arena page
// (whose allocator is `space`) or a buffer of its own (`space` null). An empty
// span has no buffer.
struct VertexSpan {
    wgpu::Buffer buffer;
    uint32_t first = 0;
    uint32_t count = 0;
    RangeAllocator* space = nullptr;
};

// A chunk mesh on the GPU, in two parts: the triangles that pack (PackedVertex,
// grouped by facing as `groups` says, relative to packed.first) and the others
// (ChunkVertex, drawn whole). The chunk pass draws a ChunkMesh by casting its
// VertexBuffer to this type: every chunk mesh comes from one of the factories below.
class GpuVertexRange : public VertexBuffer {
public:
    GpuVertexRange(VertexSpan packed, const FacingGroups& groups, VertexSpan full)
        : packed(std::move(packed)), groups(groups), full(std::move(full)) {}
    GpuVertexRange(const GpuVertexRange&) = delete;
    GpuVertexRange& operator=(const GpuVertexRange&) = delete;
    // Gives the ranges back to their pages, or frees buffers of their own at once.
    ~GpuVertexRange() override;

    VertexSpan packed;
    FacingGroups groups;
    VertexSpan full;
};

// One buffer per mesh, sized to it, in the mesher's own format and order: for
// tests and small scenes, and the reference the packed arena is compared with.
class DeviceVertexBufferFactory : public VertexBufferFactory {
public:
    explicit DeviceVertexBufferFactory(wgpu::Device device) : device_(std::move(device)) {}

    // Buffer labelled `label`, usage vertex only, holding `bytes`.
    std::unique_ptr<VertexBuffer> create_vertex_buffer(std::string_view label,
                                                       std::span<const uint8_t> bytes) override;

private:
    wgpu::Device device_;
};

// All chunk meshes in a few large buffers ("pages"): the device and the frame
// then deal with a handful of buffers instead of one per chunk. Each list is
// stored sorted by facing, so the chunk pass can leave out the triangles that
// face away from the camera, and packed (chunk/packed.h) where it packs, in
// pages of packed vertices; its other triangles go to pages of full vertices.
// A batch that does not fit the free space of the pages gets new pages of its
// own size plus some room for later edits, filled while they are mapped at
// creation; smaller uploads are written into free ranges. Ranges go back when
// their meshes go. The arena (it may move) must outlive every range it handed out.
class VertexArena : public VertexBufferFactory {
public:
    VertexArena(wgpu::Device device, wgpu::Queue queue)
        : device_(std::move(device)), queue_(std::move(queue)) {}

    std::unique_ptr<VertexBuffer> create_vertex_buffer(std::string_view label,
                                                       std::span<const uint8_t> bytes) override;
    std::vector<std::unique_ptr<VertexBuffer>> create_vertex_buffers(
        std::string_view label, std::span<const std::span<const uint8_t>> lists) override;
    std::vector<std::unique_ptr<VertexBuffer>> create_packed_buffers(
        std::string_view label, std::span<const PackedMesh* const> meshes) override;

    // Pages of both kinds, and the vertices still free in them.
    size_t page_count() const { return packed_.pages.size() + full_.pages.size(); }
    uint32_t free_vertices() const;

    // Room a new page keeps beyond its lists, as a fraction of them, and the
    // smallest page made, in vertices, and the largest, in bytes (a single larger
    // list gets a page of its own size).
    static constexpr uint32_t SPARE_DIVISOR = 16;
    static constexpr uint32_t MIN_PAGE_VERTICES = 1u << 17;
    static constexpr uint64_t MAX_PAGE_BYTES = 30u << 20;

private:
    // Behind pointers: ranges keep the address of their page's allocator.
    struct Page {
        wgpu::Buffer buffer;
        RangeAllocator space;
        // A page made for the batch being written is filled through its mapping
        // (null when creation failed) and unmapped at the batch's end.
        bool filling = false;
        uint8_t* mapped = nullptr;
    };
    struct Pool {
        uint64_t stride;
        std::vector<std::unique_ptr<Page>> pages;
    };
    // Where one part of a list goes: a range of a page, and whether that page
    // is mapped (new) or written through the queue.
    struct Place {
        Page* page = nullptr;
        uint32_t first = 0;
    };
    // Places the parts of `counts` (vertices, 0 for none) in the pool's pages,
    // adding pages (left mapped) for those that do not fit.
    std::vector<Place> place(Pool& pool, std::string_view label, std::span<const uint32_t> counts);
    void write(const Pool& pool, const Place& at, const void* data, uint32_t count);

    wgpu::Device device_;
    wgpu::Queue queue_;
    Pool packed_{sizeof(PackedVertex), {}};
    Pool full_{sizeof(ChunkVertex), {}};
    std::vector<ChunkVertex> sorted_;  // scratch for packing a list
};

// One vertex-usage buffer holding `bytes` (the line pass uses it for its instances).
wgpu::Buffer create_vertex_buffer_with_bytes(const wgpu::Device& device, std::string_view label,
                                             std::span<const uint8_t> bytes);

}  // namespace vellmora
