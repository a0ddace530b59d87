// The figure pass: draws the other players of a server as simple figures, a
// body box and a head box textured from "figure.png", the head turned with
// their pitch. It runs after the chunk pass with the chunk pass's globals,
// depth and pipeline settings, so figures stand in the world's fog and behind
// its blocks like any block.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

#include <webgpu/webgpu_cpp.h>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "common/result.h"
#include "context/context.h"

namespace vellmora {

struct ChunkPass;

inline constexpr const char* FIGURE_TEXTURE_FILE = "assets/vellmora/textures/figure.png";

// Where and how another player stands.
struct FigurePose {
    glm::vec3 position{0.0f};  // the bottom centre of their box
    float yaw = 0, pitch = 0;  // radians, as the camera's
};

// Sizes of a figure, in blocks: within the player's 0.6 x 1.8 x 0.6 box.
inline constexpr glm::vec3 FIGURE_BODY_SIZE{0.6f, 1.3f, 0.36f};
inline constexpr float FIGURE_HEAD_SIZE = 0.5f;
// The head's top, where a name tag goes above.
inline constexpr float FIGURE_HEIGHT = 1.8f;

// One box of a figure: the unit cube [-0.5, 0.5]^3 placed by `model` (local +z
// faces forward), textured from the square at `side_u` on five faces and at
// `front_u` on its front (u in the texture's thirds).
struct FigureBox {
    glm::mat4 model{1.0f};
    float side_u = 0, front_u = 0;
};

// The body and the head of a figure, in that order.
std::array<FigureBox, 2> figure_boxes(const FigurePose& pose);

class FigurePass {
public:
    // The pipeline (sharing `chunks`'s globals layout and settings) and the
    // texture from root/"resources"; an error when the texture is missing.
    static Result<FigurePass> create(const wgpu::Device& device, const wgpu::Queue& queue,
                                     wgpu::TextureFormat color_format, const ChunkPass& chunks,
                                     const std::filesystem::path& root = {});

    // The figures of the coming frames; the instance buffer grows as needed.
    void set_figures(const wgpu::Device& device, const wgpu::Queue& queue,
                     std::span<const FigurePose> figures);
    // Records "[Figure] Render pass", loading and keeping colour and depth;
    // nothing at all without figures.
    void draw(const ChunkPass& chunks, const wgpu::TextureView& color_view,
              const wgpu::TextureView& depth_view, const wgpu::CommandEncoder& encoder) const;
    uint32_t box_count() const { return box_count_; }

private:
    wgpu::RenderPipeline pipeline_;
    wgpu::Buffer cube_;
    wgpu::Buffer instances_;
    uint64_t instance_capacity_ = 0;  // boxes
    uint32_t box_count_ = 0;
    Texture texture_;
    wgpu::BindGroup texture_group_;
};

}  // namespace vellmora
