#include "blocks/blocks.h"

#include <cmath>
#include <string>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "common/fatal.h"

namespace vellmora {

namespace {

// Slot in ChunkNeighbours for a chunk step (sx, sy, sz), each -1..1, indexed by
// (sx + 1) * 9 + (sy + 1) * 3 + (sz + 1). Only this chunk and the six face
// neighbours exist; -1 marks the diagonals, which read as nothing.
constexpr std::array<int8_t, 27> STEP_SLOT = [] {
    std::array<int8_t, 27> t{};
    t.fill(-1);
    auto at = [](int sx, int sy, int sz) { return (sx + 1) * 9 + (sy + 1) * 3 + (sz + 1); };
    t[at(0, 0, 0)] = 0;
    for (Direction d : ALL_DIRECTIONS) {
        const auto& s = DIRECTION_STEP[static_cast<size_t>(d)];
        t[at(s[0], s[1], s[2])] = static_cast<int8_t>(neighbour_slot(d));
    }
    return t;
}();

struct Cell {
    BlockId id;
    uint8_t light;
};

// A cell given relative to neighbours[0]; beyond the loaded chunks it is air, lit.
Cell lookup_cell(const ChunkNeighbours& neighbours, int32_t cx, int32_t cy, int32_t cz) {
    const int32_t sx = chunk_coord(cx), sy = chunk_coord(cy), sz = chunk_coord(cz);
    if (sx < -1 || sx > 1 || sy < -1 || sy > 1 || sz < -1 || sz > 1) return {AIR, 1};
    const int8_t slot = STEP_SLOT[(sx + 1) * 9 + (sy + 1) * 3 + (sz + 1)];
    if (slot < 0) return {AIR, 1};
    const Chunk* chunk = neighbours[slot];
    if (chunk == nullptr) return {AIR, 1};
    const size_t index = chunk_index(local_coord(cx), local_coord(cy), local_coord(cz));
    return {chunk->blocks[index], chunk->light[index]};
}

// Brightness factor per Direction when an element asks for shading.
// A face corner picks, per axis, either the element's `from` (false) or `to` (true).
struct Corner {
    bool x, y, z;
};

// k1..k4 of each face, in Direction order. Seen from outside, k1 k2 k3 winds
// counter-clockwise in world space; k2 and k3 are the texture's top edge.
constexpr std::array<std::array<Corner, 4>, 6> FACE_CORNERS = {{
    {{{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},  // Up
    {{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}}},  // Down
    {{{1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}}},  // North
    {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},  // East
    {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},  // South
    {{{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}}},  // West
}};

// Two triangles per face: k1 k2 k3, k3 k4 k1.
constexpr std::array<uint8_t, 6> TRIANGLE_CORNERS = {0, 1, 2, 2, 3, 0};

void rotate_vertices(const ElementRotation& rotation, ChunkVertex* begin, ChunkVertex* end) {
    const float h = rotation.angle * 0.017453292f * 0.5f;
    const glm::vec3 axis(rotation.axis[0], rotation.axis[1], rotation.axis[2]);
    const glm::vec3 u = axis * std::sin(h);
    const float w = std::cos(h);
    const glm::vec3 origin = glm::vec3(rotation.origin[0], rotation.origin[1], rotation.origin[2]) / 16.0f;
    const float scale = w * w - glm::dot(u, u);
    for (ChunkVertex* v = begin; v != end; ++v) {
        const glm::vec3 p = glm::vec3(v->position[0], v->position[1], v->position[2]) - origin;
        const glm::vec3 r = origin + p * scale + 2.0f * glm::dot(u, p) * u + 2.0f * w * glm::cross(u, p);
        v->position[0] = r.x;
        v->position[1] = r.y;
        v->position[2] = r.z;
    }
}

}  // namespace

const BlockDef& block_or_fatal(const Atlas& atlas, BlockId id) {
    const BlockDef* def = atlas.block(id);
    if (def == nullptr) fatal("block id " + std::to_string(id) + " is not in the Atlas");
    return *def;
}

NeighbourInfo neighbour_info(const Atlas& atlas, const ChunkNeighbours& neighbours, int32_t x, int32_t y,
                             int32_t z) {
    const Cell own_cell = lookup_cell(neighbours, x, y, z);
    const BlockDef& own = block_or_fatal(atlas, own_cell.id);
    NeighbourInfo info{};
    info.light[0] = own_cell.light;
    for (Direction d : ALL_DIRECTIONS) {
        const auto& step = DIRECTION_STEP[static_cast<size_t>(d)];
        const Cell cell = lookup_cell(neighbours, x + step[0], y + step[1], z + step[2]);
        const BlockDef& n = block_or_fatal(atlas, cell.id);
        info.hidden[static_cast<size_t>(d)] = hides_face(own, n);
        info.light[neighbour_slot(d)] = cell.light;
    }
    return info;
}

void emit_element(const Element& element, const NeighbourInfo& info, std::vector<ChunkVertex>& out) {
    const size_t first = out.size();
    const float from[3] = {element.from[0] / 16.0f, element.from[1] / 16.0f, element.from[2] / 16.0f};
    const float to[3] = {element.to[0] / 16.0f, element.to[1] / 16.0f, element.to[2] / 16.0f};
    for (size_t d = 0; d < 6; ++d) {
        const std::optional<ElementFace>& face = element.faces[d];
        if (!face) continue;
        if (face->cullable && info.hidden[d]) continue;
        // A cullable face is lit by the cell it looks into; an inner face by the block's own.
        const uint8_t light =
            face->cullable ? info.light[neighbour_slot(static_cast<Direction>(d))] : info.light[0];
        const float brightness = face_brightness(light == 1, element.shade, static_cast<Direction>(d));
        const float u_min = static_cast<float>(face->uv[0]) / 16.0f;
        const float v_min = static_cast<float>(face->uv[1]) / 16.0f;
        const float u_max = static_cast<float>(face->uv[2]) / 16.0f;
        const float v_max = static_cast<float>(face->uv[3]) / 16.0f;
        const float corner_uv[4][2] = {{u_min, v_max}, {u_min, v_min}, {u_max, v_min}, {u_max, v_max}};
        const auto layer = static_cast<int32_t>(face->texture_layer);

        ChunkVertex quad[6];
        for (size_t i = 0; i < 6; ++i) {
            const uint8_t k = TRIANGLE_CORNERS[i];
            const Corner c = FACE_CORNERS[d][k];
            quad[i] = ChunkVertex{{c.x ? to[0] : from[0], c.y ? to[1] : from[1], c.z ? to[2] : from[2]},
                                  {corner_uv[k][0], corner_uv[k][1]},
                                  layer,
                                  brightness};
        }
        out.insert(out.end(), quad, quad + 6);
    }
    if (element.rotation) rotate_vertices(*element.rotation, out.data() + first, out.data() + out.size());
}

std::vector<ChunkVertex> emit_element(const Element& element, const NeighbourInfo& info) {
    std::vector<ChunkVertex> out;
    emit_element(element, info, out);
    return out;
}

}  // namespace vellmora
