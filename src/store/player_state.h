// The player's part of a world file: taken from the Player and the Camera at a
// save, and put back on them after the world was restored.
#pragma once

#include "camera/camera.h"
#include "player/player.h"
#include "store/store.h"

namespace vellmora {

// Position, the camera's yaw and pitch, the selected block and the flight flags.
PlayerState player_state(const Player& player, const Camera& camera);

// The inverse; a selected block of AIR (a stored name the content lacks) leaves
// the player's choice as it is. The eye follows at the next player update.
void apply_player_state(const PlayerState& state, Player& player, Camera& camera);

}  // namespace vellmora
