/*
 * Gathers the Player's position, block and flight modes and the Camera's angles into one plain
 * PlayerState, and spreads such a state over the two again through the player's own setters.
 */
#include "store/player_state.h"

namespace vellmora {

PlayerState player_state(const Player& player, const Camera& camera) {
    return {player.position(), camera.yaw,   camera.pitch, static_cast<BlockId>(player.selected_block()),
            player.flying(),   player.fast()};
}

void apply_player_state(const PlayerState& state, Player& player, Camera& camera) {
    player.place(state.position);
    camera.yaw = state.yaw;
    camera.pitch = state.pitch;
    if (state.selected_block != AIR) player.select_block(state.selected_block);
    player.set_modes(state.flying, state.fast);
}

}  // namespace vellmora
