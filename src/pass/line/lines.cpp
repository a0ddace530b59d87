/*
 * Builds the edges of a box as line segments and flattens segments into the plain float records
 * that the line shader reads per instance; both functions are pure and keep their input's order.
 */
#include "pass/line/lines.h"

#include <array>

namespace vellmora {

std::vector<Line> box_outline(float x, float y, float z, float sx, float sy, float sz, glm::vec4 color) {
    const glm::vec3 lo = {x, y, z};
    const glm::vec3 hi = {x + sx, y + sy, z + sz};
    // Each edge as (a, b) corner picks: component i comes from hi when bit i is set (x = 1, y = 2, z = 4).
    static constexpr std::array<std::array<int, 2>, 12> EDGES = {{
        {0, 1},
        {0, 4},
        {4, 5},
        {1, 5},  // bottom
        {2, 3},
        {2, 6},
        {6, 7},
        {3, 7},  // top
        {0, 2},
        {1, 3},
        {4, 6},
        {5, 7},  // uprights
    }};
    // Each bit picks one axis independently: 5 is 1 + 4, so it gives (hi.x, lo.y, hi.z), and edge
    // {4, 5} differs only in bit 1 and runs along x.
    const auto corner = [&](int bits) {
        return glm::vec3{bits & 1 ? hi.x : lo.x, bits & 2 ? hi.y : lo.y, bits & 4 ? hi.z : lo.z};
    };
    std::vector<Line> lines;
    lines.reserve(EDGES.size());
    for (const auto& [a, b] : EDGES) lines.push_back({corner(a), corner(b), OUTLINE_WIDTH, color});
    return lines;
}

std::vector<LineInstance> pack_lines(std::span<const Line> lines) {
    std::vector<LineInstance> out;
    out.reserve(lines.size());
    for (const Line& l : lines) {
        // The braces fill LineInstance by position, so their order must follow its field order.
        out.push_back({{l.position_a.x, l.position_a.y, l.position_a.z},
                       {l.position_b.x, l.position_b.y, l.position_b.z},
                       l.width,
                       {l.color.r, l.color.g, l.color.b, l.color.a}});
    }
    return out;
}

}  // namespace vellmora
