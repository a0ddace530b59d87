// A hand-built Atlas, a recording sound sink, small world builders and the
// player's box for the targeting, editing, collision and player tests.
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "atlas/atlas.h"
#include "player/player.h"
#include "voxel/voxel.h"
#include "world/world_fixtures.h"

namespace vellmora::play_test {

using world_test::sorted;
using world_test::str;

// Block ids of the fixture Atlas.
enum : BlockId {
    STONE = 2,    // solid, opaque, breakable
    BEDROCK = 3,  // solid, unbreakable
    FLOWER = 4,   // not solid: walked through, but targetable and breakable
    GLASS = 5,    // solid and transparent
    BLOCK_COUNT
};
// An id the Atlas does not hold.
inline constexpr BlockId UNKNOWN = 40;

inline BlockDef def(const std::string& name, BlockId id, bool solid, bool transparent, bool unbreakable) {
    return BlockDef{.name = {"vellmora", name},
                    .elements = {},
                    .id = id,
                    .solid = solid,
                    .transparent = transparent,
                    .connect = true,
                    .unbreakable = unbreakable};
}

inline Atlas make_atlas() {
    Atlas atlas;
    atlas.block_defs = {
        def("air", AIR, false, true, true),        def("barrier", BARRIER, true, true, true),
        def("stone", STONE, true, false, false),   def("bedrock", BEDROCK, true, false, true),
        def("flower", FLOWER, false, true, false), def("glass", GLASS, true, true, false),
    };
    return atlas;
}

struct RecordingSound : SoundSink {
    std::vector<glm::vec3> played;
    void play_block_sound(glm::vec3 position) override { played.push_back(position); }
};

// Fills the inclusive box of cells with `id`.
inline void fill(VoxelWorld& world, glm::ivec3 from, glm::ivec3 to, BlockId id) {
    for (int32_t x = from.x; x <= to.x; ++x)
        for (int32_t y = from.y; y <= to.y; ++y)
            for (int32_t z = from.z; z <= to.z; ++z) world.set_block(x, y, z, id);
}

// Forgets the bookkeeping of the world's creation and the fixture's own writes.
inline void settle(VoxelWorld& world) {
    world.dirty_chunks.clear();
    world.clear_changed();
}

// The player's box, with the offsets a fresh Player has, standing at `position`.
inline BoundingBox box_at(glm::vec3 position) {
    BoundingBox box = Player().bounding_box();
    box.position = position;
    return box;
}

}  // namespace vellmora::play_test
