// The debug overlay's content, free of the GUI so it can be tested directly:
// where the player stands and looks, what the crosshair targets, what the chunk
// pass drew, the history of frame times with its median and 99th percentile,
// and the text lines the overlay shows. The GUI only lays these out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "atlas/atlas.h"
#include "camera/camera.h"
#include "common/direction.h"
#include "player/player.h"
#include "targeting/targeting.h"
#include "voxel/voxel.h"

namespace vellmora {

// --- Where the player is ------------------------------------------------------------

// The compass direction of a yaw in the world's Direction terms: yaw 0 looks
// East (+x), pi/2 North (+z), pi West (-x), 3pi/2 South (-z). Each covers the
// 90 degrees centred on it; a yaw exactly between two goes to the next one
// counter-clockwise (45 degrees is North). Any yaw, wrapped or not.
Direction facing_from_yaw(float yaw_radians);

// Degrees wrapped into [0, 360).
float wrap_degrees(float degrees);

// The cell the feet stand on: the one just below the box's bottom face (a
// player standing on the block at y = 64 has its feet at 65.0).
BlockPos block_under_feet(glm::vec3 feet);

// --- Frame times ------------------------------------------------------------------------

inline constexpr size_t FRAME_HISTORY = 240;

// The last FRAME_HISTORY frame times in milliseconds, in a ring, so adding one
// never allocates.
class FrameTimes {
public:
    void add(float milliseconds);
    size_t size() const { return count_; }
    // The ring as stored; the oldest sample is at oldest() once it is full.
    const std::array<float, FRAME_HISTORY>& ring() const { return ring_; }
    size_t oldest() const { return count_ < FRAME_HISTORY ? 0 : next_; }
    // The samples oldest first.
    std::vector<float> in_order() const;
    // Middle value (the mean of the two middle ones for an even count); 0 when empty.
    float median() const;
    // Nearest rank: the smallest sample that at least 99 % of the samples do not
    // exceed; 0 when empty.
    float percentile_99() const;

private:
    std::array<float, FRAME_HISTORY> ring_{};
    size_t next_ = 0;
    size_t count_ = 0;
};

// --- What the overlay shows ---------------------------------------------------------

// How much the chunk pass drew in the frame.
struct DrawCounts {
    size_t chunks_drawn = 0;
    size_t meshes = 0;
    uint64_t vertices_drawn = 0;
};

struct DebugTarget {
    BlockPos cell;
    Direction face;
    std::string block;  // name without namespace
};

struct DebugInfo {
    glm::vec3 feet{0.0f};
    BlockPos under_feet{0, 0, 0};
    ChunkPos chunk{0, 0, 0};  // the chunk of under_feet
    std::string block_under_feet;
    float yaw = 0.0f, pitch = 0.0f;  // radians, as the camera holds them
    uint64_t seed = 0;
    std::optional<DebugTarget> target;
    DrawCounts drawn;
};

// Gathers the overlay's values: the player's feet and what lies under them, the
// camera's facing, the block the crosshair targets within `reach` (the outline's
// ray), the seed and the chunk pass's counts.
DebugInfo gather_debug_info(const Player& player, const Camera& camera, const VoxelWorld& world,
                            const Atlas& atlas, uint64_t seed, float reach, const DrawCounts& drawn);

// One frame of the debug overlay as the GUI draws it: its text lines and the
// frame-time history for the plot.
struct DebugOverlay {
    std::vector<std::string> lines;
    const FrameTimes* frame_times = nullptr;
};

// "north", "east", ...
const char* direction_name(Direction d);

// The overlay's text, one string per line.
std::vector<std::string> debug_lines(const DebugInfo& info);

// The two figures beside the frame-time plot: "median 16.7 ms" and "p99 33.4 ms".
std::array<std::string, 2> frame_time_figures(const FrameTimes& times);

}  // namespace vellmora
