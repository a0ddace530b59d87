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

// The nine passes, exposed one by one for tests and benchmarks; generate() runs
// them in order. Every noise table takes a fresh seed from `seeds` when its pass
// starts; the tree and bedrock passes draw one uniform per column. Block ids the
// Atlas does not hold are fatal where a pass needs a block's flags.
class Generator {
public:
    Generator(const Atlas& atlas, TerrainBlocks blocks);

    // All passes in order, ending with clear_changed.
    void generate(VoxelWorld& world, SeedSource& seeds) const;

    void height_pass(VoxelWorld& world, SeedSource& seeds) const;   // stone up to the surface height
    void dirt_pass(VoxelWorld& world, SeedSource& seeds) const;     // 1..5 blocks of dirt on the stone
    void sand_pass(VoxelWorld& world, SeedSource& seeds) const;     // sand on low surface blocks
    void cave_pass(VoxelWorld& world, SeedSource& seeds) const;     // carves stone into air
    void pocket_pass(VoxelWorld& world, SeedSource& seeds) const;   // turns stone into dirt
    void tree_pass(VoxelWorld& world, SeedSource& seeds) const;     // trees on dirt surfaces
    void grass_and_light_pass(VoxelWorld& world) const;             // grass on top dirt; shade below
    void bedrock_pass(VoxelWorld& world, SeedSource& seeds) const;  // bedrock at y = 0

private:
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
