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
#include "chunk/visibility.h"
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
// The vertex buffer layout of PackedVertex: stride 12, per vertex, locations 0-1.
wgpu::VertexBufferLayout packed_vertex_layout();

// Pipeline "Render Pipeline" with vs_main/fs_main, premultiplied-alpha blending
// (colour one/one-minus-src-alpha, alpha one/zero), clockwise front faces with
// back faces culled, and depth less + write when `depth_format` is given.
wgpu::RenderPipeline create_render_pipeline(const wgpu::Device& device, const wgpu::PipelineLayout& layout,
                                            wgpu::TextureFormat color_format,
                                            std::optional<wgpu::TextureFormat> depth_format,
                                            std::span<const wgpu::VertexBufferLayout> vertex_layouts,
                                            const wgpu::ShaderModule& module);

// The Locals of every chunk mesh in one uniform buffer: slot i, at i * stride,
// holds mesh i's Locals, and the draw picks it with a dynamic offset. (One buffer
// and one bind group, rather than one per mesh, keeps the device's bookkeeping
// per frame from growing with the number of chunks.)
struct LocalsPool {
    std::string label = "[Chunk] Locals uniform pool";
    wgpu::Buffer buffer;
    size_t slots = 0;
    uint64_t item_size = sizeof(Locals);
    // WebGPU's default minUniformBufferOffsetAlignment (the device asks for the default limits).
    static constexpr uint64_t STRIDE = 256;

    // Releases the buffer, then creates one of n slots (uniform | copy dst).
    void rebuild(const wgpu::Device& device, size_t n);
    size_t size() const { return slots; }
};

struct ChunkPass {
    Globals globals;  // CPU copy of the last written value
    wgpu::Buffer globals_buffer;
    wgpu::Sampler sampler;
    wgpu::BindGroupLayout globals_layout;
    wgpu::BindGroup globals_bind_group;
    wgpu::BindGroupLayout locals_layout;
    wgpu::RenderPipeline pipeline;         // draws ChunkVertex
    wgpu::RenderPipeline packed_pipeline;  // draws PackedVertex, with the same bind groups
    // Binds the pool's buffer (one slot wide, at a dynamic offset) and the texture
    // array; made again whenever the pool is rebuilt.
    wgpu::BindGroup locals_bind_group;
    LocalsPool locals_pool;
    wgpu::Texture texture_array;  // 16 x 16 x texture_count, layer k = Atlas texture k
    wgpu::TextureView texture_array_view;
    wgpu::TextureFormat color_format = wgpu::TextureFormat::Undefined;
    // Off only to compare pictures. `cull`: leave out meshes whose box is out of
    // view. `skip_facing_away`: of each mesh draw only the facing groups that may
    // face the camera. Both off: every mesh whole.
    bool cull = true;
    bool skip_facing_away = true;
    // `occlude`: also leave out chunks no line of sight reaches through open cells
    // (see chunk/visibility.h). That holds only while the view starts in open
    // cells, which the caller, who has the world, says each frame in
    // `view_starts_open` (no opaque cell overlaps view_start() of the globals).
    bool occlude = true;
    bool view_starts_open = true;

    // Builds every GPU object and uploads the Atlas's textures through `queue`.
    // `color_format` is the surface format the pass renders into. Creation errors
    // are reported through the device's error callback.
    static ChunkPass create(const wgpu::Device& device, const wgpu::Queue& queue,
                            wgpu::TextureFormat color_format, const Atlas& atlas);

    // Stores `value` and writes it at offset 0 of the globals buffer.
    void write_globals(const wgpu::Queue& queue, const Globals& value);
    // Grows the pool to at least n slots (never shrinks) and binds the new buffer.
    void reserve_locals(const wgpu::Device& device, size_t n);
    // Writes meshes[i].position into slot i for every i, in one upload; fatal if
    // the pool is too small.
    void write_locals(const wgpu::Queue& queue, std::span<const ChunkMesh> meshes);
    // Records "[Chunk] Render pass": clears colour to the sky and depth to 1, then
    // draws the meshes in list order, leaving out those without vertices, those
    // whose box lies wholly outside the view of the last written globals, and the
    // facing groups (see chunk/facing.h) that all face away from its camera: none
    // of them could colour a pixel. Within a mesh the groups are drawn in turn, so
    // of two faces that meet at an edge and reach a pixel at exactly the same
    // depth, the one in the earlier group keeps it. The packed parts of all meshes
    // are drawn first, then their full parts (a switch of pipeline once a frame,
    // not once a mesh); those are rare, slanted faces mostly. Draws that stay the same from
    // one frame to the next are recorded once into a render bundle, which the
    // device validates then, and replayed while they hold. Each mesh's buffer
    // must be a GpuVertexRange and the pool must hold a slot per mesh (fatal otherwise).
    void draw(const wgpu::Device& device, std::span<const ChunkMesh> meshes,
              const wgpu::TextureView& color_view, const wgpu::TextureView& depth_view,
              const wgpu::CommandEncoder& encoder);

    // One draw of the bundle: what decides whether it can be replayed.
    struct DrawItem {
        WGPUBuffer buffer;  // the bundle holds a reference, so the handle is not reused meanwhile
        uint32_t first, count;
        uint32_t slot;
        bool packed;
        bool operator==(const DrawItem&) const = default;
    };

    // Drops the recorded bundle and the last frame's draws, which hold the
    // buffers of a world being left; the next draw records afresh.
    void forget_meshes() {
        items_.clear();
        previous_.clear();
        recorded_.clear();
        bundle_ = nullptr;
        recorded_bind_group_ = nullptr;
        drawn_meshes_ = 0;
    }

    // The draws of the last frame, in order, and how many meshes they drew from.
    const std::vector<DrawItem>& last_draws() const { return previous_; }
    size_t drawn_meshes() const { return drawn_meshes_; }

private:
    template <typename Encoder>
    void encode_draws(const Encoder& encoder) const;
    void record_bundle(const wgpu::Device& device);

    size_t drawn_meshes_ = 0;
    std::vector<DrawItem> items_;       // this frame's draws
    std::vector<DrawItem> full_items_;  // this frame's draws of full vertices, before they join items_
    std::vector<DrawItem> previous_;    // the last frame's
    std::vector<DrawItem> recorded_;    // what bundle_ draws
    wgpu::RenderBundle bundle_;
    WGPUBindGroup recorded_bind_group_ = nullptr;
    std::vector<uint8_t> staging_;  // slot-spaced copy of the Locals for write_locals
    MeshReach reach_;               // the chunks the view may reach, kept while the list holds
};

// An error when the Atlas has more textures than a texture array of the device
// may have layers (`max_layers`, from max_texture_array_layers): the message names
// both numbers. Start-up checks this before creating the pass.
Status check_texture_layers(const Atlas& atlas, uint32_t max_layers);

}  // namespace vellmora
