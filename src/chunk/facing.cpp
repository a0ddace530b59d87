#include "chunk/facing.h"

#include <algorithm>

namespace vellmora {

namespace {

constexpr Facing POSITIVE[3] = {Facing::PosX, Facing::PosY, Facing::PosZ};
constexpr Facing NEGATIVE[3] = {Facing::NegX, Facing::NegY, Facing::NegZ};
// The axis of each group, in Facing order (OTHER has none).
constexpr int AXIS[FACING_COUNT] = {0, 1, 2, -1, 2, 1, 0};

struct Classified {
    Facing group;
    float plane;
};

// The group of the triangle a, b, c. A triangle lying in a plane of constant
// coordinate `axis` has a cross product (b - a) x (c - a) along that axis only.
// The GPU judges clockwise in framebuffer coordinates, where y points down: a
// front face is anticlockwise seen with y up, so its cross product points at the
// viewer. The triangle shows its front to the side its cross product points to.
Classified classify(const ChunkVertex& a, const ChunkVertex& b, const ChunkVertex& c) {
    for (int axis = 0; axis < 3; ++axis) {
        const float p = a.position[axis];
        if (b.position[axis] != p || c.position[axis] != p) continue;
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        const float n = (b.position[u] - a.position[u]) * (c.position[w] - a.position[w]) -
                        (b.position[w] - a.position[w]) * (c.position[u] - a.position[u]);
        if (n > 0) return {POSITIVE[axis], p};
        if (n < 0) return {NEGATIVE[axis], p};
        break;  // no area
    }
    return {Facing::Other, 0.0f};
}

}  // namespace

FacingGroups unsorted_groups(uint32_t vertex_count) {
    FacingGroups groups;
    for (size_t g = size_t(Facing::Other) + 1; g <= FACING_COUNT; ++g) groups.start[g] = vertex_count;
    return groups;
}

FacingGroups sort_by_facing(std::span<const ChunkVertex> in, std::span<ChunkVertex> out) {
    const auto vertices = static_cast<uint32_t>(in.size());
    // A list of broken triangles is drawn as it is: sorting would shift the rest.
    if (in.size() % 3 != 0 || out.size() != in.size()) {
        std::copy(in.begin(), in.begin() + std::min(in.size(), out.size()), out.begin());
        return unsorted_groups(vertices);
    }
    FacingGroups groups;
    std::array<uint32_t, FACING_COUNT> counts{};
    for (size_t g = 0; g < FACING_COUNT; ++g) groups.plane[g] = g < size_t(Facing::Other) ? 1e30f : -1e30f;
    for (size_t i = 0; i < in.size(); i += 3) {
        const Classified t = classify(in[i], in[i + 1], in[i + 2]);
        const auto g = size_t(t.group);
        counts[g] += 3;
        if (t.group == Facing::Other) continue;
        float& plane = groups.plane[g];
        plane = g < size_t(Facing::Other) ? std::min(plane, t.plane) : std::max(plane, t.plane);
    }
    for (size_t g = 0; g < FACING_COUNT; ++g) groups.start[g + 1] = groups.start[g] + counts[g];
    std::array<uint32_t, FACING_COUNT> next;
    std::copy(groups.start.begin(), groups.start.end() - 1, next.begin());
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t& at = next[size_t(classify(in[i], in[i + 1], in[i + 2]).group)];
        out[at] = in[i];
        out[at + 1] = in[i + 1];
        out[at + 2] = in[i + 2];
        at += 3;
    }
    return groups;
}

uint8_t facing_groups_in_view(const FacingGroups& groups, const std::array<float, 3>& eye) {
    uint8_t mask = 0;
    for (size_t g = 0; g < FACING_COUNT; ++g) {
        const auto facing = Facing(g);
        bool seen = true;  // OTHER, and empty groups, which cost nothing and join runs
        if (facing != Facing::Other && groups.count(facing) > 0) {
            const float at = eye[AXIS[g]];
            seen = g < size_t(Facing::Other) ? at > groups.plane[g] - FACING_MARGIN
                                             : at < groups.plane[g] + FACING_MARGIN;
        }
        if (seen) mask |= uint8_t(1u << g);
    }
    return mask;
}

VertexRuns runs_of(const FacingGroups& groups, uint8_t seen) {
    VertexRuns out;
    for (size_t g = 0; g < FACING_COUNT; ++g) {
        if (!(seen & (1u << g))) continue;
        size_t end = g;
        while (end < FACING_COUNT && (seen & (1u << end))) ++end;
        const uint32_t count = groups.start[end] - groups.start[g];
        if (count > 0) out.runs[out.size++] = {groups.start[g], count};
        g = end;  // group `end` is out of view, or past the last
    }
    return out;
}

}  // namespace vellmora
