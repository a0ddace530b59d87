// Terrain passes. Column passes read and write the chunk arrays directly and the
// scattered passes walk each chunk's cells; both then set exactly the dirty marks
// that set_block / set_light would have set. The changed-block records those calls
// would add are skipped: the last step clears them anyway.
#include "generator/generator.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/fatal.h"
#include "common/saturate.h"

namespace vellmora {

namespace {

// One column of blocks and light, addressed by world y, for direct access.
class Column {
public:
    explicit Column(VoxelWorld& world) : world_(world), chunks_(std::max(world.height(), 0), nullptr) {}

    void select(int32_t x, int32_t z) {
        for (int32_t cy = 0; cy < static_cast<int32_t>(chunks_.size()); ++cy)
            chunks_[cy] = world_.chunk({chunk_coord(x), cy, chunk_coord(z)});
        base_ = chunk_index(local_coord(x), 0, local_coord(z));
    }
    int32_t top() const { return static_cast<int32_t>(chunks_.size()) * CHUNK_SIZE - 1; }
    BlockId& block(int32_t y) { return chunks_[chunk_coord(y)]->blocks[base_ + row(y)]; }
    uint8_t& light(int32_t y) { return chunks_[chunk_coord(y)]->light[base_ + row(y)]; }

private:
    // Cells one above the other in a chunk lie CHUNK_SIZE apart (see chunk_index).
    static size_t row(int32_t y) { return static_cast<size_t>(local_coord(y)) * CHUNK_SIZE; }

    VoxelWorld& world_;
    std::vector<Chunk*> chunks_;
    size_t base_ = 0;
};

// The dirty marks of writing every cell y_lo..y_hi of column (x, z). Marks only
// depend on the chunk and on whether a local coordinate is 0 or CHUNK_MASK, so the lowest
// and highest cell of the run inside each chunk stand for all of its cells.
void mark_run(ChunkPosSet& marks, int32_t x, int32_t z, int32_t y_lo, int32_t y_hi) {
    for (int32_t base = y_lo & ~CHUNK_MASK; base <= y_hi; base += CHUNK_SIZE) {
        mark_block_dirty(marks, x, std::max(base, y_lo), z);
        mark_block_dirty(marks, x, std::min(base + CHUNK_MASK, y_hi), z);
    }
}

// Calls fn(x, z) for every column of the box x0..x1 - 1, z0..z1 - 1, x outermost.
template <class Fn>
void for_each_column(int32_t x0, int32_t x1, int32_t z0, int32_t z1, Fn&& fn) {
    for (int32_t x = x0; x < x1; ++x)
        for (int32_t z = z0; z < z1; ++z) fn(x, z);
}

// Calls fn(chunk, x0, y0, z0) for every chunk of the world over the column box
// (whole chunks), with its minimum block corner.
template <class Fn>
void for_each_chunk(VoxelWorld& world, int32_t x0, int32_t x1, int32_t z0, int32_t z1, Fn&& fn) {
    for (int32_t cx = std::max(chunk_coord(x0), 0); cx < std::min(chunk_coord(x1 - 1) + 1, world.width());
         ++cx)
        for (int32_t cy = 0; cy < world.height(); ++cy)
            for (int32_t cz = std::max(chunk_coord(z0), 0);
                 cz < std::min(chunk_coord(z1 - 1) + 1, world.depth()); ++cz)
                fn(*world.chunk({cx, cy, cz}), cx * CHUNK_SIZE, cy * CHUNK_SIZE, cz * CHUNK_SIZE);
}

// Four cells in a row along x, sampled together by the 3D noise passes.
struct Quad {
    int32_t first_x, cell_y, cell_z;
    std::array<double, 4> x, y, z;  // the cells' coordinates, lane by lane
};

// Calls fn(cells, quad) for every run of four x-neighbours holding some stone.
// These passes look at nothing but the cell itself, so the visiting order is free.
template <class Fn>
void for_each_stone_quad(VoxelWorld& world, int32_t x0, int32_t x1, int32_t z0, int32_t z1, BlockId stone,
                         Fn&& fn) {
    static_assert(CHUNK_SIZE % 4 == 0);
    for_each_chunk(world, x0, x1, z0, z1, [&](Chunk& chunk, int32_t x0, int32_t y0, int32_t z0) {
        for (int32_t lz = 0; lz < CHUNK_SIZE; ++lz) {
            for (int32_t ly = 0; ly < CHUNK_SIZE; ++ly) {
                for (int32_t lx = 0; lx < CHUNK_SIZE; lx += 4) {
                    BlockId* cells = &chunk.blocks[chunk_index(lx, ly, lz)];
                    if (cells[0] != stone && cells[1] != stone && cells[2] != stone && cells[3] != stone)
                        continue;
                    Quad q{x0 + lx, y0 + ly, z0 + lz, {}, {}, {}};
                    for (int i = 0; i < 4; ++i) {
                        q.x[i] = q.first_x + i;
                        q.y[i] = q.cell_y;
                        q.z[i] = q.cell_z;
                    }
                    fn(cells, q);
                }
            }
        }
    });
}

// The leaf layers of a tree from base + 2 up: rows are dz = -2..2, columns dx = -2..2.
constexpr char LEAF_LAYERS[4][5][6] = {
    {"..L..", ".LLL.", "LL.LL", ".LLL.", "..L.."},
    {".LLL.", "LLLLL", "LL.LL", "LLLLL", ".LLL."},
    {"..L..", ".LLL.", "LL.LL", ".LLL.", "..L.."},
    {".....", "..L..", ".LLL.", "..L..", "....."},  // the centre caps the trunk
};

struct LeafCell {
    int32_t dx, dy, dz;
};

constexpr size_t count_leaves() {
    size_t n = 0;
    for (const auto& layer : LEAF_LAYERS)
        for (const auto& row : layer)
            for (size_t i = 0; i < 5; ++i) n += row[i] == 'L';
    return n;
}

constexpr auto LEAF_CELLS = [] {
    std::array<LeafCell, count_leaves()> cells{};
    size_t n = 0;
    for (int32_t layer = 0; layer < 4; ++layer)
        for (int32_t row = 0; row < 5; ++row)
            for (int32_t col = 0; col < 5; ++col)
                if (LEAF_LAYERS[layer][row][col] == 'L') cells[n++] = {col - 2, layer + 2, row - 2};
    return cells;
}();
static_assert(LEAF_CELLS.size() == 12 + 20 + 12 + 5);

}  // namespace

Result<TerrainBlocks> find_terrain_blocks(const Atlas& atlas) {
    const char* names[] = {"stone", "dirt", "sand", "log", "leaves", "grass", "bedrock"};
    BlockId ids[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
        const BlockDef* def = atlas.find_block({"vellmora", names[i]});
        if (def == nullptr)
            return make_error(std::string("terrain block vellmora:") + names[i] + " is not defined");
        ids[i] = static_cast<BlockId>(def->id);
    }
    return TerrainBlocks{ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[6]};
}

Generator::Generator(const Atlas& atlas, TerrainBlocks blocks) : blocks_(blocks) {
    transparent_.reserve(atlas.block_defs.size());
    for (const BlockDef& def : atlas.block_defs) transparent_.push_back(def.transparent ? 1 : 0);
}

namespace {

[[noreturn, gnu::noinline, gnu::cold]] void unknown_block(BlockId id) {
    fatal("block id " + std::to_string(id) + " is not in the Atlas");
}

}  // namespace

inline bool Generator::transparent(BlockId id) const {
    if (id >= transparent_.size()) [[unlikely]]
        unknown_block(id);
    return transparent_[id] != 0;
}

Generator::Columns Generator::all_columns(const VoxelWorld& world) {
    return {0, world.width() * CHUNK_SIZE, 0, world.depth() * CHUNK_SIZE};
}

Generator::Columns Generator::chunk_column(int32_t cx, int32_t cz) {
    return {cx * CHUNK_SIZE, (cx + 1) * CHUNK_SIZE, cz * CHUNK_SIZE, (cz + 1) * CHUNK_SIZE};
}

namespace {

// One uniform per column of the world, x outermost: the tree and bedrock passes' draws.
std::vector<double> column_draws(const VoxelWorld& world, SeedSource& seeds) {
    const size_t columns =
        size_t(std::max(world.width(), 0)) * size_t(std::max(world.depth(), 0)) * CHUNK_AREA;
    std::vector<double> draws(columns);
    for (double& d : draws) d = seeds.next_uniform();
    return draws;
}

// Index into column_draws of column (x, z).
size_t draw_index(const VoxelWorld& world, int32_t x, int32_t z) {
    return size_t(x) * size_t(world.depth() * CHUNK_SIZE) + size_t(z);
}

}  // namespace

void Generator::generate(VoxelWorld& world, SeedSource& seeds) const {
    const GenerationPlan p = plan(world, seeds);
    for (int32_t cx = 0; cx < world.width(); ++cx)
        for (int32_t cz = 0; cz < world.depth(); ++cz) shape(world, p, cx, cz, world.dirty_chunks);
    grow_trees(world, p);
    for (int32_t cx = 0; cx < world.width(); ++cx)
        for (int32_t cz = 0; cz < world.depth(); ++cz) finish(world, p, cx, cz, world.dirty_chunks);
    world.clear_changed();
}

GenerationPlan Generator::plan(const VoxelWorld& world, SeedSource& seeds) const {
    // Braced initialisers run in order: the seeds are drawn as the passes draw them.
    GenerationPlan p{
        NoiseTable(seeds.next_u64()),
        NoiseTable(seeds.next_u64()),
        NoiseTable(seeds.next_u64()),
        NoiseTable(seeds.next_u64()),
        NoiseTable(seeds.next_u64()),
        NoiseTable(seeds.next_u64()),
        NoiseTable(seeds.next_u64()),
        NoiseTable(seeds.next_u64()),
        NoiseTable(seeds.next_u64()),
        {},
        {},
    };
    p.tree_draws = column_draws(world, seeds);
    p.bedrock_draws = column_draws(world, seeds);
    return p;
}

void Generator::shape(VoxelWorld& world, const GenerationPlan& p, int32_t cx, int32_t cz,
                      ChunkPosSet& marks) const {
    const Columns c = chunk_column(cx, cz);
    height(world, p.selector, p.plateau, p.base, p.relief, c, marks);
    dirt(world, p.dirt_depth, c, marks);
    sand(world, p.sand, c, marks);
    caves(world, p.cave_a, p.cave_b, c, marks);
    pockets(world, p.pocket, c, marks);
}

void Generator::grow_trees(VoxelWorld& world, const GenerationPlan& p) const {
    trees(world, p.tree_draws);
}

void Generator::finish(VoxelWorld& world, const GenerationPlan& p, int32_t cx, int32_t cz,
                       ChunkPosSet& marks) const {
    const Columns c = chunk_column(cx, cz);
    grass_and_light(world, c, marks);
    bedrock(world, p.bedrock_draws, c, marks);
}

// The passes one by one: each draws what it needs, then covers the whole world.

void Generator::height_pass(VoxelWorld& world, SeedSource& seeds) const {
    const NoiseTable selector(seeds.next_u64());
    const NoiseTable plateau(seeds.next_u64());
    const NoiseTable base(seeds.next_u64());
    const NoiseTable relief(seeds.next_u64());
    height(world, selector, plateau, base, relief, all_columns(world), world.dirty_chunks);
}

void Generator::dirt_pass(VoxelWorld& world, SeedSource& seeds) const {
    dirt(world, NoiseTable(seeds.next_u64()), all_columns(world), world.dirty_chunks);
}

void Generator::sand_pass(VoxelWorld& world, SeedSource& seeds) const {
    sand(world, NoiseTable(seeds.next_u64()), all_columns(world), world.dirty_chunks);
}

void Generator::cave_pass(VoxelWorld& world, SeedSource& seeds) const {
    const NoiseTable cave_a(seeds.next_u64());
    const NoiseTable cave_b(seeds.next_u64());
    caves(world, cave_a, cave_b, all_columns(world), world.dirty_chunks);
}

void Generator::pocket_pass(VoxelWorld& world, SeedSource& seeds) const {
    pockets(world, NoiseTable(seeds.next_u64()), all_columns(world), world.dirty_chunks);
}

void Generator::tree_pass(VoxelWorld& world, SeedSource& seeds) const {
    trees(world, column_draws(world, seeds));
}

void Generator::grass_and_light_pass(VoxelWorld& world) const {
    grass_and_light(world, all_columns(world), world.dirty_chunks);
}

void Generator::bedrock_pass(VoxelWorld& world, SeedSource& seeds) const {
    bedrock(world, column_draws(world, seeds), all_columns(world), world.dirty_chunks);
}

// The passes over a box of columns.

void Generator::height(VoxelWorld& world, const NoiseTable& selector, const NoiseTable& plateau,
                       const NoiseTable& base, const NoiseTable& relief, Columns columns,
                       ChunkPosSet& marks) const {
    Column column(world);
    for_each_column(columns.x0, columns.x1, columns.z0, columns.z1, [&](int32_t x, int32_t z) {
        const double sel = fbm2(selector, x, z, 4, 0.01);
        double h;
        if (sel > 0.4) {
            h = 38 + 6 * fbm2(plateau, x, z, 4, 0.025);
        } else {
            const double a = fbm2(base, x, z, 4, 0.025);
            const double b = fbm2(relief, x, z, 3, 0.05);
            h = a * ((b + 1) * (b + 1) * 0.5) * 4 + 32;
        }
        // Stone from y = 0 to the height inclusive; cells above the world are dropped.
        const int32_t top = std::min(saturate_to_i32(h), column.top());
        if (top < 0) return;
        column.select(x, z);
        for (int32_t y = 0; y <= top; ++y) column.block(y) = blocks_.stone;
        mark_run(marks, x, z, 0, top);
    });
}

void Generator::dirt(VoxelWorld& world, const NoiseTable& depth_noise, Columns columns,
                     ChunkPosSet& marks) const {
    Column column(world);
    for_each_column(columns.x0, columns.x1, columns.z0, columns.z1, [&](int32_t x, int32_t z) {
        int32_t depth = saturate_to_i32(std::floor(fbm2(depth_noise, x, z, 4, 0.025) * 2 + 3));
        column.select(x, z);
        for (int32_t y = column.top(); y >= 0; --y) {
            BlockId& b = column.block(y);
            if (b == blocks_.stone) {
                if (depth <= 0) break;
                b = blocks_.dirt;
                mark_block_dirty(marks, x, y, z);
                --depth;
            } else if (!transparent(b)) {
                break;
            }
        }
    });
}

void Generator::sand(VoxelWorld& world, const NoiseTable& sand_noise, Columns columns,
                     ChunkPosSet& marks) const {
    Column column(world);
    for_each_column(columns.x0, columns.x1, columns.z0, columns.z1, [&](int32_t x, int32_t z) {
        column.select(x, z);
        int32_t y = column.top();
        while (y >= 0 && column.block(y) == AIR) --y;
        if (y < 0 || y > 30) return;
        if (fbm2(sand_noise, x, z, 4, 0.025) > 0) {
            column.block(y) = blocks_.sand;
            mark_block_dirty(marks, x, y, z);
        }
    });
}

void Generator::caves(VoxelWorld& world, const NoiseTable& cave_a, const NoiseTable& cave_b, Columns columns,
                      ChunkPosSet& marks) const {
    constexpr double K = 13.333333333333334, LIMIT = 0.075;
    for_each_stone_quad(
        world, columns.x0, columns.x1, columns.z0, columns.z1, blocks_.stone,
        [&](BlockId* cells, const Quad& q) {
            const std::array<double, 4> a = fbm3_x4(cave_a, q.x, q.y, q.z, 3, 0.005, 0.01, 0.005);
            // a*a + b*b >= a*a under rounding too, so skipping b here never changes the answer.
            bool any_near = false;
            for (int i = 0; i < 4; ++i) any_near |= cells[i] == blocks_.stone && a[i] * a[i] * K < LIMIT;
            if (!any_near) return;
            const std::array<double, 4> b = fbm3_x4(cave_b, q.x, q.y, q.z, 3, 0.0075, 0.015, 0.0075);
            for (int i = 0; i < 4; ++i) {
                if (cells[i] == blocks_.stone && (a[i] * a[i] + b[i] * b[i]) * K < LIMIT) {
                    cells[i] = AIR;
                    mark_block_dirty(marks, q.first_x + i, q.cell_y, q.cell_z);
                }
            }
        });
}

void Generator::pockets(VoxelWorld& world, const NoiseTable& pocket, Columns columns,
                        ChunkPosSet& marks) const {
    for_each_stone_quad(world, columns.x0, columns.x1, columns.z0, columns.z1, blocks_.stone,
                        [&](BlockId* cells, const Quad& q) {
                            std::array<double, 4> x, y, z;
                            for (int i = 0; i < 4; ++i)
                                x[i] = q.x[i] * 0.03, y[i] = q.y[i] * 0.03, z[i] = q.z[i] * 0.03;
                            const std::array<double, 4> v = simplex3_x4(pocket, x, y, z);
                            for (int i = 0; i < 4; ++i) {
                                if (cells[i] == blocks_.stone && v[i] > 0.8) {
                                    cells[i] = blocks_.dirt;
                                    mark_block_dirty(marks, q.first_x + i, q.cell_y, q.cell_z);
                                }
                            }
                        });
}

void Generator::trees(VoxelWorld& world, const std::vector<double>& draws) const {
    const int32_t top = world.height() * CHUNK_SIZE - 1;
    const Columns all = all_columns(world);
    // Trees see the ones grown before them, so this pass goes through set_block in order.
    for_each_column(all.x0, all.x1, all.z0, all.z1, [&](int32_t x, int32_t z) {
        if (draws[draw_index(world, x, z)] > 0.001) return;
        int32_t y = top;
        while (y >= 0 && world.get_block(x, y, z) == AIR) --y;
        if (y >= 0 && world.get_block(x, y, z) == blocks_.dirt)
            grow_tree(world, {x, y + 1, z}, blocks_.log, blocks_.leaves);
    });
}

void Generator::grass_and_light(VoxelWorld& world, Columns columns, ChunkPosSet& marks) const {
    Column column(world);
    for_each_column(columns.x0, columns.x1, columns.z0, columns.z1, [&](int32_t x, int32_t z) {
        column.select(x, z);
        for (int32_t y = column.top(); y >= 0; --y) {
            BlockId& b = column.block(y);
            if (b == blocks_.dirt) {
                b = blocks_.grass;
                mark_block_dirty(marks, x, y, z);
                break;
            }
            if (!transparent(b)) break;
        }
        // Sky light stops at the first opaque block; everything below it is shaded.
        int32_t y = column.top();
        while (y >= 0 && transparent(column.block(y))) --y;
        if (y < 0) return;
        for (int32_t yy = y; yy >= 0; --yy) column.light(yy) = 0;
        mark_run(marks, x, z, 0, y);
    });
}

void Generator::bedrock(VoxelWorld& world, const std::vector<double>& draws, Columns columns,
                        ChunkPosSet& marks) const {
    const bool has_floor = world.height() > 0;
    Column column(world);
    for_each_column(columns.x0, columns.x1, columns.z0, columns.z1, [&](int32_t x, int32_t z) {
        if (!(draws[draw_index(world, x, z)] > 0) || !has_floor) return;
        column.select(x, z);
        column.block(0) = blocks_.bedrock;
        mark_block_dirty(marks, x, 0, z);
    });
}

Status generate_terrain(VoxelWorld& world, const Atlas& atlas, SeedSource& seeds) {
    const Result<TerrainBlocks> blocks = find_terrain_blocks(atlas);
    if (!blocks) return blocks.error();
    Generator(atlas, blocks.value()).generate(world, seeds);
    return Ok{};
}

void grow_tree(VoxelWorld& world, BlockPos base, BlockId log, BlockId leaves) {
    for (int32_t k = 0; k < 5; ++k) world.set_block(base.x, base.y + k, base.z, log);
    for (const LeafCell& c : LEAF_CELLS) world.set_block(base.x + c.dx, base.y + c.dy, base.z + c.dz, leaves);
}

}  // namespace vellmora
