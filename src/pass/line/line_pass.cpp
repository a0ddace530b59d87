/*
 * Draws lines as instances of six vertices each, over the colour and depth already in the targets.
 * create() builds the pipeline, a uniform buffer of its own and an empty instance buffer;
 * set_lines() swaps in a new instance buffer, write_globals() uploads the camera data, and draw()
 * records a render pass using both. The uniform buffer gets its contents only from
 * write_globals(), so call that before the first drawing is submitted.
 */
#include "pass/line/line_pass.h"

#include <array>
#include <vector>

#include "pass/chunk/chunk_pass.h"
#include "pass/chunk/gpu_buffers.h"
#include "pass/line/line_shader.h"

namespace vellmora {

namespace {

constexpr const char* INSTANCE_BUFFER_LABEL = "[Line] Instance buffer";

// The packed instances are a local vector; their bytes are copied into the buffer before it goes.
// An empty list gives a buffer of size zero, which is never mapped.
wgpu::Buffer create_instance_buffer(const wgpu::Device& device, std::span<const Line> lines) {
    const std::vector<LineInstance> instances = pack_lines(lines);
    const auto* bytes = reinterpret_cast<const uint8_t*>(instances.data());
    return create_vertex_buffer_with_bytes(device, INSTANCE_BUFFER_LABEL,
                                           {bytes, instances.size() * sizeof(LineInstance)});
}

}  // namespace

// The locations must match the inputs of the line shader. The only buffer steps per instance, so
// all six vertices of a line read the same values. The attributes are static because the layout
// merely points at them.
wgpu::VertexBufferLayout line_instance_layout() {
    static const std::array<wgpu::VertexAttribute, 4> attributes = {{
        {nullptr, wgpu::VertexFormat::Float32x3, offsetof(LineInstance, position_a), 0},
        {nullptr, wgpu::VertexFormat::Float32x3, offsetof(LineInstance, position_b), 1},
        {nullptr, wgpu::VertexFormat::Float32, offsetof(LineInstance, width), 2},
        {nullptr, wgpu::VertexFormat::Float32x4, offsetof(LineInstance, color), 3},
    }};
    return vertex_buffer_layout(attributes, sizeof(LineInstance), wgpu::VertexStepMode::Instance);
}

LinePass LinePass::create(const wgpu::Device& device, wgpu::TextureFormat color_format) {
    LinePass pass;
    wgpu::ShaderModule module = create_wgsl_module(device, "[Line] Shader", LINE_SHADER_WGSL);

    // With minBindingSize set, a buffer too small for Globals is rejected when the bind group is
    // made instead of at each draw.
    wgpu::BindGroupLayoutEntry entry{};
    entry.binding = 0;
    entry.visibility = wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment;
    entry.buffer.type = wgpu::BufferBindingType::Uniform;
    entry.buffer.minBindingSize = sizeof(Globals);
    wgpu::BindGroupLayoutDescriptor layout_desc;
    layout_desc.label = "[Line] Globals bind group layout";
    layout_desc.entryCount = 1;
    layout_desc.entries = &entry;
    pass.globals_layout = device.CreateBindGroupLayout(&layout_desc);

    wgpu::BufferDescriptor buffer_desc;
    buffer_desc.label = "[Line] Globals uniform buffer";
    buffer_desc.usage = wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst;
    buffer_desc.size = sizeof(Globals);
    pass.globals_buffer = device.CreateBuffer(&buffer_desc);

    // The group refers to the buffer, not to its contents, so write_globals() can change the
    // values without a new bind group.
    wgpu::BindGroupEntry group_entry{};
    group_entry.binding = 0;
    group_entry.buffer = pass.globals_buffer;
    wgpu::BindGroupDescriptor group_desc;
    group_desc.label = "[Line] Globals bind group";
    group_desc.layout = pass.globals_layout;
    group_desc.entryCount = 1;
    group_desc.entries = &group_entry;
    pass.globals_bind_group = device.CreateBindGroup(&group_desc);

    wgpu::PipelineLayoutDescriptor pipeline_layout_desc;
    pipeline_layout_desc.label = "[Line] Pipeline";
    pipeline_layout_desc.bindGroupLayoutCount = 1;
    pipeline_layout_desc.bindGroupLayouts = &pass.globals_layout;
    wgpu::PipelineLayout pipeline_layout = device.CreatePipelineLayout(&pipeline_layout_desc);

    const std::array<wgpu::VertexBufferLayout, 1> vertex_layouts = {line_instance_layout()};
    pass.pipeline =
        create_render_pipeline(device, pipeline_layout, color_format, DEPTH_FORMAT, vertex_layouts, module);

    // Fills only the copy on the CPU side; nothing is uploaded here.
    pass.globals = identity_globals();
    // Gives draw() a real buffer to bind even if set_lines() has not been called yet.
    pass.instance_buffer = create_instance_buffer(device, {});
    pass.instance_count = 0;
    return pass;
}

// Queue writes take effect before commands submitted later, so passes recorded for one submit all
// see the last value written, not the one current when each was recorded.
void LinePass::write_globals(const wgpu::Queue& queue, const Globals& value) {
    globals = value;
    queue.WriteBuffer(globals_buffer, 0, &globals, sizeof(Globals));
}

void LinePass::set_lines(const wgpu::Device& device, std::span<const Line> lines) {
    // The old buffer is released with its last reference; no Destroy(), so a
    // pass recorded but not yet submitted still finds it alive.
    instance_buffer = create_instance_buffer(device, lines);
    // Must change together with the buffer: draw() takes its instance count from here, and a count
    // above what the buffer holds would fail validation.
    instance_count = static_cast<uint32_t>(lines.size());
}

void LinePass::draw(const wgpu::TextureView& color_view, const wgpu::TextureView& depth_view,
                    const wgpu::CommandEncoder& encoder) const {
    wgpu::RenderPassColorAttachment color;
    color.view = color_view;
    // Load keeps what earlier passes drew; Clear would leave only the lines. The depth is loaded
    // too, so lines can be tested against the scene already there.
    color.loadOp = wgpu::LoadOp::Load;
    color.storeOp = wgpu::StoreOp::Store;
    wgpu::RenderPassDepthStencilAttachment depth;
    depth.view = depth_view;
    depth.depthLoadOp = wgpu::LoadOp::Load;
    depth.depthStoreOp = wgpu::StoreOp::Store;

    wgpu::RenderPassDescriptor desc;
    desc.label = "[Line] Render pass";
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &color;
    desc.depthStencilAttachment = &depth;
    wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&desc);
    pass.SetPipeline(pipeline);
    pass.SetBindGroup(0, globals_bind_group, 0, nullptr);
    pass.SetVertexBuffer(0, instance_buffer, 0, wgpu::kWholeSize);
    // Six vertices for each line. Without lines the pass is still recorded, with zero instances,
    // and leaves the targets as they were.
    pass.Draw(6, instance_count, 0, 0);
    pass.End();
}

}  // namespace vellmora
