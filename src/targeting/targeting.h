// Block targeting and editing: the ray cast that finds the block under the
// crosshair, and the player's two edits. Edits leave re-lighting and re-meshing
// to the next world update: they only mark the chunks dirty and record the change.
#pragma once

#include <cstdint>
#include <optional>

#include <glm/vec3.hpp>

#include "atlas/atlas.h"
#include "common/direction.h"
#include "voxel/voxel.h"

namespace vellmora {

struct RayHit {
    BlockPos cell;
    glm::ivec3 normal;  // face the ray entered through, toward the origin; zero when it started inside
    float distance;
    Direction face;
};

// The player's box: a position and the box's corners relative to it.
struct BoundingBox {
    glm::vec3 position;
    glm::vec3 min_offset;
    glm::vec3 max_offset;
};

// Plays the block sound at a world position (the centre of the edited block).
class SoundSink {
public:
    virtual ~SoundSink() = default;
    virtual void play_block_sound(glm::vec3 position) = 0;
};

// For edits that make no sound: the server's, and a headless player's.
class SilentSound final : public SoundSink {
public:
    void play_block_sound(glm::vec3) override {}
};

// First block with id > 1 along the ray within max_distance (inclusive).
std::optional<RayHit> raycast(const VoxelWorld& world, glm::vec3 origin, glm::vec3 direction,
                              float max_distance);
// Whether the box overlaps the cell: on each axis the cells floor(lo) .. ceil(hi) - 1,
// so a box face lying exactly on a block boundary does not reach the block beyond.
bool box_overlaps_cell(const BoundingBox& box, int32_t x, int32_t y, int32_t z);
// Whether some point of the cell lies within `reach` of `eye`. Every cell a ray of
// that length from the eye can hit passes; the server checks players' edits with it.
bool cell_within_reach(glm::vec3 eye, BlockPos cell, float reach);
// Whether a player may hold and place this block: a block of the Atlas other than
// air and barrier that is not unbreakable (the pick rule).
bool placeable_block(const Atlas& atlas, BlockId id);

// Replaces the block with air unless it is unbreakable; plays the sound.
void break_block(VoxelWorld& world, int32_t x, int32_t y, int32_t z, const Atlas& atlas, SoundSink& sound);
// Stores `id` if the cell is air and outside the player's box; plays the sound.
void place_block(VoxelWorld& world, int32_t x, int32_t y, int32_t z, BlockId id, const BoundingBox& player,
                 SoundSink& sound);

}  // namespace vellmora
