// The block choice: which block types the player may hold, and where the wheel
// and the digit keys move the choice. Headless and stateless; the Player keeps the
// choice and the pending input, these functions only answer with an id.
//
// The player starts holding FIRST_PLACEABLE_BLOCK (player.h), and the wheel never
// goes below it. Below it lie air, barrier and the content's first block, which
// the Atlas numbers to be its unbreakable one, so that the wheel passes over nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "atlas/atlas.h"

namespace vellmora {

// Both choose only blocks the player may hold (placeable_block, targeting.h): an
// unbreakable block, air and barrier included, is never held, since once placed it
// would stay forever.

// The wheel: `notches` steps (positive towards higher ids) from `selected`, each
// to the next holdable id in that direction within FIRST_PLACEABLE_BLOCK ..
// block count - 1. Stops at the last holdable id it reaches; with none in that
// direction the choice stays. A choice below FIRST_PLACEABLE_BLOCK (a pick) only
// moves up.
int32_t wheel_choice(const Atlas& atlas, int32_t selected, int32_t notches);

// Digit `digit` (1 .. 9): the digit-th holdable id from FIRST_PLACEABLE_BLOCK up,
// or nullopt when the Atlas holds fewer.
std::optional<int32_t> digit_choice(const Atlas& atlas, int32_t digit);

}  // namespace vellmora
