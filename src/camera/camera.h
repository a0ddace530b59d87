// The camera (the player's eye and lens) and the per-frame Globals uniform.
#pragma once

#include <cstdint>
#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace vellmora {

// Every start faces this way: pi/2, along +z (north), alone or on a server.
inline constexpr float START_YAW = 1.5707964f;

struct Camera {
    float aspect;  // surface width / height
    float fovy;    // radians
    float znear;
    float zfar;
    glm::vec3 eye;
    float yaw;    // 0 looks along +x, pi/2 along +z; not wrapped
    float pitch;  // positive looks up

    // Start-up values: eye (8, 0, 0), yaw START_YAW, pitch 0.
    Camera(uint32_t width, uint32_t height, float fovy, float znear, float zfar);
    // aspect = width / height; a zero size is ignored so aspect stays finite.
    void resize(uint32_t width, uint32_t height);
};

// normalize(cos yaw cos pitch, sin pitch, sin yaw cos pitch)
glm::vec3 look_direction(float yaw, float pitch);
inline glm::vec3 look_direction(const Camera& c) {
    return look_direction(c.yaw, c.pitch);
}

// Left-handed look-to matrix with up (0, 1, 0): view +z is forward.
glm::mat4 view_matrix(const Camera& camera);
// K * P: depth 0 at the near plane, 1/3 at the far plane (see camera.cpp).
glm::mat4 projection_matrix(const Camera& camera);

// The uniform both render passes read at group 0, binding 0. Column-major.
struct Globals {
    float projected_view[16];
    float view[16];
    float canvas[4];  // surface width, height, 0, 0
};
static_assert(sizeof(Globals) == 144);

// Where a point of the world shows on a width x height surface: pixels from the
// top-left corner, and its distance from the eye.
struct ScreenPoint {
    glm::vec2 pixel;
    float distance;
};
// Nullopt for a point behind the camera or at the eye; a point beside the view
// (off screen) still has a place.
std::optional<ScreenPoint> project_to_screen(const Camera& camera, glm::vec3 point, uint32_t width,
                                             uint32_t height);

Globals identity_globals();  // two identity matrices, zero canvas
Globals compute_globals(const Camera& camera, uint32_t surface_width, uint32_t surface_height);

}  // namespace vellmora
