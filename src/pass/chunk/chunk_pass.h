// The chunk pass: draws every uploaded chunk mesh, textured from the block
// texture array, shaded by vertex light and fogged into the sky colour. It is
// the first pass of a frame and clears colour and depth. Also home of the
// render-pipeline settings every world pass shares.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <webgpu/webgpu_cpp.h>

#include "atlas/atlas.h"
#include "camera/camera.h"
#include "chunk/update.h"
#include "context/context.h"

namespace vellmora {

// Colour the chunk pass clears to; the fog fades into the same colour.
inline constexpr wgpu::Color SKY_COLOUR = {0.45, 0.59, 0.87, 1.0};

// Per-mesh uniform: the chunk origin in world units with w = 0.
struct Locals {
    float position[4];
};
static_assert(sizeof(Locals) == 16);

// The vertex buffer layout of ChunkVertex: stride 28, per vertex, locations 0-3.
wgpu::VertexBufferLayout chunk_vertex_layout();

// Pipeline "Render Pipeline" with vs_main/fs_main, premultiplied-alpha blending
// (colour one/one-minus-src-alpha, alpha one/zero), clockwise front faces with
// back faces culled, and depth less + write when `depth_format` is given.
wgpu::RenderPipeline create_render_pipeline(const wgpu::Device& device, const wgpu::PipelineLayout& layout,
                                            wgpu::TextureFormat color_format,
                                            std::optional<wgpu::TextureFormat> depth_format,
                                            std::span<const wgpu::VertexBufferLayout> vertex_layouts,
                                            const wgpu::ShaderModule& module);

// One 16-byte uniform buffer per chunk mesh; buffer i holds mesh i's Locals.
struct LocalsPool {
    std::string label = "[Chunk] Locals uniform pool";
    std::vector<wgpu::Buffer> buffers;
    uint64_t item_size = sizeof(Locals);

    // Releases every buffer, then creates n fresh ones (uniform | copy dst).
    void rebuild(const wgpu::Device& device, size_t n);
    size_t size() const { return buffers.size(); }
};

struct ChunkPass {
    Globals globals;  // CPU copy of the last written value
    wgpu::Buffer globals_buffer;
    wgpu::Sampler sampler;
    wgpu::BindGroupLayout globals_layout;
    wgpu::BindGroup globals_bind_group;
    wgpu::BindGroupLayout locals_layout;
    wgpu::RenderPipeline pipeline;
    // Entry i binds pool buffer i: created lazily at draw time, emptied by every
    // pool rebuild. A flat list, since the draw loop reads one per mesh every frame.
    std::vector<wgpu::BindGroup> locals_bind_groups;
    LocalsPool locals_pool;
    wgpu::Texture texture_array;  // 16 x 16 x texture_count, layer k = Atlas texture k
    wgpu::TextureView texture_array_view;

    // Builds every GPU object and uploads the Atlas's textures through `queue`.
    // `color_format` is the surface format the pass renders into. Creation errors
    // are reported through the device's error callback.
    static ChunkPass create(const wgpu::Device& device, const wgpu::Queue& queue,
                            wgpu::TextureFormat color_format, const Atlas& atlas);

    // Stores `value` and writes it at offset 0 of the globals buffer.
    void write_globals(const wgpu::Queue& queue, const Globals& value);
    // Grows the pool to at least n buffers (never shrinks) and forgets the old bind groups.
    void reserve_locals(const wgpu::Device& device, size_t n);
    // Writes meshes[i].position into pool buffer i for every i; fatal if the pool is too small.
    void write_locals(const wgpu::Queue& queue, std::span<const ChunkMesh> meshes) const;
    // Records "[Chunk] Render pass": clears colour to the sky and depth to 1, then
    // draws every mesh in list order. Each mesh's buffer must be a GpuVertexBuffer
    // and the pool must hold a buffer per mesh (fatal otherwise).
    void draw(const wgpu::Device& device, std::span<const ChunkMesh> meshes,
              const wgpu::TextureView& color_view, const wgpu::TextureView& depth_view,
              const wgpu::CommandEncoder& encoder);
};

}  // namespace vellmora
