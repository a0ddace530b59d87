// Voxel ray traversal (Amanatides & Woo), all in f32.
#include <cmath>
#include <limits>

#include "common/saturate.h"
#include "targeting/targeting.h"

namespace vellmora {

namespace {

// Air and barrier are passed through, so the ray leaves the world through its
// barrier walls and finds nothing outside.
bool targetable(BlockId id) {
    return id > BARRIER;
}

// The face a ray entered through, from the step it took on `axis`.
Direction entry_face(int axis, int32_t step) {
    constexpr Direction ENTERED_MOVING_UP[3] = {Direction::West, Direction::Down, Direction::South};
    constexpr Direction ENTERED_MOVING_DOWN[3] = {Direction::East, Direction::Up, Direction::North};
    return step > 0 ? ENTERED_MOVING_UP[axis] : ENTERED_MOVING_DOWN[axis];
}

// Stepping past the int32 range wraps instead of overflowing; nothing out there is targetable.
int32_t step_cell(int32_t cell, int32_t step) {
    return static_cast<int32_t>(static_cast<uint32_t>(cell) + static_cast<uint32_t>(step));
}

}  // namespace

std::optional<RayHit> raycast(const VoxelWorld& world, glm::vec3 origin, glm::vec3 direction,
                              float max_distance) {
    constexpr float INF = std::numeric_limits<float>::infinity();
    glm::ivec3 cell;
    glm::ivec3 step;
    glm::vec3 t_delta;
    glm::vec3 t_max;
    for (int i = 0; i < 3; ++i) {
        float o = origin[i];
        float d = direction[i];
        cell[i] = floor_to_i32(o);
        // The sign bit decides, so -0.0 steps down and +0.0 steps up.
        step[i] = std::signbit(d) ? -1 : 1;
        t_delta[i] = d == 0.0f ? INF : 1.0f / std::fabs(d);
        float boundary = step[i] > 0 ? std::ceil(o) - o : o - std::floor(o);
        float t = boundary * t_delta[i];
        // 0 * inf: a whole-number origin on an axis the ray does not move along.
        t_max[i] = std::isnan(t) ? 0.0f : t;
    }

    if (!(max_distance >= 0.0f)) return std::nullopt;

    if (targetable(world.get_block(cell.x, cell.y, cell.z)))
        return RayHit{{cell.x, cell.y, cell.z}, {0, 0, 0}, 0.0f, Direction::Up};

    for (;;) {
        int axis;
        if (t_max.x <= t_max.y && t_max.x <= t_max.z) {
            axis = 0;
        } else if (t_max.y <= t_max.x && t_max.y <= t_max.z) {
            axis = 1;
        } else {
            axis = 2;
        }
        float t = t_max[axis];
        // An infinite t means the ray stopped moving (zero direction): no further
        // cell is reachable even with an unbounded max distance.
        if (max_distance < t || t == INF) return std::nullopt;
        t_max[axis] += t_delta[axis];
        cell[axis] = step_cell(cell[axis], step[axis]);
        if (targetable(world.get_block(cell.x, cell.y, cell.z))) {
            glm::ivec3 normal{0, 0, 0};
            normal[axis] = -step[axis];
            return RayHit{{cell.x, cell.y, cell.z}, normal, t, entry_face(axis, step[axis])};
        }
    }
}

}  // namespace vellmora
