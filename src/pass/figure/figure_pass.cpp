/*
 * Draws posed figures as instanced boxes: one unit cube is uploaded once, and each box is a model
 * matrix plus two texture squares. create() builds the pipeline and the cube, set_figures() turns
 * each pose into two box instances through figure_boxes(), and draw() stretches the cube over them
 * in a single draw call. The instance buffer and box_count_ are the state that set_figures()
 * leaves for draw(). Group 0 is borrowed from the chunk pass, so its globals must be current when
 * the recorded commands run. Vertex locations and group numbers here have to agree with the WGSL
 * in figure_shader.h.
 */
#include "pass/figure/figure_pass.h"

#include <array>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>

#include "camera/camera.h"
#include "context/texture.h"
#include "pass/chunk/chunk_pass.h"
#include "pass/chunk/gpu_buffers.h"
#include "pass/figure/figure_shader.h"

namespace vellmora {

namespace {

// Seven floats without padding, 28 bytes a vertex. cube_layout() reads the fields by offsetof, so
// they may be reordered, but a changed type needs a new format there and in the shader's
// VertexInput.
struct CubeVertex {
    float position[3];
    float tex_coords[2];
    float light;
    float front;  // 1 on the face looking forward
};

// The matrix is stored column by column, because instance_layout() hands each run of four floats
// to the shader as one column.
struct BoxInstance {
    float model[16];
    float squares[2];  // the texture square of the sides and of the front
};

// The texture's squares.
constexpr float BODY_SQUARE = 0.0f, HEAD_SQUARE = 1.0f, FACE_SQUARE = 2.0f;

// Corners of each face as the block faces have them (Up, Down, North = +z,
// East = +x, South, West): seen from outside k1 k2 k3 winds the way the chunk
// pass draws front faces, and k2 k3 is the texture's top edge.
constexpr std::array<std::array<std::array<bool, 3>, 4>, 6> FACE_CORNERS = {{
    {{{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}}},
    {{{1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}}},
    {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
    {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {{{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}}},
}};
// The blocks' light per face, so a figure is lit like the ground it stands on.
constexpr std::array<float, 6> FACE_LIGHT = {1.0f, 0.55f, 0.7f, 0.85f, 0.7f, 0.85f};
// Index of the +z face in FACE_CORNERS. box_model() maps local +z to forward, so this is the face
// that gets the front square.
constexpr size_t NORTH = 2;
// Indexed by the same k as a face's corners: corners 1 and 2 have v = 0, the top edge of the
// texture.
constexpr std::array<std::array<float, 2>, 4> CORNER_UV = {{{0, 1}, {0, 0}, {1, 0}, {1, 1}}};
// Two triangles, 0 1 2 and 2 3 0, which share the diagonal and wind the same way, so both halves
// of a face count as front or back together.
constexpr std::array<uint8_t, 6> TRIANGLE_CORNERS = {0, 1, 2, 2, 3, 0};

// Writes the triangles out without an index buffer: 6 faces of 6 vertices give the 36 that draw()
// asks for. Coordinates are ±0.5, so a model axis of length s yields a box s wide.
std::vector<CubeVertex> cube_vertices() {
    std::vector<CubeVertex> vertices;
    for (size_t face = 0; face < FACE_CORNERS.size(); ++face) {
        for (const uint8_t k : TRIANGLE_CORNERS) {
            const auto& c = FACE_CORNERS[face][k];
            vertices.push_back({{c[0] ? 0.5f : -0.5f, c[1] ? 0.5f : -0.5f, c[2] ? 0.5f : -0.5f},
                                {CORNER_UV[k][0], CORNER_UV[k][1]},
                                FACE_LIGHT[face],
                                face == NORTH ? 1.0f : 0.0f});
        }
    }
    return vertices;
}

// A box of `size` centred at `centre`, its local axes along right, up, forward.
glm::mat4 box_model(glm::vec3 centre, glm::vec3 size, glm::vec3 right, glm::vec3 up, glm::vec3 forward) {
    // Each column is where a local unit axis lands, already scaled. For the body, the front face
    // at local z = 0.5 ends up 0.5 * 0.36 = 0.18 blocks ahead of the centre. The three axes must
    // be perpendicular unit vectors, or the box comes out skewed or in the wrong size.
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(right * size.x, 0.0f);
    m[1] = glm::vec4(up * size.y, 0.0f);
    m[2] = glm::vec4(forward * size.z, 0.0f);
    m[3] = glm::vec4(centre, 1.0f);
    return m;
}

// The attributes are static because a WebGPU layout only points at them, and they must still exist
// when the pipeline is created after this returns.
wgpu::VertexBufferLayout cube_layout() {
    static const std::array<wgpu::VertexAttribute, 4> attributes = {{
        {nullptr, wgpu::VertexFormat::Float32x3, offsetof(CubeVertex, position), 0},
        {nullptr, wgpu::VertexFormat::Float32x2, offsetof(CubeVertex, tex_coords), 1},
        {nullptr, wgpu::VertexFormat::Float32, offsetof(CubeVertex, light), 2},
        {nullptr, wgpu::VertexFormat::Float32, offsetof(CubeVertex, front), 3},
    }};
    return vertex_buffer_layout(attributes, sizeof(CubeVertex));
}

// No vertex format holds a whole matrix, so it travels as four vec4 columns, 16 bytes apart, at
// locations 4 to 7; vs_main puts them together again. Instance stepping keeps the values fixed for
// all 36 vertices of a box.
wgpu::VertexBufferLayout instance_layout() {
    static const std::array<wgpu::VertexAttribute, 5> attributes = {{
        {nullptr, wgpu::VertexFormat::Float32x4, offsetof(BoxInstance, model) + 0, 4},
        {nullptr, wgpu::VertexFormat::Float32x4, offsetof(BoxInstance, model) + 16, 5},
        {nullptr, wgpu::VertexFormat::Float32x4, offsetof(BoxInstance, model) + 32, 6},
        {nullptr, wgpu::VertexFormat::Float32x4, offsetof(BoxInstance, model) + 48, 7},
        {nullptr, wgpu::VertexFormat::Float32x2, offsetof(BoxInstance, squares), 8},
    }};
    return vertex_buffer_layout(attributes, sizeof(BoxInstance), wgpu::VertexStepMode::Instance);
}

}  // namespace

std::array<FigureBox, 2> figure_boxes(const FigurePose& pose) {
    const glm::vec3 up(0.0f, 1.0f, 0.0f);
    const glm::vec3 forward = look_direction(pose.yaw, 0.0f);
    // Taken from the direction with pitch 0, not from the head's: with a head looking straight up
    // or down, the cross product with `up` would be zero and could not be normalized. Body and
    // head share this axis, so pitch only tips the head around it.
    const glm::vec3 right = glm::normalize(glm::cross(up, forward));
    const glm::vec3 head_forward = look_direction(pose.yaw, pose.pitch);
    // The order of the operands matters: for forward +z and right +x it gives +y, while swapping
    // them would turn the head upside down.
    const glm::vec3 head_up = glm::cross(head_forward, right);
    // The body's centre is 0.65 above the feet, so it spans 0 to 1.3. The head's is at 1.8 - 0.25
    // = 1.55, so a level head spans 1.3 to 1.8 and rests exactly on the body. Changing one size
    // means checking that the sum still holds.
    const glm::vec3 body_centre = pose.position + glm::vec3(0.0f, FIGURE_BODY_SIZE.y * 0.5f, 0.0f);
    // The head turns about its own centre, sitting on the body.
    const glm::vec3 head_centre =
        pose.position + glm::vec3(0.0f, FIGURE_HEIGHT - FIGURE_HEAD_SIZE * 0.5f, 0.0f);
    return {{
        {box_model(body_centre, FIGURE_BODY_SIZE, right, up, forward), BODY_SQUARE, BODY_SQUARE},
        {box_model(head_centre, glm::vec3(FIGURE_HEAD_SIZE), right, head_up, head_forward), HEAD_SQUARE,
         FACE_SQUARE},
    }};
}

Result<FigurePass> FigurePass::create(const wgpu::Device& device, const wgpu::Queue& queue,
                                      wgpu::TextureFormat color_format, const ChunkPass& chunks,
                                      const std::filesystem::path& root) {
    // Loaded before anything else is made, so a failure returns its error with no pipeline or
    // buffer created.
    Result<Texture> texture = load_texture(FIGURE_TEXTURE_FILE, device, queue, root);
    if (!texture) return texture.error();
    FigurePass pass;
    pass.texture_ = std::move(texture.value());

    // Group 1 holds only the texture; the shader takes its sampler from binding 1 of the chunk
    // pass's globals group.
    wgpu::BindGroupLayoutEntry entry{};
    entry.binding = 0;
    entry.visibility = wgpu::ShaderStage::Fragment;
    entry.texture.sampleType = wgpu::TextureSampleType::Float;
    entry.texture.viewDimension = wgpu::TextureViewDimension::e2D;
    wgpu::BindGroupLayoutDescriptor layout_desc;
    layout_desc.label = "[Figure] Texture bind group layout";
    layout_desc.entryCount = 1;
    layout_desc.entries = &entry;
    const wgpu::BindGroupLayout texture_layout = device.CreateBindGroupLayout(&layout_desc);

    wgpu::BindGroupEntry bound{};
    bound.binding = 0;
    bound.textureView = pass.texture_.view;
    wgpu::BindGroupDescriptor group_desc;
    group_desc.label = "[Figure] Texture bind group";
    group_desc.layout = texture_layout;
    group_desc.entryCount = 1;
    group_desc.entries = &bound;
    pass.texture_group_ = device.CreateBindGroup(&group_desc);

    // The position in this array is the group number: 0 for the globals, 1 for the texture, as in
    // the shader and in draw().
    const std::array<wgpu::BindGroupLayout, 2> groups = {chunks.globals_layout, texture_layout};
    wgpu::PipelineLayoutDescriptor pipeline_layout_desc;
    pipeline_layout_desc.label = "[Figure] Pipeline";
    pipeline_layout_desc.bindGroupLayoutCount = groups.size();
    pipeline_layout_desc.bindGroupLayouts = groups.data();
    const wgpu::PipelineLayout layout = device.CreatePipelineLayout(&pipeline_layout_desc);
    // The temporary string lives until the end of this statement, so its c_str() stays valid
    // throughout the call.
    const wgpu::ShaderModule module =
        create_wgsl_module(device, "[Figure] Shader", figure_shader_wgsl(SKY_COLOUR).c_str());
    // The position here is the buffer slot: draw() must bind the cube to slot 0 and the instances
    // to slot 1.
    const std::array<wgpu::VertexBufferLayout, 2> vertex_layouts = {cube_layout(), instance_layout()};
    pass.pipeline_ =
        create_render_pipeline(device, layout, color_format, DEPTH_FORMAT, vertex_layouts, module);

    // The bytes are copied into the buffer during the call, so the vector may go afterwards. The
    // cube never changes, so vertex usage alone is enough.
    const std::vector<CubeVertex> cube = cube_vertices();
    pass.cube_ = create_vertex_buffer_with_bytes(
        device, "[Figure] Cube",
        {reinterpret_cast<const uint8_t*>(cube.data()), cube.size() * sizeof(CubeVertex)});
    return pass;
}

// Replaces the whole list; nothing of the previous figures is kept.
void FigurePass::set_figures(const wgpu::Device& device, const wgpu::Queue& queue,
                             std::span<const FigurePose> figures) {
    std::vector<BoxInstance> boxes;
    boxes.reserve(figures.size() * 2);
    for (const FigurePose& figure : figures) {
        for (const FigureBox& box : figure_boxes(figure)) {
            BoxInstance instance{};
            // glm indexes by column first, so the translation in column 3 lands in elements 12 to
            // 14.
            for (int column = 0; column < 4; ++column)
                for (int row = 0; row < 4; ++row) instance.model[column * 4 + row] = box.model[column][row];
            instance.squares[0] = box.side_u;
            instance.squares[1] = box.front_u;
            boxes.push_back(instance);
        }
    }
    // Set before the early return, so an empty list also stops draw() from showing the previous
    // figures. The buffer and its capacity stay for the next non-empty list.
    box_count_ = static_cast<uint32_t>(boxes.size());
    if (boxes.empty()) return;
    // Grows to at least double, so a slowly rising count seldom reallocates: from a capacity of 4,
    // 6 boxes give 8 and 10 boxes give 10. Destroy() frees the old memory at once, so commands
    // that use the old buffer must have been submitted by then.
    if (boxes.size() > instance_capacity_) {
        if (instances_) instances_.Destroy();
        instance_capacity_ = std::max<uint64_t>(boxes.size(), 2 * instance_capacity_);
        wgpu::BufferDescriptor desc;
        desc.label = "[Figure] Instances";
        desc.usage = wgpu::BufferUsage::Vertex | wgpu::BufferUsage::CopyDst;
        desc.size = instance_capacity_ * sizeof(BoxInstance);
        instances_ = device.CreateBuffer(&desc);
    }
    // Only the live boxes are written; whatever lies beyond them is stale, and draw() stays within
    // box_count_.
    queue.WriteBuffer(instances_, 0, boxes.data(), boxes.size() * sizeof(BoxInstance));
}

void FigurePass::draw(const ChunkPass& chunks, const wgpu::TextureView& color_view,
                      const wgpu::TextureView& depth_view, const wgpu::CommandEncoder& encoder) const {
    // Also covers the time before the first figures arrive, when instances_ is still a null
    // handle.
    if (box_count_ == 0) return;
    wgpu::RenderPassColorAttachment color;
    color.view = color_view;
    color.loadOp = wgpu::LoadOp::Load;
    color.storeOp = wgpu::StoreOp::Store;
    wgpu::RenderPassDepthStencilAttachment depth;
    depth.view = depth_view;
    depth.depthLoadOp = wgpu::LoadOp::Load;
    depth.depthStoreOp = wgpu::StoreOp::Store;
    wgpu::RenderPassDescriptor desc;
    desc.label = "[Figure] Render pass";
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &color;
    desc.depthStencilAttachment = &depth;
    const wgpu::RenderPassEncoder pass = encoder.BeginRenderPass(&desc);
    pass.SetPipeline(pipeline_);
    pass.SetBindGroup(0, chunks.globals_bind_group, 0, nullptr);
    pass.SetBindGroup(1, texture_group_, 0, nullptr);
    pass.SetVertexBuffer(0, cube_, 0, wgpu::kWholeSize);
    pass.SetVertexBuffer(1, instances_, 0, box_count_ * sizeof(BoxInstance));
    // 36 is the vertex count of cube_vertices() and has to change with it.
    pass.Draw(36, box_count_, 0, 0);
    pass.End();
}

}  // namespace vellmora
