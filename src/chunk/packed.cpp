#include "chunk/packed.h"

#include <algorithm>
#include <cmath>

#include "blocks/blocks.h"

namespace vellmora {

namespace {

static_assert(std::ranges::none_of(FACE_BRIGHTNESS, [](float b) { return b == 0.0f; }),
              "brightness_index compares by value");

// `value` * steps as an integer in lo..hi, when that is exact, so it scales back
// to the very same float. Minus zero would come back as plus zero: it stays out.
template <typename Int>
std::optional<Int> fixed_point(float value, float steps, int32_t lo, int32_t hi) {
    const float scaled = value * steps;  // exact: steps is a power of two
    if (!(scaled >= float(lo) && scaled <= float(hi))) return std::nullopt;
    const auto q = static_cast<int32_t>(scaled);
    if (float(q) != scaled || (q == 0 && std::signbit(value))) return std::nullopt;
    return static_cast<Int>(q);
}

// The table holds neither zeros nor NaN, so equal floats are equal bits.
std::optional<uint16_t> brightness_index(float light) {
    for (size_t i = 0; i < FACE_BRIGHTNESS.size(); ++i)
        if (FACE_BRIGHTNESS[i] == light) return static_cast<uint16_t>(i);
    return std::nullopt;
}

// Layer and brightness index in one field, when both fit.
std::optional<uint16_t> layer_light_of(const ChunkVertex& v) {
    const std::optional<uint16_t> light = brightness_index(v.light);
    if (!light || v.tex_index < 0 || v.tex_index >= (1 << PACKED_LAYER_BITS)) return std::nullopt;
    return static_cast<uint16_t>(uint32_t(v.tex_index) | uint32_t(*light) << PACKED_LAYER_BITS);
}

// `v` packed with `layer_light` (already found for it), when its position and
// texture coordinates pack.
std::optional<PackedVertex> pack_with(const ChunkVertex& v, uint16_t layer_light) {
    PackedVertex p{};
    for (int axis = 0; axis < 3; ++axis) {
        const auto q = fixed_point<int16_t>(v.position[axis], PACKED_POSITION_STEPS, INT16_MIN, INT16_MAX);
        if (!q) return std::nullopt;
        p.position[axis] = *q;
    }
    for (int k = 0; k < 2; ++k) {
        const auto q = fixed_point<uint16_t>(v.tex_coords[k], PACKED_TEX_COORD_STEPS, 0, UINT16_MAX);
        if (!q) return std::nullopt;
        p.tex_coords[k] = *q;
    }
    p.layer_light = layer_light;
    return p;
}

// Packs the triangle at `t` into out[0..2] when all three of its vertices pack.
// A face's vertices share layer and light, so those are looked up once.
bool pack_triangle(const ChunkVertex* t, PackedVertex* out) {
    std::optional<uint16_t> layer_light = layer_light_of(t[0]);
    const ChunkVertex* found_for = &t[0];
    for (size_t k = 0; k < 3; ++k) {
        if (t[k].light != found_for->light || t[k].tex_index != found_for->tex_index) {
            layer_light = layer_light_of(t[k]);
            found_for = &t[k];
        }
        if (!layer_light) return false;
        const std::optional<PackedVertex> p = pack_with(t[k], *layer_light);
        if (!p) return false;
        out[k] = *p;
    }
    return true;
}

}  // namespace

std::optional<PackedVertex> pack_vertex(const ChunkVertex& v) {
    const std::optional<uint16_t> layer_light = layer_light_of(v);
    if (!layer_light) return std::nullopt;
    return pack_with(v, *layer_light);
}

ChunkVertex unpack_vertex(const PackedVertex& p) {
    ChunkVertex v{};
    for (int axis = 0; axis < 3; ++axis) v.position[axis] = float(p.position[axis]) / PACKED_POSITION_STEPS;
    for (int k = 0; k < 2; ++k) v.tex_coords[k] = float(p.tex_coords[k]) / PACKED_TEX_COORD_STEPS;
    v.tex_index = int32_t(p.layer_light & ((1u << PACKED_LAYER_BITS) - 1));
    // An index past the table is never written; the shader clamps it, as here.
    v.light =
        FACE_BRIGHTNESS[std::min<size_t>(p.layer_light >> PACKED_LAYER_BITS, FACE_BRIGHTNESS.size() - 1)];
    return v;
}

VertexBox vertex_box(std::span<const ChunkVertex> vertices) {
    VertexBox box;
    if (vertices.empty()) return box;
    box.lo = box.hi = {vertices[0].position[0], vertices[0].position[1], vertices[0].position[2]};
    for (const ChunkVertex& v : vertices)
        for (int a = 0; a < 3; ++a) {
            box.lo[a] = std::min(box.lo[a], v.position[a]);
            box.hi[a] = std::max(box.hi[a], v.position[a]);
        }
    return box;
}

void pack_mesh(std::span<const ChunkVertex> list, PackedMesh& out, std::vector<ChunkVertex>& sorted) {
    out.box = vertex_box(list);
    sorted.resize(list.size());
    const FacingGroups groups = sort_by_facing(list, sorted);
    out.packed.clear();
    out.rest.clear();
    out.packed.reserve(list.size());
    out.groups = groups;
    for (size_t g = 0; g < FACING_COUNT; ++g) {
        out.groups.start[g] = static_cast<uint32_t>(out.packed.size());
        for (size_t i = groups.start[g]; i + 3 <= groups.start[g + 1]; i += 3) {
            PackedVertex triangle[3];
            if (pack_triangle(&sorted[i], triangle)) {
                out.packed.insert(out.packed.end(), triangle, triangle + 3);
            } else {
                out.rest.insert(out.rest.end(), &sorted[i], &sorted[i] + 3);
            }
        }
    }
    out.groups.start[FACING_COUNT] = static_cast<uint32_t>(out.packed.size());
    // Never sorted, a list of broken triangles ends in one or two loose vertices.
    const size_t loose = (groups.start[FACING_COUNT] - groups.start[0]) % 3;
    out.rest.insert(out.rest.end(), sorted.end() - loose, sorted.end());
}

}  // namespace vellmora
