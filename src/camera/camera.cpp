#include "camera/camera.h"

#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>

namespace vellmora {

Camera::Camera(uint32_t width, uint32_t height, float fovy, float znear, float zfar)
    : aspect(static_cast<float>(width) / static_cast<float>(height)),
      fovy(fovy),
      znear(znear),
      zfar(zfar),
      eye(8.0f, 0.0f, 0.0f),
      yaw(START_YAW),
      pitch(0.0f) {}

void Camera::resize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return;
    aspect = static_cast<float>(width) / static_cast<float>(height);
}

glm::vec3 look_direction(float yaw, float pitch) {
    return glm::normalize(
        glm::vec3(std::cos(yaw) * std::cos(pitch), std::sin(pitch), std::sin(yaw) * std::cos(pitch)));
}

glm::mat4 view_matrix(const Camera& camera) {
    const glm::vec3 f = look_direction(camera);
    // normalize(up x f) with up = +y; never degenerate because pitch stays short of vertical.
    const glm::vec3 s = glm::normalize(glm::vec3(f.z, 0.0f, -f.x));
    const glm::vec3 u = glm::cross(f, s);
    glm::mat4 m(1.0f);  // m[column][row]
    for (int i = 0; i < 3; ++i) {
        m[i][0] = s[i];
        m[i][1] = u[i];
        m[i][2] = f[i];
        m[i][3] = 0.0f;
    }
    m[3] = glm::vec4(-glm::dot(s, camera.eye), -glm::dot(u, camera.eye), -glm::dot(f, camera.eye), 1.0f);
    return m;
}

glm::mat4 projection_matrix(const Camera& camera) {
    const float h = std::cos(camera.fovy / 2.0f) / std::sin(camera.fovy / 2.0f);
    const float w = h / camera.aspect;
    const float r = camera.zfar / (camera.zfar - camera.znear);
    // Left-handed perspective: view depth znear..zfar to 0..1.
    const glm::mat4 p(glm::vec4(w, 0, 0, 0), glm::vec4(0, h, 0, 0), glm::vec4(0, 0, r, 1),
                      glm::vec4(0, 0, -r * camera.znear, 0));
    // The fixed correction: z' = z / 2, w' = w + z / 2. Depth is then 0 at the near
    // plane and 1/3 at the far plane, and nothing in front of the eye reaches 1,
    // so the far plane never cuts the world off.
    const glm::mat4 k(glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 0.5f, 0.5f),
                      glm::vec4(0, 0, 0, 1));
    return k * p;
}

Globals identity_globals() {
    Globals g{};
    const glm::mat4 identity(1.0f);
    std::memcpy(g.projected_view, glm::value_ptr(identity), sizeof(g.projected_view));
    std::memcpy(g.view, glm::value_ptr(identity), sizeof(g.view));
    return g;
}

std::optional<ScreenPoint> project_to_screen(const Camera& camera, glm::vec3 point, uint32_t width,
                                             uint32_t height) {
    const glm::vec4 clip = projection_matrix(camera) * view_matrix(camera) * glm::vec4(point, 1.0f);
    if (!(clip.w > camera.znear * 0.5f)) return std::nullopt;  // behind, or too close to say
    const glm::vec2 ndc(clip.x / clip.w, clip.y / clip.w);
    const glm::vec3 to = point - camera.eye;
    return ScreenPoint{{(ndc.x * 0.5f + 0.5f) * static_cast<float>(width),
                        (0.5f - ndc.y * 0.5f) * static_cast<float>(height)},
                       std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z)};
}

Globals compute_globals(const Camera& camera, uint32_t surface_width, uint32_t surface_height) {
    const glm::mat4 view = view_matrix(camera);
    const glm::mat4 projected_view = projection_matrix(camera) * view;
    Globals g{};
    std::memcpy(g.projected_view, glm::value_ptr(projected_view), sizeof(g.projected_view));
    std::memcpy(g.view, glm::value_ptr(view), sizeof(g.view));
    g.canvas[0] = static_cast<float>(surface_width);
    g.canvas[1] = static_cast<float>(surface_height);
    return g;
}

}  // namespace vellmora
