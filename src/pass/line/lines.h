// Line segments as the frame hands them to the line pass, their packed
// per-instance form, and the block outline. No GPU here.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace vellmora {

// A straight 3D segment drawn `width` pixels wide on screen.
struct Line {
    glm::vec3 position_a;
    glm::vec3 position_b;
    float width;      // pixels
    glm::vec4 color;  // premultiplied RGBA: (0, 0, 0, 0.5) halves what lies under it
};

// Per-instance vertex data of the line shader, 44 bytes, locations 0-3.
struct LineInstance {
    float position_a[3];
    float position_b[3];
    float width;
    float color[4];
};
static_assert(sizeof(LineInstance) == 44);
static_assert(offsetof(LineInstance, position_b) == 12);
static_assert(offsetof(LineInstance, width) == 24);
static_assert(offsetof(LineInstance, color) == 28);

// Width of every outline edge, in pixels.
inline constexpr float OUTLINE_WIDTH = 2.0f;

// The twelve edges of the box from (x, y, z) to (x + sx, y + sy, z + sz): the
// four bottom edges, the four top edges, then the four uprights.
std::vector<Line> box_outline(float x, float y, float z, float sx, float sy, float sz, glm::vec4 color);

// The instance records for `lines`, in order.
std::vector<LineInstance> pack_lines(std::span<const Line> lines);

}  // namespace vellmora
