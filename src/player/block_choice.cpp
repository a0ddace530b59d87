#include "player/block_choice.h"

#include <algorithm>
#include <cstdlib>

#include "player/player.h"
#include "targeting/targeting.h"

namespace vellmora {

namespace {

bool holdable(const Atlas& atlas, int32_t id) {
    return id >= 0 && id <= static_cast<int32_t>(UINT16_MAX) &&
           placeable_block(atlas, static_cast<BlockId>(id));
}

}  // namespace

int32_t wheel_choice(const Atlas& atlas, int32_t selected, int32_t notches) {
    // 64 bits: neither end of the int32 range can overflow the walk.
    const int64_t last = int64_t{atlas.block_count()} - 1;
    const int64_t step = notches > 0 ? 1 : -1;
    int64_t remaining = std::abs(int64_t{notches});
    // A choice below the wheel's range enters it at its first id. One walk over
    // the ids, however many notches: a flung wheel costs no more than the block count.
    const int64_t first =
        step > 0 ? std::max<int64_t>(int64_t{selected} + 1, FIRST_PLACEABLE_BLOCK) : int64_t{selected} - 1;
    for (int64_t id = first; remaining > 0 && id >= FIRST_PLACEABLE_BLOCK && id <= last; id += step) {
        if (!holdable(atlas, static_cast<int32_t>(id))) continue;
        selected = static_cast<int32_t>(id);
        --remaining;
    }
    return selected;
}

std::optional<int32_t> digit_choice(const Atlas& atlas, int32_t digit) {
    if (digit < 1) return std::nullopt;
    int32_t seen = 0;
    for (int32_t id = FIRST_PLACEABLE_BLOCK; id < static_cast<int32_t>(atlas.block_count()); ++id)
        if (holdable(atlas, id) && ++seen == digit) return id;
    return std::nullopt;
}

}  // namespace vellmora
