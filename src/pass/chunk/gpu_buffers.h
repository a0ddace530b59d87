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
#include "chunk/update.h"
#include "common/range_allocator.h"
#include "common/vertex.h"

namespace vellmora {

// `count` vertices from vertex `first` of `buffer`. The chunk pass draws a
// ChunkMesh by casting its VertexBuffer to this type: every chunk mesh comes from
// one of the factories below. An empty mesh has no buffer.
class GpuVertexRange : public VertexBuffer {
public:
    // `space` is the allocator of the arena page the range was taken from, or
    // null when the buffer is the range's alone.
    // `groups` says how the range is sorted by facing; without it, it is not.
    GpuVertexRange(wgpu::Buffer buffer, uint32_t first, uint32_t count, RangeAllocator* space = nullptr,
                   const std::optional<FacingGroups>& groups = std::nullopt)
        : buffer(std::move(buffer)),
          first(first),
          count(count),
          groups(groups.value_or(unsorted_groups(count))),
          space_(space) {}
    GpuVertexRange(const GpuVertexRange&) = delete;
    GpuVertexRange& operator=(const GpuVertexRange&) = delete;
    // Gives the range back to its page, or frees a buffer of its own at once.
    ~GpuVertexRange() override;

    wgpu::Buffer buffer;
    uint32_t first;
    uint32_t count;
    FacingGroups groups;  // relative to first

private:
    RangeAllocator* space_;
};

// One buffer per mesh, sized to it: for tests and small scenes.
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
// then deal with a handful of buffers instead of one per chunk. Each range is
// stored sorted by facing, so the chunk pass can leave out the triangles that
// face away from the camera. A batch that
// does not fit the free space of the pages gets a new page of its own size plus
// some room for later edits, filled while it is mapped at creation; smaller
// uploads are written into free ranges. Ranges go back when their meshes go.
// The arena (it may move) must outlive every range it handed out.
class VertexArena : public VertexBufferFactory {
public:
    VertexArena(wgpu::Device device, wgpu::Queue queue)
        : device_(std::move(device)), queue_(std::move(queue)) {}

    std::unique_ptr<VertexBuffer> create_vertex_buffer(std::string_view label,
                                                       std::span<const uint8_t> bytes) override;
    std::vector<std::unique_ptr<VertexBuffer>> create_vertex_buffers(
        std::string_view label, std::span<const std::span<const uint8_t>> lists) override;

    size_t page_count() const { return pages_.size(); }
    uint32_t free_vertices() const;

    // Room a new page keeps beyond its lists, as a fraction of them, and the
    // smallest and largest page made, in vertices (a single larger list gets a
    // page of its own size).
    static constexpr uint32_t SPARE_DIVISOR = 16;
    static constexpr uint32_t MIN_PAGE_VERTICES = 1u << 17;           // 3.5 MB
    static constexpr uint32_t MAX_PAGE_VERTICES = (30u << 20) / 28u;  // 30 MB

private:
    // Behind pointers: ranges keep the address of their page's allocator.
    struct Page {
        wgpu::Buffer buffer;
        RangeAllocator space;
    };
    // A new page for lists[i] of every i in `which` (`vertices` in all), filled at once.
    void add_page(std::string_view label, std::span<const size_t> which, uint64_t vertices,
                  std::span<const std::span<const uint8_t>> lists,
                  std::vector<std::unique_ptr<VertexBuffer>>& out);

    wgpu::Device device_;
    wgpu::Queue queue_;
    std::vector<std::unique_ptr<Page>> pages_;
    std::vector<ChunkVertex> sorted_;  // a list sorted for writing into a free range
};

// One vertex-usage buffer holding `bytes` (the line pass uses it for its instances).
wgpu::Buffer create_vertex_buffer_with_bytes(const wgpu::Device& device, std::string_view label,
                                             std::span<const uint8_t> bytes);

}  // namespace vellmora
