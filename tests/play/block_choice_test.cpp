// The block choice: which blocks the wheel and the digit keys reach, over the
// shipped content and over hand-built Atlases with unbreakable blocks anywhere.
#include "player/block_choice.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/player.h"
#include "targeting/targeting.h"

namespace vellmora {
namespace {

BlockDef plain(const std::string& name, uint32_t id, bool unbreakable) {
    return BlockDef{.name = {"vellmora", name},
                    .elements = {},
                    .id = id,
                    .solid = true,
                    .transparent = false,
                    .connect = true,
                    .unbreakable = unbreakable};
}

// Air and barrier, then one block per letter: 'u' unbreakable, 'b' breakable.
Atlas atlas_of(const std::string& kinds) {
    Atlas atlas;
    atlas.block_defs = {plain("air", AIR, true), plain("barrier", BARRIER, true)};
    for (char kind : kinds) {
        const auto id = static_cast<uint32_t>(atlas.block_defs.size());
        atlas.block_defs.push_back(plain("block" + std::to_string(id), id, kind == 'u'));
    }
    return atlas;
}

// Every id the wheel reaches from `start`, one notch at a time in either direction.
std::set<int32_t> wheel_reach(const Atlas& atlas, int32_t start) {
    std::set<int32_t> reached{start};
    for (int32_t direction : {1, -1}) {
        int32_t at = start;
        for (;;) {
            const int32_t next = wheel_choice(atlas, at, direction);
            if (next == at) break;
            reached.insert(next);
            at = next;
        }
    }
    return reached;
}

std::set<int32_t> digit_reach(const Atlas& atlas) {
    std::set<int32_t> reached;
    for (int32_t digit = 1; digit <= 9; ++digit)
        if (const std::optional<int32_t> id = digit_choice(atlas, digit)) reached.insert(*id);
    return reached;
}

TEST(ShippedContentChoice, EveryBreakableBlockIsWithinTheWheelsReachAndNoUnbreakableOneIsChosen) {
    Atlas atlas;
    std::ostringstream out;
    const Status loaded = atlas.load(VM_SOURCE_DIR, out);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    ASSERT_GT(atlas.block_count(), 3u);

    const int32_t start = Player().selected_block();
    EXPECT_TRUE(placeable_block(atlas, static_cast<BlockId>(start)))
        << "the block held at start: " << atlas.block_defs[start].name.path;
    const std::set<int32_t> wheel = wheel_reach(atlas, start);
    const std::set<int32_t> digits = digit_reach(atlas);
    EXPECT_EQ(digits.size(), std::min<size_t>(9, wheel.size())) << "every digit chooses a block";

    for (const BlockDef& def : atlas.block_defs) {
        const auto id = static_cast<int32_t>(def.id);
        SCOPED_TRACE(std::to_string(id) + " " + def.name.path);
        if (def.unbreakable) {
            EXPECT_FALSE(wheel.contains(id)) << "an unbreakable block is on the wheel";
            EXPECT_FALSE(digits.contains(id)) << "an unbreakable block is under a digit";
        } else if (id != AIR && id != BARRIER) {
            EXPECT_TRUE(wheel.contains(id)) << "a breakable block the wheel never reaches";
        }
    }
    // The content's one unbreakable block sits just below the wheel, so that no
    // breakable block is left there out of its reach.
    const BlockDef* bedrock = atlas.find_block({"vellmora", "bedrock"});
    ASSERT_NE(bedrock, nullptr);
    EXPECT_EQ(bedrock->id, static_cast<uint32_t>(FIRST_PLACEABLE_BLOCK - 1));
}

TEST(WheelChoice, StepsOverUnbreakableBlocksAndStopsAtTheEnds) {
    // ids:                  2  3  4  5  6  7  8
    const Atlas atlas = atlas_of("ubububb");
    struct Case {
        int32_t selected, notches, expected;
    };
    const Case cases[] = {
        {3, 0, 3},   // nothing turned
        {3, 1, 5},   // over 4
        {3, 2, 7},   // over 4 and 6
        {3, 4, 8},   // the last one
        {3, 99, 8},  // stops at the end
        {8, -1, 7},  //
        {8, -4, 3},  // down to the first
        {5, -9, 3},  // never below the first placeable id, nor onto 2
        {3, -1, 3},  // nothing below
        {8, 1, 8},   // nothing above
        {4, 1, 5},   // from an unbreakable one held before (an old world's choice)
        {4, -1, 3},  //
        {2, 1, 3},   // below the wheel (a pick): only moves up
        {2, -1, 2},  //
        {1, 1, 3},   //
        {8, INT32_MIN, 3},
        {3, INT32_MAX, 8},
        {INT32_MAX, 1, INT32_MAX},  // nothing the Atlas holds: no overflow, no change
        {INT32_MIN, -1, INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wheel_choice(atlas, c.selected, c.notches), c.expected)
            << "from " << c.selected << " by " << c.notches;
}

TEST(WheelChoice, WithNothingHoldableAboveItTheChoiceStays) {
    const Atlas atlas = atlas_of("buu");
    EXPECT_EQ(wheel_choice(atlas, 3, 1), 3);
    EXPECT_EQ(wheel_choice(atlas, 3, -1), 3);
    EXPECT_EQ(wheel_choice(atlas_of("b"), 2, 1), 2) << "the Atlas ends below the wheel";
}

TEST(DigitChoice, CountsHoldableBlocksFromTheFirstPlaceableId) {
    struct Case {
        std::string kinds;
        int32_t digit;
        std::optional<int32_t> expected;
    };
    const Case cases[] = {
        {"ubububb", 1, 3},
        {"ubububb", 2, 5},
        {"ubububb", 3, 7},
        {"ubububb", 4, 8},
        {"ubububb", 5, std::nullopt},
        {"ubububb", 0, std::nullopt},
        {"buub", 1, 5},
        {"buub", 2, std::nullopt},
        {"b", 1, std::nullopt},
        {"", 1, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(digit_choice(atlas_of(c.kinds), c.digit), c.expected) << c.kinds << " digit " << c.digit;
}

}  // namespace
}  // namespace vellmora
