#include "camera/frustum.h"

#include <algorithm>

#include <glm/gtc/matrix_inverse.hpp>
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

ViewStart view_start(const float (&projected_view)[16], const float (&view)[16]) {
    const glm::vec3 eye = eye_of_view(view);
    ViewStart box = {{eye.x, eye.y, eye.z}, {eye.x, eye.y, eye.z}};
    // The near plane is at depth 0 in clip space.
    const glm::dmat4 inverse = glm::inverse(glm::dmat4(glm::make_mat4(projected_view)));
    for (double x : {-1.0, 1.0})
        for (double y : {-1.0, 1.0}) {
            const glm::dvec4 p = inverse * glm::dvec4(x, y, 0.0, 1.0);
            for (int a = 0; a < 3; ++a) {
                box.lo[a] = std::min(box.lo[a], float(p[a] / p.w));
                box.hi[a] = std::max(box.hi[a], float(p[a] / p.w));
            }
        }
    for (int a = 0; a < 3; ++a) {
        box.lo[a] -= BOX_MARGIN;
        box.hi[a] += BOX_MARGIN;
    }
    return box;
}

}  // namespace vellmora
