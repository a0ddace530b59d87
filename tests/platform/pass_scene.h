// Small scenes for the render pass tests: an Atlas of flat-coloured layers,
// boxes built face by face, a camera aimed at a point, colour and depth
// targets, and the colour maths the GPU does for an sRGB target.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "atlas/atlas.h"
#include "camera/camera.h"
#include "common/direction.h"
#include "common/vertex.h"
#include "gpu_test_util.h"
#include "pass/chunk/chunk_pass.h"
#include "pass/chunk/gpu_buffers.h"
#include "voxel/voxel.h"

namespace vellmora::test {

using Rgba = std::array<uint8_t, 4>;

inline constexpr wgpu::TextureFormat COLOR_FORMAT = wgpu::TextureFormat::RGBA8UnormSrgb;
// The sky clear colour as an sRGB target stores it.
inline constexpr Rgba SKY_BYTES = {179, 202, 240, 255};

// --- Colour maths of an sRGB target ------------------------------------------------

inline float srgb_to_linear(uint8_t byte) {
    const float c = byte / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

inline uint8_t linear_to_srgb(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    const float c = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(c * 255.0f));
}

// What the chunk shader writes for an opaque texel under `light`, seen from
// `distance` blocks away: linear multiply, fog toward the sky, sRGB encode.
inline Rgba lit_and_fogged(Rgba texel, float light, float distance) {
    const float sky[3] = {0.45f, 0.59f, 0.87f};
    const float fog = 1.0f - std::exp(-(0.01f * distance) * (0.01f * distance));
    Rgba out{0, 0, 0, 255};
    for (int c = 0; c < 3; ++c)
        out[c] = linear_to_srgb(srgb_to_linear(texel[c]) * light * (1 - fog) + sky[c] * fog);
    return out;
}

// What a black line of `alpha` leaves over `under`: dst * (1 - alpha) in linear
// space; the blend stores the line's own alpha.
inline Rgba darkened(Rgba under, float alpha) {
    Rgba out = under;
    for (int c = 0; c < 3; ++c) out[c] = linear_to_srgb(srgb_to_linear(under[c]) * (1.0f - alpha));
    out[3] = static_cast<uint8_t>(std::lround(alpha * 255.0f));
    return out;
}

// --- Content ------------------------------------------------------------------------

// An Atlas holding textures only: layer k is a flat 16 x 16 square of colours[k].
inline Atlas atlas_of_colours(std::span<const Rgba> colours) {
    Atlas atlas;
    atlas.texture_count = static_cast<uint32_t>(colours.size());
    for (const Rgba& c : colours)
        for (size_t t = 0; t < TEXTURE_SIZE * TEXTURE_SIZE; ++t)
            atlas.texture_data.insert(atlas.texture_data.end(), c.begin(), c.end());
    return atlas;
}

// Six vertices of the face of box lo..hi on side `d`, wound like the mesher's
// faces (clockwise on screen when seen from outside).
inline void append_face(std::vector<ChunkVertex>& out, Direction d, glm::vec3 lo, glm::vec3 hi, int32_t layer,
                        float light) {
    // Corners k1..k4 per direction: 0 picks lo, 1 picks hi, per axis.
    static constexpr std::array<std::array<std::array<int, 3>, 4>, 6> CORNERS = {{
        {{{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},  // Up
        {{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}}},  // Down
        {{{1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}}},  // North
        {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},  // East
        {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},  // South
        {{{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}}},  // West
    }};
    static constexpr std::array<std::array<float, 2>, 4> UV = {{{0, 1}, {0, 0}, {1, 0}, {1, 1}}};
    static constexpr std::array<int, 6> ORDER = {0, 1, 2, 2, 3, 0};
    const auto& corners = CORNERS[static_cast<size_t>(d)];
    for (int k : ORDER) {
        const auto& pick = corners[k];
        out.push_back({{pick[0] ? hi.x : lo.x, pick[1] ? hi.y : lo.y, pick[2] ? hi.z : lo.z},
                       {UV[k][0], UV[k][1]},
                       layer,
                       light});
    }
}

// All six faces of box lo..hi, one texture layer, light per Direction.
inline std::vector<ChunkVertex> box_vertices(glm::vec3 lo, glm::vec3 hi, int32_t layer,
                                             std::array<float, 6> lights = {1, 1, 1, 1, 1, 1}) {
    std::vector<ChunkVertex> out;
    for (Direction d : ALL_DIRECTIONS) append_face(out, d, lo, hi, layer, lights[static_cast<size_t>(d)]);
    return out;
}

inline ChunkMesh upload_mesh(const wgpu::Device& device, std::span<const ChunkVertex> vertices,
                             glm::vec3 position) {
    DeviceVertexBufferFactory factory(device);
    ChunkMesh mesh;
    mesh.vertex_buffer = factory.create_vertex_buffer(
        "Test mesh", {reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size_bytes()});
    mesh.vertex_count = static_cast<uint32_t>(vertices.size());
    mesh.position = {position.x, position.y, position.z, 0.0f};
    return mesh;
}

// --- Camera --------------------------------------------------------------------------

struct View {
    Camera camera;
    Globals globals;
    uint32_t width, height;

    // The pixel (column, row from the top) that world point p lands in.
    glm::ivec2 pixel_of(glm::vec3 p) const {
        const glm::mat4 m = glm::make_mat4(globals.projected_view);
        const glm::vec4 clip = m * glm::vec4(p, 1.0f);
        const float x = (clip.x / clip.w * 0.5f + 0.5f) * static_cast<float>(width);
        const float y = (0.5f - clip.y / clip.w * 0.5f) * static_cast<float>(height);
        return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
    }
    float distance_to(glm::vec3 p) const { return glm::length(p - camera.eye); }
};

// The game's lens (fovy pi/4, planes 0.1 and 100) at `eye`, looking at `target`.
inline View view_from(glm::vec3 eye, glm::vec3 target, uint32_t width, uint32_t height) {
    Camera camera(width, height, 0.7853982f, 0.1f, 100.0f);
    const glm::vec3 d = glm::normalize(target - eye);
    camera.eye = eye;
    camera.yaw = std::atan2(d.z, d.x);
    camera.pitch = std::asin(d.y);
    return {camera, compute_globals(camera, width, height), width, height};
}

// --- Targets -------------------------------------------------------------------------

struct Targets {
    uint32_t width, height;
    wgpu::Texture color;
    wgpu::TextureView color_view;
    wgpu::Texture depth;
    wgpu::TextureView depth_view;
};

inline Targets create_targets(const wgpu::Device& device, uint32_t width, uint32_t height) {
    Targets t{width, height, create_color_target(device, width, height, COLOR_FORMAT), {}, {}, {}};
    t.color_view = t.color.CreateView();
    wgpu::TextureDescriptor desc;
    desc.label = "Test depth target";
    desc.size = {width, height, 1};
    desc.format = DEPTH_FORMAT;
    desc.usage = wgpu::TextureUsage::RenderAttachment | wgpu::TextureUsage::CopySrc;
    t.depth = device.CreateTexture(&desc);
    t.depth_view = t.depth.CreateView();
    return t;
}

inline Pixels read_color(const GpuDevice& gpu, const Targets& t) {
    return read_texture(gpu, t.color, t.width, t.height);
}

inline Pixels read_depth(const GpuDevice& gpu, const Targets& t) {
    return read_texture(gpu, t.depth, t.width, t.height, 0, wgpu::TextureAspect::DepthOnly);
}

inline Rgba pixel(const Pixels& p, glm::ivec2 at) {
    return p.rgba(static_cast<uint32_t>(at.x), static_cast<uint32_t>(at.y));
}

// Draws `meshes` with the chunk pass into `t` and waits for the GPU.
inline void render_chunks(GpuDevice& gpu, ChunkPass& pass, std::span<const ChunkMesh> meshes,
                          const Targets& t) {
    wgpu::CommandEncoder encoder = gpu.device.CreateCommandEncoder();
    pass.draw(gpu.device, meshes, t.color_view, t.depth_view, encoder);
    submit_and_wait(gpu, encoder.Finish());
}

// Uploads the meshes' Locals (growing the pool as the frame update does) and the
// view's globals, then draws as render_chunks does.
inline void draw_chunks(GpuDevice& gpu, ChunkPass& pass, std::span<const ChunkMesh> meshes, const View& view,
                        const Targets& t) {
    pass.reserve_locals(gpu.device, meshes.size());
    pass.write_locals(gpu.queue, meshes);
    pass.write_globals(gpu.queue, view.globals);
    render_chunks(gpu, pass, meshes, t);
}

// "r,g,b,a", for failure messages.
inline std::string bytes_text(const Rgba& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
           std::to_string(c[3]);
}

}  // namespace vellmora::test
