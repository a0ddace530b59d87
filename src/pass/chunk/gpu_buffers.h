// The GPU side of the world's vertex-buffer seam: chunk meshes uploaded as
// vertex buffers on a WebGPU device.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include <webgpu/webgpu_cpp.h>

#include "chunk/update.h"

namespace vellmora {

// A vertex buffer on the device. The chunk pass draws a ChunkMesh by casting
// its VertexBuffer to this type: every buffer in the world comes from the factory below.
class GpuVertexBuffer : public VertexBuffer {
public:
    GpuVertexBuffer(wgpu::Buffer buffer, uint64_t size) : buffer(std::move(buffer)), size(size) {}
    // Frees the GPU memory now instead of when the last reference goes.
    ~GpuVertexBuffer() override;

    wgpu::Buffer buffer;
    uint64_t size;  // bytes of vertex data (the buffer may be padded to 4 bytes)
};

// Creates vertex-usage buffers initialised with the given bytes; an empty span
// gives a valid zero-byte buffer.
class DeviceVertexBufferFactory : public VertexBufferFactory {
public:
    explicit DeviceVertexBufferFactory(wgpu::Device device) : device_(std::move(device)) {}

    // Buffer labelled `label`, usage vertex only, holding `bytes`.
    std::unique_ptr<VertexBuffer> create_vertex_buffer(std::string_view label,
                                                       std::span<const uint8_t> bytes) override;

private:
    wgpu::Device device_;
};

// One vertex-usage buffer holding `bytes` (the line pass uses it for its instances).
wgpu::Buffer create_vertex_buffer_with_bytes(const wgpu::Device& device, std::string_view label,
                                             std::span<const uint8_t> bytes);

}  // namespace vellmora
