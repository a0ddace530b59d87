// The six face directions shared by models, meshing and ray hits.
#pragma once

#include <array>
#include <cstdint>
#include <glm/vec3.hpp>
#include <optional>
#include <string_view>

namespace vellmora {

enum class Direction : uint8_t { Up = 0, Down = 1, North = 2, East = 3, South = 4, West = 5 };

inline constexpr std::array<Direction, 6> ALL_DIRECTIONS = {
    Direction::Up, Direction::Down, Direction::North, Direction::East, Direction::South, Direction::West};

// Unit step of each direction: Up +y, Down -y, North +z, East +x, South -z, West -x.
inline constexpr std::array<std::array<int32_t, 3>, 6> DIRECTION_STEP = {
    {{0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}}};

// Tables of a cell (or chunk) and its six face neighbours hold the centre at 0
// and the neighbour in direction d at 1 + d.
constexpr size_t neighbour_slot(Direction d) {
    return 1 + static_cast<size_t>(d);
}

inline glm::ivec3 direction_step(Direction d) {
    const auto& s = DIRECTION_STEP[static_cast<size_t>(d)];
    return {s[0], s[1], s[2]};
}

// Model files spell the faces "up", "down", "north", "east", "south", "west".
inline std::optional<Direction> direction_from_name(std::string_view name) {
    constexpr std::array<std::string_view, 6> names = {"up", "down", "north", "east", "south", "west"};
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<Direction>(i);
    return std::nullopt;
}

}  // namespace vellmora
