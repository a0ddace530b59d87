// The terrain generator: fills a fresh, all-air VoxelWorld once at start-up with
// stone terrain and plateaus under a dirt layer with grass, sand on low ground,
// caves, dirt pockets, trees and a bedrock floor, and sets the sky light.
#pragma once

#include <cstdint>
#include <vector>

#include "atlas/atlas.h"
#include "common/result.h"
#include "generator/noise.h"
#include "voxel/voxel.h"

namespace vellmora {

// The block ids the terrain is made of, looked up by name in the "vellmora" namespace.
struct TerrainBlocks {
    BlockId stone, dirt, sand, log, leaves, grass, bedrock;
};

// An error naming the first of the seven blocks the Atlas does not define.
Result<TerrainBlocks> find_terrain_blocks(const Atlas& atlas);

// Every draw one generation takes from its seed source, in the order the passes
// take them: the noise tables' seeds, then one uniform per column (x outermost)
// for the trees and one for the bedrock. None depends on the world, so all can
// be drawn before any pass runs.
struct GenerationPlan {
    NoiseTable selector, plateau, base, relief;  // height
    NoiseTable dirt_depth, sand;
    NoiseTable cave_a, cave_b, pocket;
    std::vector<double> tree_draws, bedrock_draws;
};

// The nine passes, exposed one by one for tests and benchmarks; generate() runs
// them in order. Every noise table takes a fresh seed from `seeds` when its pass
// starts; the tree and bedrock passes draw one uniform per column. Block ids the
// Atlas does not hold are fatal where a pass needs a block's flags.
class Generator {
public:
    Generator(const Atlas& atlas, TerrainBlocks blocks);

    // All passes in order, ending with clear_changed.
    void generate(VoxelWorld& world, SeedSource& seeds) const;

    // generate() in parts for many threads, giving the same world: plan(); then
    // shape() of every chunk column (cx, cz) in any order, concurrently; then
    // grow_trees() alone (each tree sees those before it); then finish() of every
    // chunk column, concurrently; then world.clear_changed(). Each part writes the
    // cells of its own chunk column only (the trees excepted), and adds its dirty
    // marks to `marks` (a set per thread, of the world's size) rather than the
    // world's, for the caller to add once the parts are done; the trees mark the
    // world's set directly.
    GenerationPlan plan(const VoxelWorld& world, SeedSource& seeds) const;
    // The height, dirt, sand, cave and pocket passes.
    void shape(VoxelWorld& world, const GenerationPlan& plan, int32_t cx, int32_t cz,
               ChunkPosSet& marks) const;
    void grow_trees(VoxelWorld& world, const GenerationPlan& plan) const;
    // The grass-and-light and bedrock passes.
    void finish(VoxelWorld& world, const GenerationPlan& plan, int32_t cx, int32_t cz,
                ChunkPosSet& marks) const;

    void height_pass(VoxelWorld& world, SeedSource& seeds) const;   // stone up to the surface height
    void dirt_pass(VoxelWorld& world, SeedSource& seeds) const;     // 1..5 blocks of dirt on the stone
    void sand_pass(VoxelWorld& world, SeedSource& seeds) const;     // sand on low surface blocks
    void cave_pass(VoxelWorld& world, SeedSource& seeds) const;     // carves stone into air
    void pocket_pass(VoxelWorld& world, SeedSource& seeds) const;   // turns stone into dirt
    void tree_pass(VoxelWorld& world, SeedSource& seeds) const;     // trees on dirt surfaces
    void grass_and_light_pass(VoxelWorld& world) const;             // grass on top dirt; shade below
    void bedrock_pass(VoxelWorld& world, SeedSource& seeds) const;  // bedrock at y = 0

private:
    // A box of columns in blocks, half-open: the whole world, or one chunk column.
    struct Columns {
        int32_t x0, x1, z0, z1;
    };
    static Columns all_columns(const VoxelWorld& world);
    static Columns chunk_column(int32_t cx, int32_t cz);

    void height(VoxelWorld& world, const NoiseTable& selector, const NoiseTable& plateau,
                const NoiseTable& base, const NoiseTable& relief, Columns columns, ChunkPosSet& marks) const;
    void dirt(VoxelWorld& world, const NoiseTable& depth_noise, Columns columns, ChunkPosSet& marks) const;
    void sand(VoxelWorld& world, const NoiseTable& sand_noise, Columns columns, ChunkPosSet& marks) const;
    void caves(VoxelWorld& world, const NoiseTable& cave_a, const NoiseTable& cave_b, Columns columns,
               ChunkPosSet& marks) const;
    void pockets(VoxelWorld& world, const NoiseTable& pocket, Columns columns, ChunkPosSet& marks) const;
    void trees(VoxelWorld& world, const std::vector<double>& draws) const;
    void grass_and_light(VoxelWorld& world, Columns columns, ChunkPosSet& marks) const;
    void bedrock(VoxelWorld& world, const std::vector<double>& draws, Columns columns,
                 ChunkPosSet& marks) const;

    bool transparent(BlockId id) const;  // fatal for an id the Atlas does not hold

    TerrainBlocks blocks_;
    std::vector<uint8_t> transparent_;  // by block id
};

// Looks up the blocks and runs every pass; an error when a block is missing.
Status generate_terrain(VoxelWorld& world, const Atlas& atlas, SeedSource& seeds);

// Writes one tree with set_block, trunk first: logs at base .. base + 4, then the
// leaf layers at base + 2 (12 cells), + 3 (20), + 4 (12) and + 5 (5, capping the trunk).
void grow_tree(VoxelWorld& world, BlockPos base, BlockId log, BlockId leaves);

}  // namespace vellmora
