// The line pass: draws 3D segments with a constant on-screen width over the
// block world, depth-tested against it. Runs after the chunk pass; the game
// uses it for the outline of the block under the crosshair.
#pragma once

#include <cstdint>
#include <span>

#include <webgpu/webgpu_cpp.h>

#include "camera/camera.h"
#include "pass/line/lines.h"

namespace vellmora {

// The vertex buffer layout of LineInstance: stride 44, per instance, locations 0-3.
wgpu::VertexBufferLayout line_instance_layout();

struct LinePass {
    Globals globals;  // CPU copy of the last written value
    wgpu::Buffer globals_buffer;
    wgpu::BindGroupLayout globals_layout;
    wgpu::BindGroup globals_bind_group;
    wgpu::RenderPipeline pipeline;
    wgpu::Buffer instance_buffer;  // replaced by every set_lines
    uint32_t instance_count = 0;

    // Builds every GPU object for a colour target of `color_format`, with an
    // empty instance buffer.
    static LinePass create(const wgpu::Device& device, wgpu::TextureFormat color_format);

    // Stores `value` and writes it at offset 0 of the globals buffer.
    void write_globals(const wgpu::Queue& queue, const Globals& value);
    // Replaces the instance buffer with a new one holding `lines` (zero bytes
    // for none). Called every frame.
    void set_lines(const wgpu::Device& device, std::span<const Line> lines);
    // Records "[Line] Render pass", which loads and keeps colour and depth and
    // draws 6 vertices per line instance.
    void draw(const wgpu::TextureView& color_view, const wgpu::TextureView& depth_view,
              const wgpu::CommandEncoder& encoder) const;
};

}  // namespace vellmora
