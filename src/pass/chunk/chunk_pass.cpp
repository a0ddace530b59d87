/*
 * Builds the GPU objects for drawing chunk meshes and records the render pass that draws them.
 * Creation makes two pipelines, one per vertex format, over one shared layout: group 0 holds the
 * globals and the sampler, group 1 the per-mesh uniform slots and the block textures. Before a
 * draw the caller writes the globals, reserves a slot per mesh and then fills the slots, in that
 * order for the slots because growing the pool discards its contents. The draw culls on the CPU
 * with its copy of the globals, turns the surviving meshes into a list of draw items, and encodes
 * that list directly or replays it from a render bundle.
 */
#include "pass/chunk/chunk_pass.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include <glm/vec3.hpp>

#include "camera/frustum.h"
#include "chunk/facing.h"
#include "chunk/packed.h"
#include "chunk/visibility.h"
#include "common/fatal.h"
#include "pass/chunk/chunk_shader.h"
#include "pass/chunk/gpu_buffers.h"

namespace vellmora {

namespace {

wgpu::BindGroupLayout create_globals_layout(const wgpu::Device& device) {
    std::array<wgpu::BindGroupLayoutEntry, 2> entries{};
    entries[0].binding = 0;
    entries[0].visibility = wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment;
    entries[0].buffer.type = wgpu::BufferBindingType::Uniform;
    // A non-zero minimum lets WebGPU check the buffer size once, when the bind group is made,
    // instead of at each draw.
    entries[0].buffer.minBindingSize = sizeof(Globals);
    entries[1].binding = 1;
    entries[1].visibility = wgpu::ShaderStage::Fragment;
    entries[1].sampler.type = wgpu::SamplerBindingType::Filtering;

    wgpu::BindGroupLayoutDescriptor desc;
    desc.label = "[Chunk] Globals bind group layout";
    desc.entryCount = entries.size();
    desc.entries = entries.data();
    return device.CreateBindGroupLayout(&desc);
}

wgpu::BindGroupLayout create_locals_layout(const wgpu::Device& device) {
    std::array<wgpu::BindGroupLayoutEntry, 2> entries{};
    entries[0].binding = 0;
    entries[0].visibility = wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment;
    entries[0].buffer.type = wgpu::BufferBindingType::Uniform;
    entries[0].buffer.hasDynamicOffset = true;  // one buffer, a slot per mesh
    // The binding covers one 16-byte Locals, although the slots lie 256 bytes apart; the dynamic
    // offset chooses which slot those 16 bytes come from.
    entries[0].buffer.minBindingSize = sizeof(Locals);
    // One 2D-array texture, declared without an array count: the devices we run
    // on offer no arrays of texture bindings, and the shader binds a single view.
    entries[1].binding = 1;
    entries[1].visibility = wgpu::ShaderStage::Fragment;
    entries[1].texture.sampleType = wgpu::TextureSampleType::Float;
    entries[1].texture.viewDimension = wgpu::TextureViewDimension::e2DArray;
    entries[1].texture.multisampled = false;

    wgpu::BindGroupLayoutDescriptor desc;
    desc.label = "[Chunk] Locals bind group layout";
    desc.entryCount = entries.size();
    desc.entries = entries.data();
    return device.CreateBindGroupLayout(&desc);
}

wgpu::Buffer create_uniform_buffer(const wgpu::Device& device, const std::string& label, uint64_t size) {
    wgpu::BufferDescriptor desc;
    desc.label = wgpu::StringView(label.data(), label.size());
    // CopyDst is what permits Queue::WriteBuffer on the buffer; a uniform buffer without it could
    // not be updated that way.
    desc.usage = wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst;
    desc.size = size;
    desc.mappedAtCreation = false;
    return device.CreateBuffer(&desc);
}

wgpu::BindGroup create_globals_bind_group(const wgpu::Device& device, const wgpu::BindGroupLayout& layout,
                                          const wgpu::Buffer& buffer, const wgpu::Sampler& sampler) {
    std::array<wgpu::BindGroupEntry, 2> entries{};
    entries[0].binding = 0;
    entries[0].buffer = buffer;
    entries[1].binding = 1;
    entries[1].sampler = sampler;

    wgpu::BindGroupDescriptor desc;
    desc.label = "[Chunk] Globals bind group";
    desc.layout = layout;
    desc.entryCount = entries.size();
    desc.entries = entries.data();
    return device.CreateBindGroup(&desc);
}

// The block texture array holds one layer per Atlas texture. A GPU texture
// cannot have zero layers, so an Atlas without textures gets a single
// transparent layer that nothing samples.
void create_texture_array(ChunkPass& pass, const wgpu::Device& device, const wgpu::Queue& queue,
                          const Atlas& atlas) {
    const uint32_t layers = atlas.texture_count > 0 ? atlas.texture_count : 1;
    const size_t bytes = static_cast<size_t>(layers) * TEXTURE_LAYER_BYTES;
    std::vector<uint8_t> transparent;
    // The pointer refers either to the Atlas's own bytes or to the local zero-filled vector. Both
    // stay alive until WriteTexture, which copies the data before it returns.
    const uint8_t* data = atlas.texture_data.data();
    if (atlas.texture_count == 0) {
        transparent.assign(bytes, 0);
        data = transparent.data();
    } else if (atlas.texture_data.size() != bytes) {
        fatal("[Chunk] Atlas holds " + std::to_string(atlas.texture_data.size()) + " texture bytes for " +
              std::to_string(atlas.texture_count) + " textures");
    }

    // Compatibility mode binds a texture only with the view dimension named
    // at creation; a one-layer texture would otherwise default to 2D.
    wgpu::TextureBindingViewDimensionDescriptor binding_dimension;
    binding_dimension.textureBindingViewDimension = wgpu::TextureViewDimension::e2DArray;

    wgpu::TextureDescriptor desc;
    // The chained struct and the descriptor are read during CreateTexture, so both can live on the
    // stack.
    desc.nextInChain = &binding_dimension;
    desc.label = "[Chunk] Texture array";
    desc.usage = wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::TextureBinding;
    desc.dimension = wgpu::TextureDimension::e2D;
    desc.size = {TEXTURE_SIZE, TEXTURE_SIZE, layers};
    desc.format = wgpu::TextureFormat::RGBA8UnormSrgb;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    pass.texture_array = device.CreateTexture(&desc);

    wgpu::TexelCopyTextureInfo destination;
    destination.texture = pass.texture_array;
    destination.mipLevel = 0;
    destination.origin = {0, 0, 0};
    destination.aspect = wgpu::TextureAspect::All;
    wgpu::TexelCopyBufferLayout layout;
    layout.offset = 0;
    // Four bytes per RGBA8 texel, so a 16-texel row takes 64 bytes. Queue writes accept such tight
    // rows; the 256-byte row alignment applies to copies from a buffer.
    layout.bytesPerRow = TEXTURE_SIZE * 4;
    layout.rowsPerImage = TEXTURE_SIZE;
    // The third extent counts array layers. With 16 rows of 64 bytes to a layer, layer k is read
    // from byte k * 1024 of the data, which is why the Atlas's layers must follow one another
    // without gaps.
    const wgpu::Extent3D extent = {TEXTURE_SIZE, TEXTURE_SIZE, layers};
    queue.WriteTexture(&destination, data, bytes, &layout, &extent);

    wgpu::TextureViewDescriptor view;
    view.dimension = wgpu::TextureViewDimension::e2DArray;
    view.baseArrayLayer = 0;
    view.arrayLayerCount = layers;
    pass.texture_array_view = pass.texture_array.CreateView(&view);
}

}  // namespace

wgpu::VertexBufferLayout chunk_vertex_layout() {
    // A wgpu::VertexBufferLayout points at its attributes instead of holding them, so the array is
    // static and outlives the return.
    static const std::array<wgpu::VertexAttribute, 4> attributes = {{
        {nullptr, wgpu::VertexFormat::Float32x3, offsetof(ChunkVertex, position), 0},
        {nullptr, wgpu::VertexFormat::Float32x2, offsetof(ChunkVertex, tex_coords), 1},
        {nullptr, wgpu::VertexFormat::Sint32, offsetof(ChunkVertex, tex_index), 2},
        {nullptr, wgpu::VertexFormat::Float32, offsetof(ChunkVertex, light), 3},
    }};
    return vertex_buffer_layout(attributes, sizeof(ChunkVertex));
}

wgpu::VertexBufferLayout packed_vertex_layout() {
    static const std::array<wgpu::VertexAttribute, 2> attributes = {{
        {nullptr, wgpu::VertexFormat::Sint16x4, offsetof(PackedVertex, position), 0},
        {nullptr, wgpu::VertexFormat::Uint16x2, offsetof(PackedVertex, tex_coords), 1},
    }};
    // The shader reads position and layer_light as one Sint16x4 attribute: three coordinates in
    // the first 6 bytes, then layer_light as the fourth component. Moving either field would feed
    // the shader wrong values without a WebGPU error, so the build stops instead. The fourth
    // component arrives sign-extended and the shader masks it back: stored bits 0x8001 are read as
    // -32767 and become 32769 again.
    static_assert(offsetof(PackedVertex, layer_light) == offsetof(PackedVertex, position) + 6);
    return vertex_buffer_layout(attributes, sizeof(PackedVertex));
}

wgpu::RenderPipeline create_render_pipeline(const wgpu::Device& device, const wgpu::PipelineLayout& layout,
                                            wgpu::TextureFormat color_format,
                                            std::optional<wgpu::TextureFormat> depth_format,
                                            std::span<const wgpu::VertexBufferLayout> vertex_layouts,
                                            const wgpu::ShaderModule& module) {
    // Premultiplied alpha: dst * (1 - a) + src. The chunk shader only writes
    // opaque texels; the line pass relies on it to darken what lies under it.
    wgpu::BlendState blend;
    // For example, a black source with alpha 0.4 over a destination of 0.5 gives 0.5 * 0.6 + 0 =
    // 0.3. A source whose colour was not already multiplied by its alpha would come out too
    // bright.
    blend.color = {wgpu::BlendOperation::Add, wgpu::BlendFactor::One, wgpu::BlendFactor::OneMinusSrcAlpha};
    // Alpha is not accumulated: the target takes the source's alpha as it is.
    blend.alpha = {wgpu::BlendOperation::Add, wgpu::BlendFactor::One, wgpu::BlendFactor::Zero};

    wgpu::ColorTargetState target;
    target.format = color_format;
    target.blend = &blend;
    target.writeMask = wgpu::ColorWriteMask::All;

    wgpu::FragmentState fragment;
    fragment.module = module;
    fragment.entryPoint = "fs_main";
    fragment.targetCount = 1;
    fragment.targets = &target;

    wgpu::DepthStencilState depth;
    if (depth_format) {
        const wgpu::StencilFaceState unused = {wgpu::CompareFunction::Always, wgpu::StencilOperation::Keep,
                                               wgpu::StencilOperation::Keep, wgpu::StencilOperation::Keep};
        depth.format = *depth_format;
        depth.depthWriteEnabled = wgpu::OptionalBool::True;
        // Less, not LessEqual: of two fragments at equal depth the one drawn first stays, so the
        // order of draws decides ties.
        depth.depthCompare = wgpu::CompareFunction::Less;
        depth.stencilFront = unused;
        depth.stencilBack = unused;
        depth.stencilReadMask = 0;
        depth.stencilWriteMask = 0;
        depth.depthBias = 0;
        depth.depthBiasSlopeScale = 0.0f;
        depth.depthBiasClamp = 0.0f;
    }

    wgpu::RenderPipelineDescriptor desc;
    desc.label = "Render Pipeline";
    desc.layout = layout;
    desc.vertex.module = module;
    desc.vertex.entryPoint = "vs_main";
    desc.vertex.bufferCount = vertex_layouts.size();
    desc.vertex.buffers = vertex_layouts.data();
    desc.primitive.topology = wgpu::PrimitiveTopology::TriangleList;
    desc.primitive.stripIndexFormat = wgpu::IndexFormat::Undefined;
    desc.primitive.frontFace = wgpu::FrontFace::CW;
    desc.primitive.cullMode = wgpu::CullMode::Back;
    desc.primitive.unclippedDepth = false;
    // Without a depth format the pipeline has no depth state and fits only passes without a depth
    // attachment. The state structs are locals that the descriptor points to, so they must stay in
    // scope until the pipeline is created.
    desc.depthStencil = depth_format ? &depth : nullptr;
    desc.multisample.count = 1;
    desc.multisample.mask = 0xFFFFFFFF;
    desc.multisample.alphaToCoverageEnabled = false;
    desc.fragment = &fragment;
    return device.CreateRenderPipeline(&desc);
}

// Destroy frees the GPU memory without waiting for other references to go, so a bind group made on
// the old buffer can no longer be used and the caller must make a new one. Commands already
// submitted still finish, but ones recorded with the old buffer and not yet submitted would fail.
// The old slots are not copied over. Three slots take 768 bytes; zero slots leave a null buffer.
void LocalsPool::rebuild(const wgpu::Device& device, size_t n) {
    if (buffer) buffer.Destroy();
    buffer = n > 0 ? create_uniform_buffer(device, label, n * STRIDE) : wgpu::Buffer();
    slots = n;
}

Status check_texture_layers(const Atlas& atlas, uint32_t max_layers) {
    // The limit is inclusive: 256 textures pass when the device allows 256 layers, 257 give the
    // error.
    if (atlas.texture_count <= max_layers) return Ok{};
    return make_error("The content has " + std::to_string(atlas.texture_count) +
                      " block textures, but this GPU holds at most " + std::to_string(max_layers) +
                      " layers in a texture array");
}

// The bind group for the Locals is not made here, since the pool is still empty; reserve_locals
// makes it from the layout and the texture view set up here.
ChunkPass ChunkPass::create(const wgpu::Device& device, const wgpu::Queue& queue,
                            wgpu::TextureFormat color_format, const Atlas& atlas) {
    ChunkPass pass;
    wgpu::ShaderModule module =
        create_wgsl_module(device, "[Chunk] Shader", chunk_shader_wgsl(SKY_COLOUR).c_str());

    pass.globals_layout = create_globals_layout(device);
    pass.globals_buffer = create_uniform_buffer(device, "[Chunk] Globals uniform buffer", sizeof(Globals));
    pass.sampler = create_default_sampler(device, "[Chunk] Sampler");
    pass.globals_bind_group =
        create_globals_bind_group(device, pass.globals_layout, pass.globals_buffer, pass.sampler);
    pass.locals_layout = create_locals_layout(device);

    // The position in this array is the group number, so it has to agree with @group(0) and
    // @group(1) in the shader and with the indices given to SetBindGroup. Both pipelines use this
    // layout, which lets one set of bind groups serve both.
    const std::array<wgpu::BindGroupLayout, 2> groups = {pass.globals_layout, pass.locals_layout};
    wgpu::PipelineLayoutDescriptor layout_desc;
    layout_desc.label = "[Chunk] Pipeline";
    layout_desc.bindGroupLayoutCount = groups.size();
    layout_desc.bindGroupLayouts = groups.data();
    wgpu::PipelineLayout layout = device.CreatePipelineLayout(&layout_desc);

    const std::array<wgpu::VertexBufferLayout, 1> vertex_layouts = {chunk_vertex_layout()};
    pass.pipeline =
        create_render_pipeline(device, layout, color_format, DEPTH_FORMAT, vertex_layouts, module);
    const wgpu::ShaderModule packed_module = create_wgsl_module(
        device, "[Chunk] Packed shader", chunk_shader_wgsl(SKY_COLOUR, ChunkVertexFormat::Packed).c_str());
    const std::array<wgpu::VertexBufferLayout, 1> packed_layouts = {packed_vertex_layout()};
    pass.packed_pipeline =
        create_render_pipeline(device, layout, color_format, DEPTH_FORMAT, packed_layouts, packed_module);

    // This sets the CPU copy alone; the uniform buffer holds zeros until write_globals is called.
    pass.globals = identity_globals();
    // Kept because a render bundle must declare the same colour format as the pass it is replayed
    // in.
    pass.color_format = color_format;

    create_texture_array(pass, device, queue, atlas);
    return pass;
}

void ChunkPass::write_globals(const wgpu::Queue& queue, const Globals& value) {
    // The draw culls with this copy while the shader transforms with the buffer. If they differed,
    // meshes that are in view could be left out.
    globals = value;
    queue.WriteBuffer(globals_buffer, 0, &globals, sizeof(Globals));
}

void ChunkPass::reserve_locals(const wgpu::Device& device, size_t n) {
    // The pool grows to exactly n, with no spare room: with 8 slots, a request for 5 returns here
    // and one for 9 rebuilds. After a rebuild the slots must be written again before drawing.
    if (n <= locals_pool.size()) return;
    locals_pool.rebuild(device, n);
    std::array<wgpu::BindGroupEntry, 2> entries{};
    entries[0].binding = 0;
    entries[0].buffer = locals_pool.buffer;
    entries[0].size = sizeof(Locals);  // one slot; the draw moves it along with a dynamic offset
    entries[1].binding = 1;
    entries[1].textureView = texture_array_view;
    wgpu::BindGroupDescriptor desc;
    desc.label = "[Chunk] Locals bind group";
    desc.layout = locals_layout;
    desc.entryCount = entries.size();
    desc.entries = entries.data();
    locals_bind_group = device.CreateBindGroup(&desc);
}

void ChunkPass::write_locals(const wgpu::Queue& queue, std::span<const ChunkMesh> meshes) {
    if (meshes.size() > locals_pool.size())
        fatal("[Chunk] " + std::to_string(meshes.size()) + " chunk meshes but " +
              std::to_string(locals_pool.size()) + " Locals buffers");
    // With no meshes there may be no buffer to write to, as a pool of zero slots has none.
    if (meshes.empty()) return;
    // Zeroes the gaps between slots as well, and reuses the vector's storage from earlier frames.
    // Mesh 2's 16 bytes go to offset 512 and the 240 bytes after them stay zero.
    staging_.assign(meshes.size() * LocalsPool::STRIDE, 0);
    for (size_t i = 0; i < meshes.size(); ++i)
        std::memcpy(&staging_[i * LocalsPool::STRIDE], meshes[i].position.data(), sizeof(Locals));
    queue.WriteBuffer(locals_pool.buffer, 0, staging_.data(), staging_.size());
}

void ChunkPass::draw(const wgpu::Device& device, std::span<const ChunkMesh> meshes,
                     const wgpu::TextureView& color_view, const wgpu::TextureView& depth_view,
                     const wgpu::CommandEncoder& encoder) {
    if (meshes.size() > locals_pool.size())
        fatal("[Chunk] No Locals buffer for chunk mesh " + std::to_string(locals_pool.size()) +
              " (pool holds " + std::to_string(locals_pool.size()) + ")");

    // What this frame draws: meshes with vertices whose box is in view, in list
    // order, and of each only the runs of facing groups that may face the camera
    // (the GPU would drop the others' triangles, but only after shading their vertices).
    const Frustum frustum = frustum_of(globals.projected_view);
    // The eye is taken from the view matrix, so the facing test uses the same camera as the
    // frustum and the shader.
    const glm::vec3 eye = eye_of_view(globals.view);
    items_.clear();
    full_items_.clear();
    drawn_meshes_ = 0;
    // Null means that no line-of-sight result applies this frame, and the loop then skips that
    // test.
    const std::vector<uint8_t>* reached = nullptr;
    if (occlude && cull && view_starts_open) {
        const ViewStart start = view_start(globals.projected_view, globals.view);
        reached = reach_.update(meshes, start.lo, start.hi);
    }
    // The index serves as the mesh's Locals slot and as its index in the reach result. Meshes left
    // out do not shift the ones after them: if mesh 1 is culled, mesh 2 still uses slot 2. The
    // list must therefore have the same order here as in write_locals.
    for (uint32_t i = 0; i < meshes.size(); ++i) {
        const ChunkMesh& mesh = meshes[i];
        if (mesh.vertex_count == 0) continue;
        if (reached && !(*reached)[i]) continue;
        if (cull &&
            box_outside(frustum, {mesh.lo[0], mesh.lo[1], mesh.lo[2]}, {mesh.hi[0], mesh.hi[1], mesh.hi[2]}))
            continue;
        if (!mesh.vertex_buffer) fatal("[Chunk] Chunk mesh " + std::to_string(i) + " has no vertex buffer");
        // static_cast checks nothing at run time, so the caller has to hand over meshes whose
        // buffer really is a GpuVertexRange.
        const auto& range = static_cast<const GpuVertexRange&>(*mesh.vertex_buffer);
        ++drawn_meshes_;
        // Subtracting the mesh origin puts the eye into the mesh's own coordinates: an eye at x =
        // 40 and an origin at x = 32 give 8. With the test off, 0xff sets every bit of the mask.
        const uint8_t seen =
            skip_facing_away
                ? facing_groups_in_view(range.groups, {eye.x - mesh.position[0], eye.y - mesh.position[1],
                                                       eye.z - mesh.position[2]})
                : uint8_t(0xff);
        // Runs count from the start of the mesh's packed vertices, which may themselves begin
        // partway into a buffer: a range starting at vertex 300 and a run starting at 24 give
        // first vertex 324.
        for (const VertexRun& run : runs_of(range.groups, seen))
            items_.push_back({range.packed.buffer.Get(), range.packed.first + run.first, run.count, i, true});
        // Full vertices are not split by facing, so they are drawn whole whatever the mask says.
        if (range.full.count > 0)
            full_items_.push_back({range.full.buffer.Get(), range.full.first, range.full.count, i, false});
    }
    // Appending these after all the packed items leaves at most one change of pipeline in the
    // list.
    items_.insert(items_.end(), full_items_.begin(), full_items_.end());

    wgpu::RenderPassColorAttachment color;
    color.view = color_view;
    color.loadOp = wgpu::LoadOp::Clear;
    color.storeOp = wgpu::StoreOp::Store;
    color.clearValue = SKY_COLOUR;
    wgpu::RenderPassDepthStencilAttachment depth;
    depth.view = depth_view;
    depth.depthLoadOp = wgpu::LoadOp::Clear;
    depth.depthStoreOp = wgpu::StoreOp::Store;
    // 1 is the farthest depth, so the first fragment nearer than that passes the Less test.
    depth.depthClearValue = 1.0f;

    wgpu::RenderPassDescriptor desc;
    desc.label = "[Chunk] Render pass";
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &color;
    desc.depthStencilAttachment = &depth;
    wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&desc);
    // The pass is begun even when there is nothing to draw, because beginning and ending it is
    // what clears colour and depth. The empty list still becomes the previous one, so the next
    // frame compares against it.
    if (items_.empty()) {
        pass.End();
        previous_.swap(items_);
        return;
    }
    // A set of draws seen in two frames running is likely to stay a while (the
    // camera stands or moves slowly): it is recorded once into a bundle the device
    // validates then, and replayed as long as it holds. A set that changes every
    // frame (the camera turning) is cheaper drawn directly.
    const bool replay = bundle_ && items_ == recorded_ && recorded_bind_group_ == locals_bind_group.Get();
    // Take a list that first appears in frame 1 and then holds: frame 1 encodes it directly, frame
    // 2 finds it equal to the previous list and records it, and frame 3 replays the bundle. The
    // camera may still move in between, since a bundle records which buffers are bound and not
    // their contents.
    if (!replay && items_ == previous_) record_bundle(device);
    if (replay || items_ == recorded_) {
        pass.ExecuteBundles(1, &bundle_);
    } else {
        encode_draws(pass);
    }
    pass.End();
    // Swapping keeps both vectors' storage. items_ is left with an older list, which the next draw
    // clears before use.
    previous_.swap(items_);
}

// A template because render passes and render bundles have separate encoder types with the same
// calls. It sets all the state it needs itself, as a bundle inherits none from the pass.
template <typename Encoder>
void ChunkPass::encode_draws(const Encoder& encoder) const {
    WGPUBuffer bound = nullptr;
    // Empty at first, so it equals neither true nor false and the first item always sets a
    // pipeline.
    std::optional<bool> packed;
    for (const DrawItem& item : items_) {
        if (item.packed != packed) {
            encoder.SetPipeline(item.packed ? packed_pipeline : pipeline);
            encoder.SetBindGroup(0, globals_bind_group, 0, nullptr);
            packed = item.packed;
            bound = nullptr;
        }
        // Neighbouring items from the same buffer share one binding. This works because the whole
        // buffer is bound and each draw picks its part by first vertex.
        if (item.buffer != bound) {
            encoder.SetVertexBuffer(0, wgpu::Buffer(item.buffer), 0, wgpu::kWholeSize);
            bound = item.buffer;
        }
        // Slot 3 gives 768. A dynamic offset is 32 bits wide and must be a multiple of the uniform
        // offset alignment, which the 256-byte stride ensures.
        const uint32_t offset = static_cast<uint32_t>(item.slot * LocalsPool::STRIDE);
        encoder.SetBindGroup(1, locals_bind_group, 1, &offset);
        encoder.Draw(item.count, 1, item.first, 0);
    }
}

void ChunkPass::record_bundle(const wgpu::Device& device) {
    wgpu::RenderBundleEncoderDescriptor desc;
    desc.label = "[Chunk] Draws";
    // The formats and sample count must match both the pass that replays the bundle and the
    // pipelines used in it, or validation fails.
    desc.colorFormatCount = 1;
    desc.colorFormats = &color_format;
    desc.depthStencilFormat = DEPTH_FORMAT;
    desc.sampleCount = 1;
    const wgpu::RenderBundleEncoder bundle = device.CreateRenderBundleEncoder(&desc);
    encode_draws(bundle);
    bundle_ = bundle.Finish();
    // Copied, not moved: the caller goes on to compare items_ with this list and then keeps it as
    // the previous frame's.
    recorded_ = items_;
    recorded_bind_group_ = locals_bind_group.Get();
}

}  // namespace vellmora
