#include "pass/chunk/gpu_buffers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/fatal.h"

namespace vellmora {

namespace {

constexpr uint64_t VERTEX_BYTES = sizeof(ChunkVertex);

uint32_t vertex_count_of(std::span<const uint8_t> bytes) {
    if (bytes.size() % VERTEX_BYTES != 0)
        fatal("a chunk vertex list of " + std::to_string(bytes.size()) +
              " bytes is no whole number of vertices");
    return static_cast<uint32_t>(bytes.size() / VERTEX_BYTES);
}

// The bytes of a list as its vertices (a whole number of them, checked before).
std::span<const ChunkVertex> vertices_of(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const ChunkVertex*>(bytes.data()), bytes.size() / VERTEX_BYTES};
}

}  // namespace

GpuVertexRange::~GpuVertexRange() {
    if (space_ != nullptr) {
        space_->free(first, count);
    } else if (buffer) {
        buffer.Destroy();  // frees the GPU memory now instead of when the last reference goes
    }
}

wgpu::Buffer create_vertex_buffer_with_bytes(const wgpu::Device& device, std::string_view label,
                                             std::span<const uint8_t> bytes) {
    // Mapping at creation needs a size that is a multiple of 4.
    const uint64_t padded = (bytes.size() + 3) & ~uint64_t{3};
    wgpu::BufferDescriptor desc;
    desc.label = wgpu::StringView(label.data(), label.size());
    desc.usage = wgpu::BufferUsage::Vertex;
    desc.size = padded;
    desc.mappedAtCreation = padded > 0;
    wgpu::Buffer buffer = device.CreateBuffer(&desc);
    if (padded > 0) {
        void* mapped = buffer.GetMappedRange(0, padded);
        // A null range means creation failed; the device has already reported it.
        if (mapped) {
            std::memcpy(mapped, bytes.data(), bytes.size());
            std::memset(static_cast<uint8_t*>(mapped) + bytes.size(), 0, padded - bytes.size());
        }
        buffer.Unmap();
    }
    return buffer;
}

std::unique_ptr<VertexBuffer> DeviceVertexBufferFactory::create_vertex_buffer(
    std::string_view label, std::span<const uint8_t> bytes) {
    const uint32_t count = vertex_count_of(bytes);
    if (count == 0) return std::make_unique<GpuVertexRange>(wgpu::Buffer(), 0, 0);
    return std::make_unique<GpuVertexRange>(create_vertex_buffer_with_bytes(device_, label, bytes), 0, count);
}

// --- The arena ----------------------------------------------------------------------------------

std::unique_ptr<VertexBuffer> VertexArena::create_vertex_buffer(std::string_view label,
                                                                std::span<const uint8_t> bytes) {
    const std::span<const uint8_t> one[] = {bytes};
    return std::move(create_vertex_buffers(label, one).front());
}

std::vector<std::unique_ptr<VertexBuffer>> VertexArena::create_vertex_buffers(
    std::string_view label, std::span<const std::span<const uint8_t>> lists) {
    std::vector<std::unique_ptr<VertexBuffer>> out(lists.size());
    std::vector<size_t> homeless;  // lists no page has room for
    uint64_t homeless_vertices = 0;
    for (size_t i = 0; i < lists.size(); ++i) {
        const uint32_t count = vertex_count_of(lists[i]);
        if (count == 0) {
            out[i] = std::make_unique<GpuVertexRange>(wgpu::Buffer(), 0, 0);
            continue;
        }
        for (const std::unique_ptr<Page>& page : pages_) {
            if (const std::optional<uint32_t> first = page->space.allocate(count)) {
                sorted_.resize(count);
                const FacingGroups groups = sort_by_facing(vertices_of(lists[i]), sorted_);
                queue_.WriteBuffer(page->buffer, *first * VERTEX_BYTES, sorted_.data(), lists[i].size());
                out[i] = std::make_unique<GpuVertexRange>(page->buffer, *first, count, &page->space, groups);
                break;
            }
        }
        if (!out[i]) {
            homeless.push_back(i);
            homeless_vertices += count;
        }
    }
    // New pages for the rest, each filled while mapped: no staging copy, and the
    // device never has to clear what is written here anyway. A page stays under
    // the size the C library still serves from its heap (see common/heap.h), whose
    // memory the start-up has prepared, instead of a fresh mapping of its own.
    size_t start = 0;
    while (start < homeless.size()) {
        uint64_t vertices = 0;
        size_t end = start;
        for (; end < homeless.size(); ++end) {
            const uint64_t more = vertices + vertex_count_of(lists[homeless[end]]);
            if (end > start && more + more / SPARE_DIVISOR > MAX_PAGE_VERTICES) break;
            vertices = more;
        }
        add_page(label, std::span(homeless).subspan(start, end - start), vertices, lists, out);
        start = end;
    }
    return out;
}

void VertexArena::add_page(std::string_view label, std::span<const size_t> which, uint64_t vertices,
                           std::span<const std::span<const uint8_t>> lists,
                           std::vector<std::unique_ptr<VertexBuffer>>& out) {
    const uint64_t capacity = std::max<uint64_t>(vertices + vertices / SPARE_DIVISOR, MIN_PAGE_VERTICES);
    if (capacity > UINT32_MAX) fatal("a chunk mesh too large for a vertex page");
    wgpu::BufferDescriptor desc;
    desc.label = wgpu::StringView(label.data(), label.size());
    desc.usage = wgpu::BufferUsage::Vertex | wgpu::BufferUsage::CopyDst;
    desc.size = capacity * VERTEX_BYTES;
    desc.mappedAtCreation = true;
    auto page = std::make_unique<Page>(Page{device_.CreateBuffer(&desc), RangeAllocator(uint32_t(capacity))});
    auto* mapped = static_cast<uint8_t*>(page->buffer.GetMappedRange(0, desc.size));
    for (size_t i : which) {
        const uint32_t count = vertex_count_of(lists[i]);
        const uint32_t first = page->space.allocate(count).value();  // sized for all of them
        // A null range means creation failed; the device has already reported it.
        FacingGroups groups = unsorted_groups(count);
        if (mapped != nullptr)
            groups = sort_by_facing(vertices_of(lists[i]),
                                    {reinterpret_cast<ChunkVertex*>(mapped + first * VERTEX_BYTES), count});
        out[i] = std::make_unique<GpuVertexRange>(page->buffer, first, count, &page->space, groups);
    }
    page->buffer.Unmap();
    pages_.push_back(std::move(page));
}

uint32_t VertexArena::free_vertices() const {
    uint32_t free = 0;
    for (const std::unique_ptr<Page>& page : pages_) free += page->space.free_units();
    return free;
}

}  // namespace vellmora
