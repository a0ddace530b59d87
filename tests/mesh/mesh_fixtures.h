// A hand-built Atlas and chunk helpers for the meshing tests.
#pragma once

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "atlas/atlas.h"
#include "common/vertex.h"
#include "voxel/voxel.h"

namespace vellmora::fixtures {

// Block ids of the fixture Atlas.
enum : BlockId {
    STONE = 2,   // opaque full cube, cullable faces, shaded
    GLASS = 3,   // transparent, connect, full cube, cullable
    LEAVES = 4,  // transparent, no connect, full cube, cullable
    CRATE = 5,   // opaque full cube whose faces are never culled
    SLAB = 6,    // opaque lower half
    FLAT = 7,    // opaque full cube without shading
    PILLAR = 8,  // two elements: a lower and an upper half
    TILTED = 9,  // a turned post: cullable top and bottom, sides never culled
    BLOCK_COUNT
};

// Each face's layer is base + Direction, so a vertex's tex_index names its face.
inline constexpr uint32_t STONE_LAYER = 10;
inline constexpr uint32_t UPPER_LAYER = 30;

inline Element box(std::array<float, 3> from, std::array<float, 3> to, bool cullable = true,
                   bool shade = true, uint32_t layer = STONE_LAYER) {
    Element e{};
    e.from = from;
    e.to = to;
    e.shade = shade;
    for (uint32_t d = 0; d < 6; ++d) e.faces[d] = ElementFace{{0, 0, 16, 16}, layer + d, cullable};
    return e;
}

inline Element full_cube(bool cullable = true, bool shade = true) {
    return box({0, 0, 0}, {16, 16, 16}, cullable, shade);
}

inline BlockDef block_def(const std::string& name, BlockId id, bool transparent, bool connect,
                          std::vector<Element> elements) {
    return BlockDef{.name = {"vellmora", name},
                    .elements = std::move(elements),
                    .id = id,
                    .solid = !transparent,
                    .transparent = transparent,
                    .connect = connect,
                    .unbreakable = false};
}

inline Atlas make_atlas() {
    Atlas atlas;
    atlas.block_defs.push_back(block_def("air", AIR, true, true, {}));
    atlas.block_defs.push_back(block_def("barrier", BARRIER, true, true, {}));
    atlas.block_defs.push_back(block_def("stone", STONE, false, true, {full_cube()}));
    atlas.block_defs.push_back(block_def("glass", GLASS, true, true, {full_cube()}));
    atlas.block_defs.push_back(block_def("leaves", LEAVES, true, false, {full_cube()}));
    atlas.block_defs.push_back(block_def("crate", CRATE, false, true, {full_cube(false)}));
    atlas.block_defs.push_back(block_def("slab", SLAB, false, true, {box({0, 0, 0}, {16, 8, 16})}));
    atlas.block_defs.push_back(block_def("flat", FLAT, false, true, {full_cube(true, false)}));
    atlas.block_defs.push_back(
        block_def("pillar", PILLAR, false, true,
                  {box({0, 0, 0}, {16, 8, 16}), box({0, 8, 0}, {16, 16, 16}, true, true, UPPER_LAYER)}));
    Element post = box({4, 0, 4}, {12, 16, 12}, false);
    post.faces[static_cast<size_t>(Direction::Up)]->cullable = true;
    post.faces[static_cast<size_t>(Direction::Down)]->cullable = true;
    post.rotation = ElementRotation{{8, 8, 8}, {0, -1, 0}, 45};
    atlas.block_defs.push_back(block_def("tilted", TILTED, true, false, {post}));
    return atlas;
}

inline void put(Chunk& chunk, int x, int y, int z, BlockId id) {
    chunk.blocks[chunk_index(x, y, z)] = id;
}
inline void put_light(Chunk& chunk, int x, int y, int z, uint8_t light) {
    chunk.light[chunk_index(x, y, z)] = light;
}

// Byte-for-byte equality of two vertex lists (empty lists are equal).
inline bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}
inline std::span<const uint8_t> bytes_of(const std::vector<ChunkVertex>& v) {
    return {reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(ChunkVertex)};
}

// The face a vertex belongs to, from its layer.
inline Direction face_of(const ChunkVertex& v, uint32_t base = STONE_LAYER) {
    return static_cast<Direction>(static_cast<uint32_t>(v.tex_index) - base);
}

// Number of emitted faces per Direction (six vertices each).
inline std::array<int, 6> faces_per_direction(const std::vector<ChunkVertex>& vertices,
                                              uint32_t base = STONE_LAYER) {
    std::array<int, 6> count{};
    for (size_t i = 0; i < vertices.size(); i += 6) ++count[static_cast<size_t>(face_of(vertices[i], base))];
    return count;
}

}  // namespace vellmora::fixtures
