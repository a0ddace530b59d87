// The player's box sweep. It advances the box from grid plane to grid plane;
// whenever a leading face lies exactly on a plane, the layer of cells beyond
// that face is tested and the axis stops if any of them is solid. The arithmetic
// is deliberately plain f32 without epsilons: a stopped face ends exactly on the
// plane (19.7 + 0.3 == 20.0f), so the next frame's gap is 0 and the axis is
// tested again at once instead of creeping into the wall.
#include <cmath>
#include <limits>

#include "blocks/blocks.h"
#include "common/fatal.h"
#include "common/saturate.h"
#include "player/sweep.h"

namespace vellmora {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

bool is_zero(glm::vec3 v) {
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

bool is_solid(const VoxelWorld& world, const Atlas& atlas, int32_t x, int32_t y, int32_t z) {
    return block_or_fatal(atlas, world.get_block(x, y, z)).solid;
}

// Is any cell solid in the layer just beyond the box's leading face on `axis`?
// On the other axes the layer spans the cells the box overlaps, plus one more on
// the side of motion when the box sits on a grid corner, so a box moving out and
// down off a ledge edge is still held by the ledge.
bool layer_blocked(const VoxelWorld& world, const Atlas& atlas, glm::vec3 p, const BoundingBox& box,
                   glm::vec3 v, glm::vec3 edge, int axis, bool corner) {
    int64_t first[3];
    int64_t last[3];
    for (int j = 0; j < 3; ++j) {
        if (j == axis) {
            const int64_t e = floor_to_i32(edge[j]);
            first[j] = last[j] = v[j] > 0.0f ? e : e - 1;
            continue;
        }
        first[j] = floor_to_i32(p[j] + box.min_offset[j]);
        last[j] = static_cast<int64_t>(ceil_to_i32(p[j] + box.max_offset[j])) - 1;
        if (corner && v[j] > 0.0f) ++last[j];
        if (corner && v[j] < 0.0f) --first[j];
    }
    // Coordinates past the int32 range read the same as the clamped ones: barrier
    // beside the world, air above and below it.
    for (int64_t z = first[2]; z <= last[2]; ++z)
        for (int64_t y = first[1]; y <= last[1]; ++y)
            for (int64_t x = first[0]; x <= last[0]; ++x)
                if (is_solid(world, atlas, clamp_to_i32(x), clamp_to_i32(y), clamp_to_i32(z))) return true;
    return false;
}

}  // namespace

glm::vec3 sweep_box(const VoxelWorld& world, const Atlas& atlas, const BoundingBox& box, glm::vec3 direction,
                    float distance) {
    if (std::isnan(direction.x) || std::isnan(direction.y) || std::isnan(direction.z))
        fatal("sweep_box: the direction has a NaN component");

    glm::vec3 p = box.position;
    if (distance == 0.0f || is_zero(direction)) return p;
    const float length =
        std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    glm::vec3 v = direction / length;
    if (!(distance > 0.0f)) return p;
    float remaining = distance;

    for (;;) {  // one pass per grid plane reached
        if (is_zero(v)) return p;

        glm::vec3 edge;
        glm::vec3 step;
        glm::vec3 t;
        for (int i = 0; i < 3; ++i) {
            edge[i] = p[i] + (v[i] >= 0.0f ? box.max_offset[i] : box.min_offset[i]);
            float gap = 1.0f;
            if (v[i] > 0.0f) gap = std::ceil(edge[i]) - edge[i];
            if (v[i] < 0.0f) gap = edge[i] - std::floor(edge[i]);
            step[i] = 1.0f / std::fabs(v[i]);
            const float ti = gap * step[i];
            t[i] = std::isnan(ti) ? 0.0f : ti;
        }

        for (;;) {  // choose an axis; test the layers of faces lying on a plane
            int axis;
            bool corner;
            if (t.x == 0.0f && t.z == 0.0f) {
                // Both horizontal faces on planes: test the axis moving slower first,
                // with the diagonal cell.
                corner = true;
                axis = std::fabs(v.x) > std::fabs(v.z) ? 2 : 0;
            } else {
                corner = t.y == 0.0f && (t.x == 0.0f || t.z == 0.0f);
                if (t.y <= t.x && t.y <= t.z) {
                    axis = 1;
                } else if (t.x <= t.y && t.x <= t.z) {
                    axis = 0;
                } else {
                    axis = 2;
                }
            }

            const float ta = t[axis];
            if (ta > 0.0f) {
                const float g = std::isnan(ta) ? remaining : std::fmin(remaining, ta);
                const glm::vec3 before = p;
                const float remaining_before = remaining;
                p = p + v * g;
                remaining = remaining - g;
                if (remaining <= 0.0f) return p;
                // A step too small to change anything would repeat forever.
                if (p == before && remaining == remaining_before) return p;
                break;
            }

            if (layer_blocked(world, atlas, p, box, v, edge, axis, corner)) v[axis] = 0.0f;
            t[axis] = step[axis];
            if (is_zero(v)) return p;
        }
    }
}

}  // namespace vellmora
