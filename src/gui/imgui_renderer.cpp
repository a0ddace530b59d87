/*
 * Turns ImGui draw data into WebGPU draw calls. The constructor builds the pipeline, the bind
 * group layouts and the uniform buffer for one colour format. Textures then go into slots_, and a
 * slot's position plus one is the ImTextureID that draw commands carry back. Each frame, prepare
 * copies the projection and geometry into GPU buffers, and render then records the draws into a
 * pass the caller has opened. Both need the same draw data, because render works out its buffer
 * offsets from the list order prepare used.
 */
#include "gui/imgui_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/fatal.h"
#include "context/context.h"

namespace vellmora {

namespace {

// ImGui's colours are sRGB bytes. On an sRGB target the hardware encodes what the
// shader writes, so the shader decodes the vertex colour first and the bytes that
// land in the target are the ones ImGui asked for.
constexpr const char* GUI_SHADER_WGSL = R"(
struct Uniforms {
    projection: mat4x4<f32>,
    srgb_target: f32,
};
@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(1) @binding(0) var tex_sampler: sampler;
@group(1) @binding(1) var tex: texture_2d<f32>;

struct VertexIn {
    @location(0) position: vec2<f32>,
    @location(1) uv: vec2<f32>,
    @location(2) color: vec4<f32>,
};

struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
    @location(1) color: vec4<f32>,
};

fn srgb_to_linear(c: vec3<f32>) -> vec3<f32> {
    let low = c / 12.92;
    let high = pow((c + vec3<f32>(0.055)) / 1.055, vec3<f32>(2.4));
    return select(high, low, c <= vec3<f32>(0.04045));
}

@vertex
fn vs_main(in: VertexIn) -> VertexOut {
    var out: VertexOut;
    out.position = uniforms.projection * vec4<f32>(in.position, 0.0, 1.0);
    out.uv = in.uv;
    var rgb = in.color.rgb;
    if (uniforms.srgb_target > 0.5) {
        rgb = srgb_to_linear(rgb);
    }
    out.color = vec4<f32>(rgb, in.color.a);
    return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
    return in.color * textureSample(tex, tex_sampler, in.uv);
}
)";

// Must match the WGSL struct byte for byte. The matrix takes 64 bytes and srgb_target sits at
// offset 64, ending at 68; WGSL rounds the size up to the matrix's 16-byte alignment, so padding
// fills it to 80.
struct Uniforms {
    std::array<float, 16> projection;
    float srgb_target;
    float padding[3];
};
static_assert(sizeof(Uniforms) == 80);

// Position 8 bytes, uv 8 and packed colour 4 make 20. A custom ImDrawVert would need new
// attributes in the constructor.
static_assert(sizeof(ImDrawVert) == 20, "the vertex layout below assumes ImGui's default ImDrawVert");
// render passes IndexFormat::Uint16, so a wider ImDrawIdx has to change that too.
static_assert(sizeof(ImDrawIdx) == 2, "the index format below assumes 16-bit indices");

// Buffer writes must be a multiple of four bytes long.
uint64_t align4(uint64_t bytes) {
    // Rounds up to the next multiple of four: 6 bytes (three indices) become 8, and 8 stays 8.
    return (bytes + 3) & ~uint64_t{3};
}

// CopyDst is added here because the buffers are filled through Queue::WriteBuffer, which requires
// it.
wgpu::Buffer create_buffer(const wgpu::Device& device, const char* label, wgpu::BufferUsage usage,
                           uint64_t size) {
    wgpu::BufferDescriptor desc;
    desc.label = label;
    desc.usage = usage | wgpu::BufferUsage::CopyDst;
    desc.size = size;
    return device.CreateBuffer(&desc);
}

// Ids start at one, so slot 0 is id 1 and the value 0 stays free to mean no texture; render undoes
// the shift.
ImTextureID id_for_slot(size_t slot) {
    return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(slot + 1));
}

}  // namespace

// The clip holds left, top, right and bottom in ImGui's coordinates. It is moved to the target's
// origin and clamped to the target, since WebGPU rejects a scissor that reaches outside the
// attachment. With display_pos at zero, (10.4, 5, 20.2, 8) becomes x 10, y 5, width 11, height 3.
std::optional<ScissorRect> scissor_for_clip(ImVec4 clip, ImVec2 display_pos, uint32_t width,
                                            uint32_t height) {
    // Outward to whole pixels so a partly covered pixel is not cut off.
    const float x0 = std::max(0.0f, std::floor(clip.x - display_pos.x));
    const float y0 = std::max(0.0f, std::floor(clip.y - display_pos.y));
    const float x1 = std::min(static_cast<float>(width), std::ceil(clip.z - display_pos.x));
    const float y1 = std::min(static_cast<float>(height), std::ceil(clip.w - display_pos.y));
    // A clip wholly off the target ends up with its edges crossed or equal. It has to leave here,
    // because converting a negative width to uint32_t is undefined.
    if (!(x1 > x0 && y1 > y0)) return std::nullopt;
    return ScissorRect{static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), static_cast<uint32_t>(x1 - x0),
                       static_cast<uint32_t>(y1 - y0)};
}

// Column-major, as WGSL expects: the last four values are the translation. With the origin at zero
// and a size of 1920x1080, the scales are 2/1920 and -2/1080 and the translation is (-1, 1), so
// (0, 0) maps to (-1, 1) and (1920, 1080) to (1, -1). The negative y scale turns ImGui's downward
// y into clip space's upward y, and z = 0 lands at 0.5, inside the 0 to 1 depth range.
std::array<float, 16> ortho_projection(ImVec2 display_pos, ImVec2 display_size) {
    const float l = display_pos.x;
    const float r = display_pos.x + display_size.x;
    const float t = display_pos.y;
    const float b = display_pos.y + display_size.y;
    return {
        2.0f / (r - l),
        0.0f,
        0.0f,
        0.0f,  //
        0.0f,
        2.0f / (t - b),
        0.0f,
        0.0f,  //
        0.0f,
        0.0f,
        0.5f,
        0.0f,  //
        (r + l) / (l - r),
        (t + b) / (b - t),
        0.5f,
        1.0f,
    };
}

ImGuiRenderer::ImGuiRenderer(const wgpu::Device& device, wgpu::TextureFormat color_format)
    : srgb_target_(is_srgb_format(color_format)) {
    const wgpu::ShaderModule module = create_wgsl_module(device, "[Gui] Shader", GUI_SHADER_WGSL);

    wgpu::BindGroupLayoutEntry uniform_entry{};
    uniform_entry.binding = 0;
    uniform_entry.visibility = wgpu::ShaderStage::Vertex;
    uniform_entry.buffer.type = wgpu::BufferBindingType::Uniform;
    uniform_entry.buffer.minBindingSize = sizeof(Uniforms);
    wgpu::BindGroupLayoutDescriptor uniform_layout_desc;
    uniform_layout_desc.label = "[Gui] Uniform bind group layout";
    uniform_layout_desc.entryCount = 1;
    uniform_layout_desc.entries = &uniform_entry;
    uniform_layout_ = device.CreateBindGroupLayout(&uniform_layout_desc);

    // Kept in a group apart from the uniforms, so render can switch textures between draws by
    // rebinding group 1 alone.
    std::array<wgpu::BindGroupLayoutEntry, 2> texture_entries{};
    texture_entries[0].binding = 0;
    texture_entries[0].visibility = wgpu::ShaderStage::Fragment;
    // A filtering binding accepts both nearest and linear samplers, so one pipeline serves either
    // kind of slot.
    texture_entries[0].sampler.type = wgpu::SamplerBindingType::Filtering;
    texture_entries[1].binding = 1;
    texture_entries[1].visibility = wgpu::ShaderStage::Fragment;
    texture_entries[1].texture.sampleType = wgpu::TextureSampleType::Float;
    texture_entries[1].texture.viewDimension = wgpu::TextureViewDimension::e2D;
    wgpu::BindGroupLayoutDescriptor texture_layout_desc;
    texture_layout_desc.label = "[Gui] Texture bind group layout";
    texture_layout_desc.entryCount = texture_entries.size();
    texture_layout_desc.entries = texture_entries.data();
    texture_layout_ = device.CreateBindGroupLayout(&texture_layout_desc);

    // Created once and rewritten in place by prepare, so the bind group below stays valid from
    // frame to frame.
    uniform_buffer_ =
        create_buffer(device, "[Gui] Uniform buffer", wgpu::BufferUsage::Uniform, sizeof(Uniforms));
    wgpu::BindGroupEntry uniform_group_entry{};
    uniform_group_entry.binding = 0;
    uniform_group_entry.buffer = uniform_buffer_;
    uniform_group_entry.size = sizeof(Uniforms);
    wgpu::BindGroupDescriptor uniform_group_desc;
    uniform_group_desc.label = "[Gui] Uniform bind group";
    uniform_group_desc.layout = uniform_layout_;
    uniform_group_desc.entryCount = 1;
    uniform_group_desc.entries = &uniform_group_entry;
    uniform_bind_group_ = device.CreateBindGroup(&uniform_group_desc);

    // Position in this array is the group number in the shader: uniforms 0, texture 1.
    const std::array<wgpu::BindGroupLayout, 2> group_layouts = {uniform_layout_, texture_layout_};
    wgpu::PipelineLayoutDescriptor pipeline_layout_desc;
    pipeline_layout_desc.label = "[Gui] Pipeline layout";
    pipeline_layout_desc.bindGroupLayoutCount = group_layouts.size();
    pipeline_layout_desc.bindGroupLayouts = group_layouts.data();
    const wgpu::PipelineLayout pipeline_layout = device.CreatePipelineLayout(&pipeline_layout_desc);

    // The last number is the shader location. Unorm8x4 turns the four colour bytes into floats
    // from 0 to 1.
    const std::array<wgpu::VertexAttribute, 3> attributes = {{
        {nullptr, wgpu::VertexFormat::Float32x2, offsetof(ImDrawVert, pos), 0},
        {nullptr, wgpu::VertexFormat::Float32x2, offsetof(ImDrawVert, uv), 1},
        {nullptr, wgpu::VertexFormat::Unorm8x4, offsetof(ImDrawVert, col), 2},
    }};
    const wgpu::VertexBufferLayout vertex_layout = vertex_buffer_layout(attributes, sizeof(ImDrawVert));

    // Colours are not premultiplied, so the source is scaled by its alpha here. The alpha channel
    // uses One instead, which keeps an opaque target opaque: alpha 0.5 over 1 gives 0.5 + 1 * 0.5
    // = 1, where SrcAlpha would give 0.75.
    wgpu::BlendState blend;
    blend.color = {wgpu::BlendOperation::Add, wgpu::BlendFactor::SrcAlpha,
                   wgpu::BlendFactor::OneMinusSrcAlpha};
    blend.alpha = {wgpu::BlendOperation::Add, wgpu::BlendFactor::One, wgpu::BlendFactor::OneMinusSrcAlpha};
    wgpu::ColorTargetState target;
    target.format = color_format;
    target.blend = &blend;
    target.writeMask = wgpu::ColorWriteMask::All;

    wgpu::FragmentState fragment;
    fragment.module = module;
    fragment.entryPoint = "fs_main";
    fragment.targetCount = 1;
    fragment.targets = &target;

    // With no depth-stencil state and one sample, the pass given to render must have no depth
    // attachment and a single-sampled target. Draw order alone decides what is on top.
    wgpu::RenderPipelineDescriptor pipeline_desc;
    pipeline_desc.label = "[Gui] Render pipeline";
    pipeline_desc.layout = pipeline_layout;
    pipeline_desc.vertex.module = module;
    pipeline_desc.vertex.entryPoint = "vs_main";
    pipeline_desc.vertex.bufferCount = 1;
    pipeline_desc.vertex.buffers = &vertex_layout;
    pipeline_desc.primitive.topology = wgpu::PrimitiveTopology::TriangleList;
    pipeline_desc.primitive.frontFace = wgpu::FrontFace::CCW;
    pipeline_desc.primitive.cullMode = wgpu::CullMode::None;  // ImGui mixes windings
    pipeline_desc.multisample.count = 1;
    pipeline_desc.fragment = &fragment;
    pipeline_ = device.CreateRenderPipeline(&pipeline_desc);
}

// Needs texture_layout_, which the constructor creates. The filter is fixed per slot, so the same
// view can be registered twice with different filters.
ImGuiRenderer::Slot ImGuiRenderer::make_slot(const wgpu::Device& device, const wgpu::TextureView& view,
                                             wgpu::FilterMode filter) const {
    Slot slot;
    slot.view = view;
    wgpu::SamplerDescriptor sampler_desc;
    sampler_desc.label = "[Gui] Texture sampler";
    sampler_desc.addressModeU = wgpu::AddressMode::ClampToEdge;
    sampler_desc.addressModeV = wgpu::AddressMode::ClampToEdge;
    sampler_desc.addressModeW = wgpu::AddressMode::ClampToEdge;
    sampler_desc.magFilter = filter;
    sampler_desc.minFilter = filter;
    sampler_desc.mipmapFilter = wgpu::MipmapFilterMode::Nearest;
    slot.sampler = device.CreateSampler(&sampler_desc);

    std::array<wgpu::BindGroupEntry, 2> entries{};
    entries[0].binding = 0;
    entries[0].sampler = slot.sampler;
    entries[1].binding = 1;
    entries[1].textureView = view;
    wgpu::BindGroupDescriptor desc;
    desc.label = "[Gui] Texture bind group";
    desc.layout = texture_layout_;
    desc.entryCount = entries.size();
    desc.entries = entries.data();
    slot.bind_group = device.CreateBindGroup(&desc);
    return slot;
}

// Appending leaves earlier slots where they are, so ids handed out before stay valid.
ImTextureID ImGuiRenderer::register_texture(const wgpu::Device& device, const wgpu::TextureView& view,
                                            wgpu::FilterMode filter) {
    slots_.push_back(make_slot(device, view, filter));
    return id_for_slot(slots_.size() - 1);
}

// May be called again after the atlas changes: the new texture takes over the old font slot.
void ImGuiRenderer::upload_font_atlas(const wgpu::Device& device, const wgpu::Queue& queue,
                                      ImFontAtlas& atlas) {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Builds the atlas first if that has not happened yet. The pixels stay owned by the atlas.
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (pixels == nullptr || width <= 0 || height <= 0) fatal("the GUI font atlas could not be built");

    // Coverage lives in alpha over white, so a linear format keeps it as is.
    wgpu::TextureDescriptor desc;
    desc.label = "[Gui] Font atlas";
    desc.usage = wgpu::TextureUsage::TextureBinding | wgpu::TextureUsage::CopyDst;
    desc.dimension = wgpu::TextureDimension::e2D;
    desc.size = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
    desc.format = wgpu::TextureFormat::RGBA8Unorm;
    font_texture_ = device.CreateTexture(&desc);

    wgpu::TexelCopyTextureInfo destination;
    destination.texture = font_texture_;
    destination.aspect = wgpu::TextureAspect::All;
    wgpu::TexelCopyBufferLayout layout;
    // Rows are tightly packed at four bytes a pixel, so a width of 512 gives 2048. WriteTexture
    // does not ask for the 256-byte row alignment that buffer-to-texture copies need.
    layout.bytesPerRow = static_cast<uint32_t>(width) * 4;
    layout.rowsPerImage = static_cast<uint32_t>(height);
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    queue.WriteTexture(&destination, pixels, bytes, &layout, &desc.size);

    Slot slot = make_slot(device, font_texture_.CreateView(), wgpu::FilterMode::Linear);
    // Replacing in place keeps the font's id the same; appending again would leave the old slot
    // behind and change the id.
    if (font_slot_) {
        slots_[*font_slot_] = std::move(slot);
    } else {
        slots_.push_back(std::move(slot));
        font_slot_ = slots_.size() - 1;
    }
    // Text commands take their texture id from the atlas. One left at 0 would make render stop
    // with a fatal error.
    atlas.SetTexID(id_for_slot(*font_slot_));
}

// Must run before the commands recorded by render are submitted, since queue writes land ahead of
// a later submit. A second call before that submit would overwrite the first call's geometry and
// projection.
void ImGuiRenderer::prepare(const wgpu::Device& device, const wgpu::Queue& queue, const ImDrawData& data) {
    Uniforms uniforms{};
    uniforms.projection = ortho_projection(data.DisplayPos, data.DisplaySize);
    uniforms.srgb_target = srgb_target_ ? 1.0f : 0.0f;
    queue.WriteBuffer(uniform_buffer_, 0, &uniforms, sizeof(uniforms));

    const uint64_t vertex_bytes = static_cast<uint64_t>(data.TotalVtxCount) * sizeof(ImDrawVert);
    const uint64_t index_bytes = align4(static_cast<uint64_t>(data.TotalIdxCount) * sizeof(ImDrawIdx));
    // The buffers may not exist yet when nothing has been drawn; render tests the same counts and
    // returns before touching them.
    if (vertex_bytes == 0 || index_bytes == 0) return;

    // Grown by doubling so a busy frame does not reallocate every time.
    if (vertex_bytes > vertex_capacity_) {
        // With a capacity of 2000, a need of 3000 gives 4000, while a need of 10000 gives exactly
        // 10000. The old contents need no copying, as the whole frame is written below.
        vertex_capacity_ = std::max(vertex_bytes, vertex_capacity_ * 2);
        vertex_buffer_ =
            create_buffer(device, "[Gui] Vertex buffer", wgpu::BufferUsage::Vertex, vertex_capacity_);
    }
    if (index_bytes > index_capacity_) {
        index_capacity_ = std::max(index_bytes, index_capacity_ * 2);
        index_buffer_ =
            create_buffer(device, "[Gui] Index buffer", wgpu::BufferUsage::Index, index_capacity_);
    }

    // One scratch area serves both uploads in turn, so it takes the larger size. WriteBuffer
    // copies the bytes before it returns, which lets the indices overwrite the vertices.
    staging_.resize(std::max(vertex_bytes, index_bytes));
    size_t at = 0;
    // Lists are packed end to end in CmdLists order, the layout render's running offsets assume.
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImVector<ImDrawVert>& v = data.CmdLists[i]->VtxBuffer;
        std::memcpy(staging_.data() + at, v.Data, v.size_in_bytes());
        at += v.size_in_bytes();
    }
    queue.WriteBuffer(vertex_buffer_, 0, staging_.data(), vertex_bytes);

    at = 0;
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImVector<ImDrawIdx>& idx = data.CmdLists[i]->IdxBuffer;
        std::memcpy(staging_.data() + at, idx.Data, idx.size_in_bytes());
        at += idx.size_in_bytes();
    }
    // An odd index count leaves two bytes of padding that still hold old vertex data. With 9
    // indices, at is 18 and index_bytes is 20, so bytes 18 and 19 are zeroed.
    std::fill(staging_.begin() + static_cast<ptrdiff_t>(at),
              staging_.begin() + static_cast<ptrdiff_t>(index_bytes), uint8_t{0});
    queue.WriteBuffer(index_buffer_, 0, staging_.data(), index_bytes);
}

// Width and height are the target's size in pixels and bound both viewport and scissors. The font
// and any other texture in use must have been registered by now.
void ImGuiRenderer::render(const wgpu::RenderPassEncoder& pass, const ImDrawData& data, uint32_t width,
                           uint32_t height) const {
    if (data.TotalVtxCount == 0 || data.TotalIdxCount == 0 || width == 0 || height == 0) return;
    pass.SetPipeline(pipeline_);
    pass.SetBindGroup(0, uniform_bind_group_, 0, nullptr);
    pass.SetVertexBuffer(0, vertex_buffer_, 0,
                         static_cast<uint64_t>(data.TotalVtxCount) * sizeof(ImDrawVert));
    pass.SetIndexBuffer(index_buffer_, wgpu::IndexFormat::Uint16, 0,
                        align4(static_cast<uint64_t>(data.TotalIdxCount) * sizeof(ImDrawIdx)));
    pass.SetViewport(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f);

    // Where the current list starts in the shared buffers. Each list numbers its vertices from its
    // own start, so these bases are added to every draw.
    uint32_t list_first_index = 0;
    int32_t list_first_vertex = 0;
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback != nullptr) {
                // The reset marker needs nothing: no callback changes the pass state.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(&list, &cmd);
                continue;
            }
            if (cmd.ElemCount == 0) continue;
            // A command clipped away entirely is skipped, as its geometry could not touch a pixel.
            const auto scissor = scissor_for_clip(cmd.ClipRect, data.DisplayPos, width, height);
            if (!scissor) continue;
            const auto id = reinterpret_cast<uintptr_t>(cmd.GetTexID());
            // Tested before the lookup because id - 1 would wrap round for 0. With two slots, ids
            // 1 and 2 pass and 3 is fatal.
            if (id == 0 || id > slots_.size()) {
                fatal("the GUI drew with texture id " + std::to_string(id) + ", which was never registered");
            }
            pass.SetBindGroup(1, slots_[id - 1].bind_group, 0, nullptr);
            pass.SetScissorRect(scissor->x, scissor->y, scissor->width, scissor->height);
            // If the first list has 100 vertices and 150 indices, a command in the second with
            // IdxOffset 6 and VtxOffset 0 starts at index 156 with base vertex 100.
            pass.DrawIndexed(cmd.ElemCount, 1, list_first_index + cmd.IdxOffset,
                             list_first_vertex + static_cast<int32_t>(cmd.VtxOffset), 0);
        }
        // Advanced by the list's full buffer sizes, not by what was drawn, because skipped
        // commands still occupy their place in the buffers.
        list_first_index += static_cast<uint32_t>(list.IdxBuffer.Size);
        list_first_vertex += list.VtxBuffer.Size;
    }
}

}  // namespace vellmora
