#include "pass/chunk/gpu_buffers.h"

#include <cstring>

namespace vellmora {

GpuVertexBuffer::~GpuVertexBuffer() {
    if (buffer) buffer.Destroy();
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
    return std::make_unique<GpuVertexBuffer>(create_vertex_buffer_with_bytes(device_, label, bytes),
                                             bytes.size());
}

}  // namespace vellmora
