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

// Gives a range back to its page, or frees a buffer of its own.
void release(VertexSpan& span) {
    if (span.space != nullptr) {
        span.space->free(span.first, span.count);
    } else if (span.buffer) {
        span.buffer.Destroy();  // frees the GPU memory now instead of when the last reference goes
    }
}

}  // namespace

GpuVertexRange::~GpuVertexRange() {
    release(packed);
    release(full);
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
    VertexSpan full;
    if (count > 0) full = {create_vertex_buffer_with_bytes(device_, label, bytes), 0, count};
    return std::make_unique<GpuVertexRange>(VertexSpan{}, unsorted_groups(0), std::move(full));
}

// --- The arena ----------------------------------------------------------------------------------

std::unique_ptr<VertexBuffer> VertexArena::create_vertex_buffer(std::string_view label,
                                                                std::span<const uint8_t> bytes) {
    const std::span<const uint8_t> one[] = {bytes};
    return std::move(create_vertex_buffers(label, one).front());
}

std::vector<std::unique_ptr<VertexBuffer>> VertexArena::create_vertex_buffers(
    std::string_view label, std::span<const std::span<const uint8_t>> lists) {
    std::vector<PackedMesh> packed(lists.size());
    std::vector<const PackedMesh*> pointers(lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
        vertex_count_of(lists[i]);  // fatal unless whole vertices
        pack_mesh(vertices_of(lists[i]), packed[i], sorted_);
        pointers[i] = &packed[i];
    }
    return create_packed_buffers(label, pointers);
}

std::vector<std::unique_ptr<VertexBuffer>> VertexArena::create_packed_buffers(
    std::string_view label, std::span<const PackedMesh* const> meshes) {
    std::vector<uint32_t> packed_counts(meshes.size()), full_counts(meshes.size());
    for (size_t i = 0; i < meshes.size(); ++i) {
        packed_counts[i] = static_cast<uint32_t>(meshes[i]->packed.size());
        full_counts[i] = static_cast<uint32_t>(meshes[i]->rest.size());
    }
    const std::vector<Place> packed_at = place(packed_, label, packed_counts);
    const std::vector<Place> full_at = place(full_, label, full_counts);

    auto span_of = [](const Place& at, uint32_t count) {
        return count == 0 ? VertexSpan{} : VertexSpan{at.page->buffer, at.first, count, &at.page->space};
    };
    std::vector<std::unique_ptr<VertexBuffer>> out(meshes.size());
    for (size_t i = 0; i < meshes.size(); ++i) {
        write(packed_, packed_at[i], meshes[i]->packed.data(), packed_counts[i]);
        write(full_, full_at[i], meshes[i]->rest.data(), full_counts[i]);
        out[i] = std::make_unique<GpuVertexRange>(span_of(packed_at[i], packed_counts[i]), meshes[i]->groups,
                                                  span_of(full_at[i], full_counts[i]));
    }
    for (Pool* pool : {&packed_, &full_})
        for (const std::unique_ptr<Page>& page : pool->pages)
            if (page->filling) {
                if (page->mapped != nullptr) page->buffer.Unmap();
                page->mapped = nullptr;
                page->filling = false;
            }
    return out;
}

std::vector<VertexArena::Place> VertexArena::place(Pool& pool, std::string_view label,
                                                   std::span<const uint32_t> counts) {
    std::vector<Place> at(counts.size());
    std::vector<size_t> homeless;  // parts no page has room for
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0) continue;
        for (const std::unique_ptr<Page>& page : pool.pages) {
            if (const std::optional<uint32_t> first = page->space.allocate(counts[i])) {
                at[i] = {page.get(), *first};
                break;
            }
        }
        if (at[i].page == nullptr) homeless.push_back(i);
    }
    // New pages for the rest, each filled while mapped: no staging copy, and the
    // device never has to clear what is written here anyway. A page stays under
    // the size the C library still serves from its heap (see common/heap.h), whose
    // memory the start-up has prepared, instead of a fresh mapping of its own.
    const uint64_t max_vertices = MAX_PAGE_BYTES / pool.stride;
    size_t start = 0;
    while (start < homeless.size()) {
        uint64_t vertices = 0;
        size_t end = start;
        for (; end < homeless.size(); ++end) {
            const uint64_t more = vertices + counts[homeless[end]];
            if (end > start && more + more / SPARE_DIVISOR > max_vertices) break;
            vertices = more;
        }
        const uint64_t capacity = std::max<uint64_t>(vertices + vertices / SPARE_DIVISOR, MIN_PAGE_VERTICES);
        if (capacity > UINT32_MAX) fatal("a chunk mesh too large for a vertex page");
        wgpu::BufferDescriptor desc;
        desc.label = wgpu::StringView(label.data(), label.size());
        desc.usage = wgpu::BufferUsage::Vertex | wgpu::BufferUsage::CopyDst;
        desc.size = capacity * pool.stride;
        desc.mappedAtCreation = true;
        auto page =
            std::make_unique<Page>(Page{device_.CreateBuffer(&desc), RangeAllocator(uint32_t(capacity))});
        // A null range means creation failed; the device has already reported it,
        // and the page's ranges are left unwritten.
        page->mapped = static_cast<uint8_t*>(page->buffer.GetMappedRange(0, desc.size));
        page->filling = true;
        for (size_t k = start; k < end; ++k) {
            const size_t i = homeless[k];
            at[i] = {page.get(), page->space.allocate(counts[i]).value()};  // sized for all of them
        }
        pool.pages.push_back(std::move(page));
        start = end;
    }
    return at;
}

void VertexArena::write(const Pool& pool, const Place& at, const void* data, uint32_t count) {
    if (count == 0) return;
    const uint64_t offset = at.first * pool.stride;
    if (at.page->mapped != nullptr) {
        std::memcpy(at.page->mapped + offset, data, count * pool.stride);
    } else if (!at.page->filling) {
        queue_.WriteBuffer(at.page->buffer, offset, data, count * pool.stride);
    }
}

uint32_t VertexArena::free_vertices() const {
    uint32_t free = 0;
    for (const Pool* pool : {&packed_, &full_})
        for (const std::unique_ptr<Page>& page : pool->pages) free += page->space.free_units();
    return free;
}

}  // namespace vellmora
