#include "chunk/visibility.h"

#include <array>
#include <cmath>

namespace vellmora {

namespace {

constexpr Direction opposite(Direction d) {
    constexpr std::array<Direction, 6> OPPOSITE = {Direction::Down, Direction::Up,    Direction::South,
                                                   Direction::West, Direction::North, Direction::East};
    return OPPOSITE[static_cast<size_t>(d)];
}

// The chunk faces a cell at local (x, y, z) lies on, as bits by Direction.
uint8_t faces_of_cell(int32_t x, int32_t y, int32_t z) {
    constexpr int32_t last = CHUNK_SIZE - 1;
    uint8_t faces = 0;
    if (y == last) faces |= 1u << static_cast<int>(Direction::Up);
    if (y == 0) faces |= 1u << static_cast<int>(Direction::Down);
    if (z == last) faces |= 1u << static_cast<int>(Direction::North);
    if (x == last) faces |= 1u << static_cast<int>(Direction::East);
    if (z == 0) faces |= 1u << static_cast<int>(Direction::South);
    if (x == 0) faces |= 1u << static_cast<int>(Direction::West);
    return faces;
}

FaceLinks links_of_faces(uint8_t faces) {
    FaceLinks links = 0;
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b)
            if ((faces >> a & 1) && (faces >> b & 1))
                links |= face_link(static_cast<Direction>(a), static_cast<Direction>(b));
    return links;
}

}  // namespace

FaceLinks face_links(const Chunk& chunk, const BlockTable& table) {
    // Flood fill each open component once, collecting the faces it touches.
    std::array<uint8_t, CHUNK_VOLUME> seen{};
    std::vector<std::array<int32_t, 3>> stack;
    FaceLinks links = 0;
    for (int32_t z = 0; z < CHUNK_SIZE; ++z)
        for (int32_t y = 0; y < CHUNK_SIZE; ++y)
            for (int32_t x = 0; x < CHUNK_SIZE; ++x) {
                const size_t i = chunk_index(x, y, z);
                if (seen[i] || table.opaque[chunk.blocks[i]]) continue;
                seen[i] = 1;
                stack.push_back({x, y, z});
                uint8_t faces = 0;
                while (!stack.empty()) {
                    const auto [cx, cy, cz] = stack.back();
                    stack.pop_back();
                    faces |= faces_of_cell(cx, cy, cz);
                    for (const auto& s : DIRECTION_STEP) {
                        const int32_t nx = cx + s[0], ny = cy + s[1], nz = cz + s[2];
                        if (nx < 0 || ny < 0 || nz < 0 || nx >= CHUNK_SIZE || ny >= CHUNK_SIZE ||
                            nz >= CHUNK_SIZE)
                            continue;
                        const size_t n = chunk_index(nx, ny, nz);
                        if (seen[n] || table.opaque[chunk.blocks[n]]) continue;
                        seen[n] = 1;
                        stack.push_back({nx, ny, nz});
                    }
                }
                links |= links_of_faces(faces);
                if (links == ALL_FACE_LINKS) return links;
            }
    return links;
}

std::optional<std::vector<uint8_t>> reachable_chunks(const ChunkGrid& grid, const float (&lo)[3],
                                                     const float (&hi)[3]) {
    // Per axis: the start box within the grid (0), wholly before it (-1) or beyond it (+1).
    std::array<int32_t, 3> first{}, last{}, side{};
    const std::array<int32_t, 3> size = {grid.width, grid.height, grid.depth};
    for (int a = 0; a < 3; ++a) {
        const float end = float(size[a] * CHUNK_SIZE);
        if (lo[a] >= 0.0f && hi[a] < end) {
            first[a] = static_cast<int32_t>(std::floor(lo[a])) >> CHUNK_SHIFT;
            last[a] = static_cast<int32_t>(std::floor(hi[a])) >> CHUNK_SHIFT;
        } else if (hi[a] < 0.0f) {
            side[a] = -1;
        } else if (lo[a] >= end) {
            side[a] = 1;
        } else {
            return std::nullopt;  // across the grid's edge (or not a number)
        }
    }

    std::vector<uint8_t> visible(grid.links.size(), 0);
    std::vector<uint8_t> entered(grid.links.size(), 0);  // per chunk, the faces the fill came in by
    struct Step {
        ChunkPos chunk;
        Direction entry;
    };
    std::vector<Step> todo;
    // A chunk is seen wherever the fill gets to one of its faces; the fill goes on
    // through it from that face.
    auto visit = [&](ChunkPos p, Direction entry) {
        const size_t i = grid.index(p);
        visible[i] = 1;
        const uint8_t bit = uint8_t(1u << static_cast<int>(entry));
        if (entered[i] & bit) return;
        entered[i] |= bit;
        todo.push_back({p, entry});
    };
    auto enter = [&](ChunkPos from, Direction exit) {
        const auto& s = DIRECTION_STEP[static_cast<size_t>(exit)];
        const ChunkPos p = {from.x + s[0], from.y + s[1], from.z + s[2]};
        if (grid.contains(p)) visit(p, opposite(exit));
    };

    if (side == std::array<int32_t, 3>{0, 0, 0}) {
        // The chunks the view starts in: open on every side, whatever their cells.
        for (int32_t z = first[2]; z <= last[2]; ++z)
            for (int32_t y = first[1]; y <= last[1]; ++y)
                for (int32_t x = first[0]; x <= last[0]; ++x) {
                    visible[grid.index({x, y, z})] = 1;
                    entered[grid.index({x, y, z})] = 0x3f;
                }
        for (int32_t z = first[2]; z <= last[2]; ++z)
            for (int32_t y = first[1]; y <= last[1]; ++y)
                for (int32_t x = first[0]; x <= last[0]; ++x)
                    for (Direction d : ALL_DIRECTIONS) enter({x, y, z}, d);
    } else {
        // From outside, a straight line enters the grid's box through a side that
        // faces the start: every chunk on such a side is entered from it.
        constexpr std::array<std::array<Direction, 2>, 3> OUTSIDE = {{{Direction::West, Direction::East},
                                                                      {Direction::Down, Direction::Up},
                                                                      {Direction::South, Direction::North}}};
        for (int a = 0; a < 3; ++a) {
            if (side[a] == 0) continue;
            const Direction entry = OUTSIDE[a][side[a] > 0];
            const int32_t at = side[a] > 0 ? size[a] - 1 : 0;
            for (int32_t z = 0; z < grid.depth; ++z)
                for (int32_t y = 0; y < grid.height; ++y)
                    for (int32_t x = 0; x < grid.width; ++x) {
                        const std::array<int32_t, 3> c = {x, y, z};
                        if (c[a] == at) visit({x, y, z}, entry);
                    }
        }
    }
    while (!todo.empty()) {
        const Step step = todo.back();
        todo.pop_back();
        const FaceLinks links = grid.links[grid.index(step.chunk)];
        for (Direction d : ALL_DIRECTIONS)
            if (d != step.entry && (links & face_link(step.entry, d))) enter(step.chunk, d);
    }
    return visible;
}

bool opaque_in_box(const VoxelWorld& world, const BlockTable& table, const float (&lo)[3],
                   const float (&hi)[3]) {
    const int32_t x0 = int32_t(std::floor(lo[0])), y0 = int32_t(std::floor(lo[1])),
                  z0 = int32_t(std::floor(lo[2]));
    const int32_t x1 = int32_t(std::floor(hi[0])), y1 = int32_t(std::floor(hi[1])),
                  z1 = int32_t(std::floor(hi[2]));
    for (int32_t z = z0; z <= z1; ++z)
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                const Chunk* chunk = world.chunk(chunk_of(x, y, z));
                if (chunk &&
                    table.opaque[chunk->blocks[chunk_index(local_coord(x), local_coord(y), local_coord(z))]])
                    return true;
            }
    return false;
}

}  // namespace vellmora
