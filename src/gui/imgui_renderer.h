// A small Dear ImGui renderer on our WebGPU layer: one alpha-blended pipeline
// without depth, vertex and index buffers that grow as needed, and one bind
// group (texture view + sampler) per registered texture, which ImTextureID names.
// The HUD's internal piece: only gui.cpp and its tests include it (gui.h is the contract).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <imgui.h>
#include <webgpu/webgpu_cpp.h>

namespace vellmora {

// A scissor rectangle in target pixels.
struct ScissorRect {
    uint32_t x, y, width, height;
    bool operator==(const ScissorRect&) const = default;
};

// ImGui's clip rectangle (x0, y0, x1, y1 in points, relative to `display_pos`)
// as a scissor clamped to a target of width x height pixels at one pixel per
// point; nullopt when nothing of it is left to draw.
std::optional<ScissorRect> scissor_for_clip(ImVec4 clip, ImVec2 display_pos, uint32_t width, uint32_t height);

// Column-major orthographic projection mapping the display rectangle (y down)
// to clip space (y up), depth 0.5.
std::array<float, 16> ortho_projection(ImVec2 display_pos, ImVec2 display_size);

class ImGuiRenderer {
public:
    // A pipeline for `color_format` targets: no depth, one sample per pixel.
    ImGuiRenderer(const wgpu::Device& device, wgpu::TextureFormat color_format);

    // Makes `view` drawable by ImGui through the returned id, sampled with
    // clamp-to-edge and `filter` for magnification and minification.
    ImTextureID register_texture(const wgpu::Device& device, const wgpu::TextureView& view,
                                 wgpu::FilterMode filter);

    // Builds the atlas if needed, uploads it as a new texture (replacing the last
    // one) and stores its id in atlas.TexID.
    void upload_font_atlas(const wgpu::Device& device, const wgpu::Queue& queue, ImFontAtlas& atlas);

    // Writes the frame's vertices, indices and projection, growing the buffers.
    // The writes land on the queue at once: record at most one render per
    // submitted encoder.
    void prepare(const wgpu::Device& device, const wgpu::Queue& queue, const ImDrawData& data);

    // Records the prepared draw data into an open pass on a width x height target.
    void render(const wgpu::RenderPassEncoder& pass, const ImDrawData& data, uint32_t width,
                uint32_t height) const;

private:
    struct Slot {
        wgpu::TextureView view;  // kept alive for the bind group
        wgpu::Sampler sampler;
        wgpu::BindGroup bind_group;
    };

    Slot make_slot(const wgpu::Device& device, const wgpu::TextureView& view, wgpu::FilterMode filter) const;

    bool srgb_target_;
    wgpu::RenderPipeline pipeline_;
    wgpu::BindGroupLayout uniform_layout_;
    wgpu::BindGroupLayout texture_layout_;
    wgpu::Buffer uniform_buffer_;
    wgpu::BindGroup uniform_bind_group_;
    wgpu::Buffer vertex_buffer_;
    wgpu::Buffer index_buffer_;
    uint64_t vertex_capacity_ = 0;  // bytes
    uint64_t index_capacity_ = 0;   // bytes
    std::vector<Slot> slots_;       // ImTextureID n is slots_[n - 1]
    std::optional<size_t> font_slot_;
    wgpu::Texture font_texture_;
    std::vector<uint8_t> staging_;  // reused between frames
};

}  // namespace vellmora
