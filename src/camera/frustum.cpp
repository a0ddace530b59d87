#include "camera/frustum.h"

#include <glm/gtc/type_ptr.hpp>

namespace vellmora {

Frustum frustum_of(const glm::mat4& m) {
    // Row r of the matrix gives clip coordinate r of a point: m[column][row].
    const auto row = [&](int r) { return glm::dvec4(m[0][r], m[1][r], m[2][r], m[3][r]); };
    const glm::dvec4 x = row(0), y = row(1), z = row(2), w = row(3);
    return {{w + x, w - x, w + y, w - y, z, w - z}};
}

Frustum frustum_of(const float (&projected_view)[16]) {
    return frustum_of(glm::make_mat4(projected_view));
}

bool box_outside(const Frustum& frustum, glm::vec3 lo, glm::vec3 hi) {
    const glm::dvec3 a = glm::dvec3(lo) - double(BOX_MARGIN), b = glm::dvec3(hi) + double(BOX_MARGIN);
    for (const glm::dvec4& p : frustum.planes) {
        // The corner furthest along the plane's normal: if even it is outside, all are.
        const glm::dvec3 corner = {p.x >= 0 ? b.x : a.x, p.y >= 0 ? b.y : a.y, p.z >= 0 ? b.z : a.z};
        if (p.x * corner.x + p.y * corner.y + p.z * corner.z + p.w < 0) return true;
    }
    return false;
}

glm::vec3 eye_of_view(const float (&view)[16]) {
    // view = [R | t] with R a rotation: the eye is -R^T t. Column c of R is view[4c .. 4c + 2].
    const glm::dvec3 t = {view[12], view[13], view[14]};
    glm::vec3 eye;
    for (int c = 0; c < 3; ++c)
        eye[c] = float(
            -(double(view[4 * c]) * t.x + double(view[4 * c + 1]) * t.y + double(view[4 * c + 2]) * t.z));
    return eye;
}

}  // namespace vellmora
