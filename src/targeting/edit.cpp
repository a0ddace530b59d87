// The player's two block edits.
#include <algorithm>

#include "blocks/blocks.h"
#include "common/saturate.h"
#include "targeting/targeting.h"

namespace vellmora {

namespace {

glm::vec3 block_centre(int32_t x, int32_t y, int32_t z) {
    return {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, static_cast<float>(z) + 0.5f};
}

}  // namespace

bool box_overlaps_cell(const BoundingBox& box, int32_t x, int32_t y, int32_t z) {
    const glm::vec3 lo = box.position + box.min_offset;
    const glm::vec3 hi = box.position + box.max_offset;
    const int32_t cell[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        // Widened to 64 bits because ceil_to_i32 may give the lowest int32, where subtracting one
        // would overflow. A box from 1.2 to 3.0 covers cells 1 and 2.
        const int64_t first = floor_to_i32(lo[i]);
        const int64_t last = static_cast<int64_t>(ceil_to_i32(hi[i])) - 1;
        if (cell[i] < first || cell[i] > last) return false;
    }
    return true;
}

bool cell_within_reach(glm::vec3 eye, BlockPos cell, float reach) {
    const float lo[3] = {static_cast<float>(cell.x), static_cast<float>(cell.y), static_cast<float>(cell.z)};
    float squared = 0.0f;
    for (int i = 0; i < 3; ++i) {
        // Distance from the eye to the cell's span on this axis, zero while the eye is within it.
        // Eye 5.5 against cell 2 gives max(-3.5, 2.5, 0) = 2.5.
        const float gap = std::max({lo[i] - eye[i], eye[i] - (lo[i] + 1.0f), 0.0f});
        squared += gap * gap;
    }
    return squared <= reach * reach;
}

bool placeable_block(const Atlas& atlas, BlockId id) {
    const BlockDef* def = atlas.block(id);
    // The null test comes first because an id the Atlas does not know has no definition to read.
    return def != nullptr && id > BARRIER && !def->unbreakable;
}

void break_block(VoxelWorld& world, int32_t x, int32_t y, int32_t z, const Atlas& atlas, SoundSink& sound) {
    // set_block would drop an outside edit silently, but the sound would already have played, so
    // the check comes before both.
    if (!world.has_chunk(chunk_of(x, y, z))) return;
    if (block_or_fatal(atlas, world.get_block(x, y, z)).unbreakable) return;
    sound.play_block_sound(block_centre(x, y, z));
    world.set_block(x, y, z, AIR);
}

void place_block(VoxelWorld& world, int32_t x, int32_t y, int32_t z, BlockId id, const BoundingBox& player,
                 SoundSink& sound) {
    if (!world.has_chunk(chunk_of(x, y, z))) return;
    // Neither placeable_block nor cell_within_reach is consulted here; a caller that wants those
    // rules applies them first.
    if (world.get_block(x, y, z) != AIR || box_overlaps_cell(player, x, y, z)) return;
    sound.play_block_sound(block_centre(x, y, z));
    world.set_block(x, y, z, id);
}

}  // namespace vellmora
