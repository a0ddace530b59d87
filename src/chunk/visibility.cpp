/*
 * Works out which chunks can be hidden from view, in two stages. Meshing calls face_links to
 * reduce a chunk's cells to a mask of joined face pairs. Later, MeshReach::update lays the masks
 * of the mesh list out in a grid, turns the start box into start cells and lets fill_reachable
 * walk from chunk to chunk through those masks, without looking at blocks again. reachable_chunks
 * is the same fill for one grid, with nothing kept between calls. No fill checks that its start
 * box is free of opaque cells; opaque_in_box can answer that from the world's blocks.
 */
#include "chunk/visibility.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "chunk/update.h"

namespace vellmora {

namespace {

constexpr Direction opposite(Direction d) {
    // Indexed by the enum's value, so the entries must follow the order in which Direction
    // declares its members.
    constexpr std::array<Direction, 6> OPPOSITE = {Direction::Down, Direction::Up,    Direction::South,
                                                   Direction::West, Direction::North, Direction::East};
    return OPPOSITE[static_cast<size_t>(d)];
}

// The chunk faces a cell at local (x, y, z) lies on, as bits by Direction.
uint8_t faces_of_cell(int32_t x, int32_t y, int32_t z) {
    // An inner cell gives 0, a corner cell three bits. The tests are separate ifs because one cell
    // can lie on several faces.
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

// Turns the faces touched by one open component into pair bits. Faces 0 and 2 alone give the
// single bit 0 * 11 / 2 + 2 - 0 - 1 = 1; fewer than two faces give no link.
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
    // Flood fill each open component once, collecting the faces it touches. The
    // open cells are read into bytes first and the fill walks cell indices on a
    // fixed stack (each cell enters it once): an edit re-meshes a chunk, and this
    // fill was half of that.
    static_assert(CHUNK_VOLUME <= 65536, "cell indices are 16 bits");
    std::array<uint8_t, CHUNK_VOLUME> open;  // open and not yet reached
    for (size_t i = 0; i < CHUNK_VOLUME; ++i) open[i] = table.opaque[chunk.blocks[i]] ? 0 : 1;
    std::array<uint16_t, CHUNK_VOLUME> stack;
    constexpr uint32_t LAST = CHUNK_SIZE - 1;
    FaceLinks links = 0;
    for (size_t start = 0; start < CHUNK_VOLUME; ++start) {
        if (!open[start]) continue;
        // A cell is closed when it is pushed, not when it is popped, so no cell is pushed twice
        // and CHUNK_VOLUME stack entries are enough.
        open[start] = 0;
        size_t top = 0;
        stack[top++] = static_cast<uint16_t>(start);
        // Starts at zero for each component: two faces touched by separate caves must not become
        // linked.
        uint8_t faces = 0;
        const auto reach = [&](uint32_t n) {
            if (!open[n]) return;
            open[n] = 0;
            stack[top++] = static_cast<uint16_t>(n);
        };
        while (top > 0) {
            const uint32_t i = stack[--top];
            const uint32_t x = i & CHUNK_MASK, y = (i >> CHUNK_SHIFT) & CHUNK_MASK,
                           z = i >> (2 * CHUNK_SHIFT);
            faces |= faces_of_cell(int32_t(x), int32_t(y), int32_t(z));
            // The bounds tests keep the index from wrapping. At x == LAST, i + 1 would be the cell
            // at x = 0 in the next row, which would join opposite sides of the chunk.
            if (y < LAST) reach(i + CHUNK_SIZE);
            if (y > 0) reach(i - CHUNK_SIZE);
            if (z < LAST) reach(i + CHUNK_AREA);
            if (x < LAST) reach(i + 1);
            if (z > 0) reach(i - CHUNK_AREA);
            if (x > 0) reach(i - 1);
        }
        links |= links_of_faces(faces);
        // Further components could only add bits, and all 15 are set.
        if (links == ALL_FACE_LINKS) return links;
    }
    return links;
}

std::optional<StartCells> start_cells(const ChunkGrid& grid, const float (&lo)[3], const float (&hi)[3]) {
    StartCells cells;
    const std::array<int32_t, 3> size = {grid.width, grid.height, grid.depth};
    for (int a = 0; a < 3; ++a) {
        const float end = float(size[a] * CHUNK_SIZE);
        // Both ends must be inside: a box with hi exactly at the grid's end matches none of the
        // three cases and gives nullopt. A NaN fails these comparisons too.
        if (lo[a] >= 0.0f && hi[a] < end) {
            cells.first[a] = static_cast<int32_t>(std::floor(lo[a])) >> CHUNK_SHIFT;
            cells.last[a] = static_cast<int32_t>(std::floor(hi[a])) >> CHUNK_SHIFT;
        } else if (hi[a] < 0.0f) {
            // first and last stay 0 on this axis, so moving about beyond the same side compares
            // equal and needs no new fill.
            cells.side[a] = -1;
        } else if (lo[a] >= end) {
            cells.side[a] = 1;
        } else {
            return std::nullopt;  // across the grid's edge (or not a number)
        }
    }
    return cells;
}

void fill_reachable(const ChunkGrid& grid, const StartCells& start, FillBuffers& buffers) {
    std::vector<uint8_t>& visible = buffers.visible;
    std::vector<uint8_t>& entered = buffers.entered;
    std::vector<FillBuffers::Step>& todo = buffers.todo;
    visible.assign(grid.links.size(), 0);
    entered.assign(grid.links.size(), 0);
    todo.clear();
    // A chunk is seen wherever the fill gets to one of its faces; the fill goes on
    // through it from that face.
    auto visit = [&](ChunkPos p, Direction entry) {
        const size_t i = grid.index(p);
        // Set before the entered test, which only decides whether there is more to walk. Each
        // chunk and entry face is queued at most once, so the fill ends after at most six steps
        // per chunk.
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

    const std::array<int32_t, 3> size = {grid.width, grid.height, grid.depth};
    if (start.side == std::array<int32_t, 3>{0, 0, 0}) {
        // The chunks the view starts in: open on every side, whatever their cells.
        for (int32_t z = start.first[2]; z <= start.last[2]; ++z)
            for (int32_t y = start.first[1]; y <= start.last[1]; ++y)
                for (int32_t x = start.first[0]; x <= start.last[0]; ++x) {
                    visible[grid.index({x, y, z})] = 1;
                    // All six face bits. Marking every start chunk before leaving any keeps them
                    // from queuing one another.
                    entered[grid.index({x, y, z})] = 0x3f;
                }
        for (int32_t z = start.first[2]; z <= start.last[2]; ++z)
            for (int32_t y = start.first[1]; y <= start.last[1]; ++y)
                for (int32_t x = start.first[0]; x <= start.last[0]; ++x)
                    for (Direction d : ALL_DIRECTIONS) enter({x, y, z}, d);
    } else {
        // From outside, a straight line enters the grid's box through a side that
        // faces the start: every chunk on such a side is entered from it.
        constexpr std::array<std::array<Direction, 2>, 3> OUTSIDE = {{{Direction::West, Direction::East},
                                                                      {Direction::Down, Direction::Up},
                                                                      {Direction::South, Direction::North}}};
        for (int a = 0; a < 3; ++a) {
            // A box beyond the grid on two axes, say x and y, seeds both sides; a chunk on their
            // shared edge is entered by two faces.
            if (start.side[a] == 0) continue;
            const Direction entry = OUTSIDE[a][start.side[a] > 0];
            const int32_t at = start.side[a] > 0 ? size[a] - 1 : 0;
            for (int32_t z = 0; z < grid.depth; ++z)
                for (int32_t y = 0; y < grid.height; ++y)
                    for (int32_t x = 0; x < grid.width; ++x) {
                        const std::array<int32_t, 3> c = {x, y, z};
                        if (c[a] == at) visit({x, y, z}, entry);
                    }
        }
    }
    while (!todo.empty()) {
        const FillBuffers::Step step = todo.back();
        todo.pop_back();
        const FaceLinks links = grid.links[grid.index(step.chunk)];
        // The entry face has to be ruled out before face_link, which needs two different faces:
        // for 1 and 1 it would give bit 1 * 10 / 2 - 1 = 4, which belongs to the pair 0 and 5.
        for (Direction d : ALL_DIRECTIONS)
            if (d != step.entry && (links & face_link(step.entry, d))) enter(step.chunk, d);
    }
}

std::optional<std::vector<uint8_t>> reachable_chunks(const ChunkGrid& grid, const float (&lo)[3],
                                                     const float (&hi)[3]) {
    const std::optional<StartCells> start = start_cells(grid, lo, hi);
    if (!start) return std::nullopt;
    FillBuffers buffers;
    fill_reachable(grid, *start, buffers);
    // A member of a local is not moved implicitly, so without std::move the vector would be
    // copied.
    return std::move(buffers.visible);
}

const std::vector<uint8_t>* MeshReach::update(std::span<const ChunkMesh> meshes, const float (&lo)[3],
                                              const float (&hi)[3]) {
    // Compares position and links mesh by mesh, in order, so a reordered list also rebuilds the
    // grid; per_mesh_ and cell_ go by list index.
    bool same = keys_.size() == meshes.size();
    for (size_t i = 0; same && i < meshes.size(); ++i) {
        const ChunkMesh& m = meshes[i];
        same = keys_[i] == MeshKey{m.position[0], m.position[1], m.position[2], m.face_links};
    }
    if (!same) {
        keys_.clear();
        for (const ChunkMesh& m : meshes)
            keys_.push_back({m.position[0], m.position[1], m.position[2], m.face_links});
        build_grid();
    }
    if (!grid_valid_) return nullptr;
    const std::optional<StartCells> start = start_cells(grid_, lo, hi);
    // filled_from_ is left alone here, so when the box returns to the cells of the last fill, that
    // result is used again.
    if (!start) return nullptr;
    if (start == filled_from_) return &per_mesh_;

    fill_reachable(grid_, *start, fill_);
    ++fills_run_;
    per_mesh_.resize(cell_.size());
    // Maps the grid's result back to the list; two meshes of one chunk get the same value.
    for (size_t i = 0; i < cell_.size(); ++i) per_mesh_[i] = fill_.visible[cell_[i]];
    filled_from_ = start;
    return &per_mesh_;
}

void MeshReach::build_grid() {
    ++grids_built_;
    // The old fill belongs to the old grid and list. Without the reset, an equal start would
    // return stale flags.
    filled_from_.reset();
    cell_.clear();
    grid_valid_ = false;
    auto chunk_of_key = [](const MeshKey& k) {
        return ChunkPos{int32_t(k.x) >> CHUNK_SHIFT, int32_t(k.y) >> CHUNK_SHIFT,
                        int32_t(k.z) >> CHUNK_SHIFT};
    };
    ChunkPos size = {0, 0, 0};
    for (const MeshKey& k : keys_) {
        // Written as a negation so that NaN is refused as well. Returning here leaves grid_valid_
        // false.
        if (!(k.x >= 0 && k.y >= 0 && k.z >= 0)) return;
        const ChunkPos p = chunk_of_key(k);
        // The grid starts at the origin, so its size is the highest chunk coordinate plus one: a
        // farthest chunk at x = 4 gives a width of 5.
        size = {std::max(size.x, p.x + 1), std::max(size.y, p.y + 1), std::max(size.z, p.z + 1)};
    }
    grid_ = ChunkGrid(size.x, size.y, size.z);
    std::vector<uint8_t> listed(grid_.links.size(), 0);
    for (const MeshKey& k : keys_) {
        const size_t i = grid_.index(chunk_of_key(k));
        // The grid starts with every link set, so a chunk's first mesh must replace that value and
        // only later ones are or-ed in.
        grid_.links[i] = listed[i] ? FaceLinks(grid_.links[i] | k.links) : k.links;
        listed[i] = 1;
        cell_.push_back(static_cast<uint32_t>(i));
    }
    grid_valid_ = true;
}

bool opaque_in_box(const VoxelWorld& world, const BlockTable& table, const float (&lo)[3],
                   const float (&hi)[3]) {
    // floor, not a plain cast, because a cast would turn -0.5 into cell 0 instead of -1.
    const int32_t x0 = int32_t(std::floor(lo[0])), y0 = int32_t(std::floor(lo[1])),
                  z0 = int32_t(std::floor(lo[2]));
    const int32_t x1 = int32_t(std::floor(hi[0])), y1 = int32_t(std::floor(hi[1])),
                  z1 = int32_t(std::floor(hi[2]));
    // Both ends are included: a box from 2.3 to 3.0 tests cells 2 and 3, though it only touches
    // the second. A null chunk counts as open.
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
