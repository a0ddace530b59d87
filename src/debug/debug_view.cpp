/*
 * Works out the debug overlay's values and turns them into text, without drawing anything.
 * gather_debug_info collects the player, camera and world state into a DebugInfo, and debug_lines
 * formats that record, so a caller can still replace a value between the two calls. FrameTimes
 * stands apart from them: a fixed ring that is overwritten in place and sorted only in copies,
 * from which frame_time_figures takes its two numbers.
 */
#include "debug/debug_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace vellmora {

namespace {

constexpr float DEGREES_PER_RADIAN = 180.0f / std::numbers::pi_v<float>;
// How far below the feet the standing cell is looked for: less than the player's
// ground probe, so standing exactly on a block finds that block.
constexpr float FEET_PROBE = 0.001f;

// snprintf returns the length the whole text would have had, or a negative number on failure. The
// clamp to 0..159 therefore cuts a long line short and makes a failed one empty. The arguments
// pass through C varargs, so each must match its pattern exactly: strings as c_str(), 64-bit
// values cast to unsigned long long for %llu.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char text[160];
    const int n = std::snprintf(text, sizeof text, pattern, args...);
    return std::string(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
}

std::string block_name(const Atlas& atlas, BlockId id) {
    // The overlay must never end the game: an id the Atlas lacks is shown as a number.
    if (const BlockDef* def = atlas.block(id)) return def->name.path;
    return format("#%u", static_cast<unsigned>(id));
}

}  // namespace

// --- Where the player is ------------------------------------------------------------

float wrap_degrees(float degrees) {
    // fmod keeps the sign of its first argument: 450 gives 90, but -90 stays -90 and needs the
    // full turn added to become 270.
    float wrapped = std::fmod(degrees, 360.0f);
    if (wrapped < 0.0f) wrapped += 360.0f;
    // fmod of a tiny negative value plus 360 rounds to 360 itself.
    return wrapped >= 360.0f ? 0.0f : wrapped;
}

Direction facing_from_yaw(float yaw_radians) {
    // Quarter turns counter-clockwise from +x: East, North, West, South.
    static constexpr Direction QUARTERS[4] = {Direction::East, Direction::North, Direction::West,
                                              Direction::South};
    // Adding half a quarter before the floor centres each direction on its axis: 44 degrees gives
    // floor(0.99) = 0, East, and 45 gives 1, North. 350 degrees gives floor(4.39) = 4, which the
    // modulo brings back to East.
    const float quarter = std::floor(wrap_degrees(yaw_radians * DEGREES_PER_RADIAN) / 90.0f + 0.5f);
    return QUARTERS[static_cast<size_t>(quarter) % 4];
}

BlockPos block_under_feet(glm::vec3 feet) {
    // floor, because a plain cast rounds toward zero and would put x = -0.5 in cell 0 instead of
    // cell -1.
    return {static_cast<int32_t>(std::floor(feet.x)), static_cast<int32_t>(std::floor(feet.y - FEET_PROBE)),
            static_cast<int32_t>(std::floor(feet.z))};
}

const char* direction_name(Direction d) {
    // Indexed by the enumerator's value without a check, so the order here must match Direction's.
    static constexpr const char* NAMES[6] = {"up", "down", "north", "east", "south", "west"};
    return NAMES[static_cast<size_t>(d)];
}

// --- Frame times ------------------------------------------------------------------------

void FrameTimes::add(float milliseconds) {
    ring_[next_] = milliseconds;
    // After the step, next_ is the slot to overwrite next, which in a full ring holds the oldest
    // sample. With next_ at 5, in_order reads slots 5 to 239 and then 0 to 4.
    next_ = (next_ + 1) % FRAME_HISTORY;
    count_ = std::min(count_ + 1, FRAME_HISTORY);
}

std::vector<float> FrameTimes::in_order() const {
    std::vector<float> samples;
    samples.reserve(count_);
    for (size_t i = 0; i < count_; ++i) samples.push_back(ring_[(oldest() + i) % FRAME_HISTORY]);
    return samples;
}

float FrameTimes::median() const {
    if (count_ == 0) return 0.0f;
    std::vector<float> sorted = in_order();
    std::sort(sorted.begin(), sorted.end());
    // Four samples give middle = 2 and the mean of sorted[1] and sorted[2]; five give sorted[2]
    // alone.
    const size_t middle = count_ / 2;
    return count_ % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) * 0.5f;
}

float FrameTimes::percentile_99() const {
    if (count_ == 0) return 0.0f;
    std::vector<float> sorted = in_order();
    std::sort(sorted.begin(), sorted.end());
    // Rank ceil(0.99 n), counted from 1; in integers so 0.99 * 100 is exactly 99.
    const size_t rank = (count_ * 99 + 99) / 100;
    // A full ring of 240 gives rank (23760 + 99) / 100 = 238, the third largest sample. A single
    // sample gives 198 / 100 = 1, so the index does not drop below 0.
    return sorted[rank - 1];
}

// --- What the overlay shows ---------------------------------------------------------

DebugInfo gather_debug_info(const Player& player, const Camera& camera, const VoxelWorld& world,
                            const Atlas& atlas, uint64_t seed, float reach, const DrawCounts& drawn) {
    DebugInfo info;
    info.feet = player.position();
    info.under_feet = block_under_feet(player.position());
    info.chunk = chunk_of(info.under_feet.x, info.under_feet.y, info.under_feet.z);
    info.block_under_feet =
        block_name(atlas, world.get_block(info.under_feet.x, info.under_feet.y, info.under_feet.z));
    info.yaw = camera.yaw;
    info.pitch = camera.pitch;
    info.seed = seed;
    // No hit within reach leaves target empty, which debug_lines shows as "Target none".
    if (std::optional<RayHit> hit = raycast(world, camera.eye, look_direction(camera), reach)) {
        info.target = DebugTarget{hit->cell, hit->face,
                                  block_name(atlas, world.get_block(hit->cell.x, hit->cell.y, hit->cell.z))};
    }
    info.drawn = drawn;
    return info;
}

std::vector<std::string> debug_lines(const DebugInfo& info) {
    std::vector<std::string> lines;
    lines.push_back(format("Feet %.2f %.2f %.2f", info.feet.x, info.feet.y, info.feet.z));
    lines.push_back(format("On %d %d %d (%s) in chunk %d %d %d", info.under_feet.x, info.under_feet.y,
                           info.under_feet.z, info.block_under_feet.c_str(), info.chunk.x, info.chunk.y,
                           info.chunk.z));
    // Only the yaw is wrapped; the pitch keeps its sign.
    lines.push_back(format("Facing %s, yaw %.1f deg, pitch %.1f deg",
                           direction_name(facing_from_yaw(info.yaw)),
                           wrap_degrees(info.yaw * DEGREES_PER_RADIAN), info.pitch * DEGREES_PER_RADIAN));
    lines.push_back(format("Seed %llu", static_cast<unsigned long long>(info.seed)));
    if (info.target) {
        lines.push_back(format("Target %d %d %d (%s), face %s", info.target->cell.x, info.target->cell.y,
                               info.target->cell.z, info.target->block.c_str(),
                               direction_name(info.target->face)));
    } else {
        lines.push_back("Target none");
    }
    lines.push_back(format("Chunks drawn %zu / %zu meshes", info.drawn.chunks_drawn, info.drawn.meshes));
    lines.push_back(
        format("Vertices drawn %llu", static_cast<unsigned long long>(info.drawn.vertices_drawn)));
    return lines;
}

std::array<std::string, 2> frame_time_figures(const FrameTimes& times) {
    return {format("median %.1f ms", times.median()), format("p99 %.1f ms", times.percentile_99())};
}

}  // namespace vellmora
