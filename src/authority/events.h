// What the world authority says happened: the clock it keeps, who acts on the
// world, and one event per changed cell. Subscribers (the world file, the
// server's broadcast, the game's re-lighting, meshing and sound) take these and
// nothing else, so every change is judged once and recorded with its author.
#pragma once

#include <chrono>
#include <cstdint>

#include "atlas/atlas.h"
#include "voxel/voxel.h"

namespace vellmora {

// The world's clock: fixed-rate ticks, 20 a second. A world's age is counted in
// ticks and kept in its file, so time goes on where it stopped.
using Tick = uint64_t;
inline constexpr uint32_t TICKS_PER_SECOND = 20;
inline constexpr std::chrono::nanoseconds TICK_LENGTH{1'000'000'000 / TICKS_PER_SECOND};

// Who acts. The system and the console have fixed ids; every player has one of
// their own from FIRST_PLAYER_ACTOR up, kept by name in the world file, so it
// survives reconnects and restarts and is never reused.
using ActorId = uint32_t;
inline constexpr ActorId SYSTEM_ACTOR = 0;
inline constexpr ActorId CONSOLE_ACTOR = 1;
inline constexpr ActorId FIRST_PLAYER_ACTOR = 2;

// Why a cell changed. Stored in world files as these numbers: never renumber.
enum class Cause : uint8_t { System = 0, Console = 1, Player = 2 };

// One cell changed, as applied.
struct CellChange {
    Tick tick = 0;
    ActorId actor = SYSTEM_ACTOR;
    Cause cause = Cause::System;
    BlockPos cell{0, 0, 0};
    BlockId before = AIR, after = AIR;
    bool operator==(const CellChange&) const = default;
};

}  // namespace vellmora
