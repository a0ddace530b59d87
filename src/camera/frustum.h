// The view volume as six planes, and the test that lets the chunk pass skip what
// the camera cannot see.
#pragma once

#include <array>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace vellmora {

// A point p is inside plane (n, d) when dot(n, p) + d >= 0. The planes are those
// of the clip volume the GPU keeps: -w <= x <= w, -w <= y <= w, 0 <= z <= w.
struct Frustum {
    std::array<glm::dvec4, 6> planes;
};

// The planes of `projected_view` (world to clip space, column-major as in Globals).
Frustum frustum_of(const glm::mat4& projected_view);
Frustum frustum_of(const float (&projected_view)[16]);

// True when the box lo..hi lies wholly outside one of the planes, so nothing in it
// can reach a pixel. Boxes are widened by BOX_MARGIN first: a box that only
// touches a plane, or misses it by less than the GPU's rounding, stays in.
bool box_outside(const Frustum& frustum, glm::vec3 lo, glm::vec3 hi);

inline constexpr float BOX_MARGIN = 1.0f / 64.0f;  // blocks

// Where the camera stands, from its view matrix (a turn and a shift; column-major
// as in Globals): the point the matrix takes to the origin.
glm::vec3 eye_of_view(const float (&view)[16]);

// The box every line of sight of the view starts in: the eye and the corners of
// the near plane, widened by BOX_MARGIN.
struct ViewStart {
    float lo[3], hi[3];
};
ViewStart view_start(const float (&projected_view)[16], const float (&view)[16]);

}  // namespace vellmora
