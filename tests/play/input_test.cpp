/*
 * Checks how raw key, button, motion and wheel events are split between the cursor state in
 * InputState and the controls of a Player, and which events ask the window to capture or release
 * the cursor. Tests call the route functions directly and then read input.cursor_grabbed and
 * player.controls(). No test here runs a player update, so latched presses stay readable in the
 * controls. Mouse motion takes a longer path: it is summed in InputState, handed over to the
 * player, then cleared. Two separate tests cover the F-key commands and the clock that turns
 * 32-bit millisecond stamps into seconds.
 */
#include "input/input.h"

#include <vector>

#include <gtest/gtest.h>

namespace vellmora {
namespace {

constexpr int32_t BLOCK_COUNT = 8;

// The cursor starts free in each test, so a test that needs captured input calls grab() first.
// Tests that loop over cases assign Player() again, because latched presses and held keys would
// otherwise carry over from one case to the next.
struct InputRouting : ::testing::Test {
    InputState input;
    Player player{BLOCK_COUNT};

    // Sets the state directly instead of routing a click, so no button event takes part in the
    // test. The motion sum is zeroed too, so that a test starts its count from nothing.
    void grab() {
        input.cursor_grabbed = true;
        input.mouse_motion = {0.0, 0.0};
    }
};

// Gives a pointer to the member a button sets, so one loop can check three buttons against three
// fields. Other buttons give nullptr, which must not be applied to a controls object; call it with
// Left, Middle or Right, or check the result first.
bool PlayerControls::*button_flag(MouseButton button) {
    switch (button) {
        case MouseButton::Left:
            return &PlayerControls::break_pressed;
        case MouseButton::Middle:
            return &PlayerControls::pick_pressed;
        case MouseButton::Right:
            return &PlayerControls::place_pressed;
        default:
            return nullptr;
    }
}

TEST_F(InputRouting, CapturingClickDoesNotActButTheNextOneDoes) {
    for (MouseButton button : {MouseButton::Left, MouseButton::Middle, MouseButton::Right}) {
        // Back to a free cursor and an empty player. Without this the second button would start
        // captured, and its first press would act instead of capturing.
        input = {};
        player = Player();
        bool PlayerControls::*flag = button_flag(button);

        EXPECT_EQ(route_button(input, player, button, true), CursorChange::Capture);
        EXPECT_TRUE(input.cursor_grabbed);
        EXPECT_FALSE(player.controls().*flag) << "the capturing press reached the player";
        // The release belongs to the press that captured. It arrives with the cursor already
        // grabbed, so it must neither capture again nor leave a press behind in the player.
        EXPECT_EQ(route_button(input, player, button, false), CursorChange::None);
        EXPECT_FALSE(player.controls().*flag);

        EXPECT_EQ(route_button(input, player, button, true), CursorChange::None);
        EXPECT_TRUE(player.controls().*flag) << "the press after capture did not reach the player";
    }
}

// Capture depends on the cursor being free and not on the direction of the button event: a lone
// release captures as a press does, and is likewise kept from the player.
TEST_F(InputRouting, ReleasingAButtonWhileFreeAlsoCaptures) {
    EXPECT_EQ(route_button(input, player, MouseButton::Right, false), CursorChange::Capture);
    EXPECT_TRUE(input.cursor_grabbed);
    EXPECT_FALSE(player.controls().place_pressed);
}

TEST_F(InputRouting, EscapePressReleasesTheCursorEvenWhenAlreadyFree) {
    struct Case {
        const char* name;
        bool grabbed_before;
        bool pressed;
        CursorChange change;
        bool grabbed_after;
    };
    // A press asks for Release even when the cursor is already free, so the caller gets the same
    // answer in both states. Letting go of Escape changes nothing, which the two release rows
    // check by expecting the grab flag they started with.
    const Case cases[] = {
        {"press while captured", true, true, CursorChange::Release, false},
        {"press while free", false, true, CursorChange::Release, false},
        {"release while captured", true, false, CursorChange::None, true},
        {"release while free", false, false, CursorChange::None, false},
    };
    for (const Case& c : cases) {
        input.cursor_grabbed = c.grabbed_before;
        EXPECT_EQ(route_key(input, player, Key::Escape, c.pressed, 1.0), c.change) << c.name;
        EXPECT_EQ(input.cursor_grabbed, c.grabbed_after) << c.name;
    }
}

// W goes down before Escape and comes up after it. If Escape dropped held keys, forward would read
// 0 too early; if keys stopped arriving once the cursor is free, the release would be lost and the
// player would walk on.
TEST_F(InputRouting, EscapeIsPassedOnWithoutDisturbingHeldKeys) {
    grab();
    route_key(input, player, Key::W, true, 1.0);
    route_key(input, player, Key::Escape, true, 1.1);
    EXPECT_FLOAT_EQ(player.controls().forward, 1.0f);
    // After Escape the keys still reach the player.
    route_key(input, player, Key::W, false, 1.2);
    EXPECT_FLOAT_EQ(player.controls().forward, 0.0f);
}

TEST_F(InputRouting, KeysReachThePlayerCapturedOrNot) {
    struct Case {
        Key key;
        float PlayerControls::*field;
    };
    const Case cases[] = {
        {Key::W, &PlayerControls::forward}, {Key::Up, &PlayerControls::forward},
        {Key::S, &PlayerControls::back},    {Key::Down, &PlayerControls::back},
        {Key::A, &PlayerControls::left},    {Key::Left, &PlayerControls::left},
        {Key::D, &PlayerControls::right},   {Key::Right, &PlayerControls::right},
        {Key::Space, &PlayerControls::up},  {Key::LeftShift, &PlayerControls::down},
    };
    // Each key runs with the cursor free and captured, on a fresh Player, so a control left on by
    // one row cannot satisfy the next. Two keys can share a field, as W and Up do, and each must
    // drive it alone from 0 to 1 and back.
    for (bool grabbed : {false, true}) {
        for (const Case& c : cases) {
            input.cursor_grabbed = grabbed;
            player = Player();
            EXPECT_EQ(route_key(input, player, c.key, true, 10.0), CursorChange::None);
            EXPECT_FLOAT_EQ(player.controls().*c.field, 1.0f)
                << "key " << int(c.key) << " grabbed " << grabbed;
            route_key(input, player, c.key, false, 10.1);
            EXPECT_FLOAT_EQ(player.controls().*c.field, 0.0f)
                << "key " << int(c.key) << " grabbed " << grabbed;
            EXPECT_EQ(input.cursor_grabbed, grabbed) << "a movement key changed the cursor";
        }
    }
}

TEST(GameCommand, FKeysOnTheirFirstPressOnly) {
    struct Case {
        Key key;
        bool pressed, repeat;
        std::optional<GameCommand> command;
    };
    // Only a press that is not a repeat gives a command. Holding F11 therefore toggles fullscreen
    // once, where counting the repeats would flip it back and forth for as long as the key is
    // down.
    const Case cases[] = {
        {Key::F2, true, false, GameCommand::Screenshot},
        {Key::F3, true, false, GameCommand::ToggleDebugOverlay},
        {Key::F11, true, false, GameCommand::ToggleFullscreen},
        {Key::F2, false, false, std::nullopt},  // release
        {Key::F3, true, true, std::nullopt},    // auto-repeat of a held key
        {Key::F11, true, true, std::nullopt},
        {Key::Escape, true, false, std::nullopt},
        {Key::Digit2, true, false, std::nullopt},
        {Key::Other, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(game_command(c.key, c.pressed, c.repeat), c.command)
            << "key " << int(c.key) << " pressed " << c.pressed << " repeat " << c.repeat;
    }
}

TEST_F(InputRouting, FKeysLeaveThePlayerAndTheCursorAlone) {
    grab();
    for (Key key : {Key::F2, Key::F3, Key::F11}) {
        // A copy taken before the key serves as the reference for block choice and flight modes.
        // The six movement controls are 0 or 1 and do not go negative, so their sum is 0 only when
        // none of them is on.
        const Player before = player;
        EXPECT_EQ(route_key(input, player, key, true, 1.0), CursorChange::None);
        route_key(input, player, key, false, 1.1);
        EXPECT_TRUE(input.cursor_grabbed);
        EXPECT_EQ(player.selected_block(), before.selected_block());
        EXPECT_EQ(player.flying(), before.flying());
        EXPECT_EQ(player.fast(), before.fast());
        EXPECT_EQ(player.controls().forward + player.controls().back + player.controls().left +
                      player.controls().right + player.controls().up + player.controls().down,
                  0.0f);
    }
}

TEST_F(InputRouting, DigitsChooseABlockCapturedOrNot) {
    for (bool grabbed : {false, true}) {
        input.cursor_grabbed = grabbed;
        player = Player();
        // The choice is set to 3 first, but the digit is looked for in digit_pressed: routing only
        // latches it. The block itself changes in the player's update, which is not run here.
        player.select_block(3);
        route_key(input, player, Key::Digit5, true, 1.0);
        // The player's next update takes it, with the Atlas at hand.
        EXPECT_EQ(player.controls().digit_pressed, 5) << "grabbed " << grabbed;
    }
}

TEST_F(InputRouting, MotionWhileFreeIsNeverCounted) {
    // These 40 and -12 counts arrive while the cursor is free and must be dropped on arrival. Were
    // they merely held back, the hand-over after the capture would give 41 and -10 instead of 1
    // and 2.
    route_motion(input, 40.0, -12.0);
    // Capturing afterwards must not bring the earlier motion back.
    route_button(input, player, MouseButton::Left, true);
    route_motion(input, 1.0, 2.0);
    hand_over_motion(input, player);
    EXPECT_FLOAT_EQ(player.controls().look_delta.x, 1.0f);
    EXPECT_FLOAT_EQ(player.controls().look_delta.y, 2.0f);

    // The same rule after a release: Escape frees the cursor, so the 7, 7 that follows is dropped.
    // The hand-over then writes 0 over the 1 and 2 still in the player, since no update has
    // consumed them.
    route_key(input, player, Key::Escape, true, 1.0);
    clear_motion(input);
    route_motion(input, 7.0, 7.0);
    hand_over_motion(input, player);
    EXPECT_FLOAT_EQ(player.controls().look_delta.x, 0.0f);
    EXPECT_FLOAT_EQ(player.controls().look_delta.y, 0.0f);
}

TEST_F(InputRouting, SeveralMotionsAddUpAndAreSeenOnce) {
    grab();
    player.set_look_delta(99.0f, 99.0f);  // stale input from an earlier frame is replaced, not added to
    const double moves[][2] = {{3.0, 4.0}, {-1.0, 2.5}, {10.0, 0.0}, {0.25, -0.5}};
    // The sums are 3 - 1 + 10 + 0.25 = 12.25 and 4 + 2.5 + 0 - 0.5 = 6. The hand-over replaces the
    // 99 set above; adding to it would give 111.25.
    for (const auto& m : moves) route_motion(input, m[0], m[1]);

    hand_over_motion(input, player);
    EXPECT_FLOAT_EQ(player.controls().look_delta.x, 12.25f);
    EXPECT_FLOAT_EQ(player.controls().look_delta.y, 6.0f);

    // A frame hands over first and clears afterwards. In the other order the motion would be gone
    // before the player saw it.
    clear_motion(input);
    hand_over_motion(input, player);
    EXPECT_FLOAT_EQ(player.controls().look_delta.x, 0.0f);
    EXPECT_FLOAT_EQ(player.controls().look_delta.y, 0.0f);
}

TEST_F(InputRouting, WheelReachesThePlayerOnlyWhileCaptured) {
    struct Case {
        const char* name;
        bool grabbed;
        WheelDelta delta;
        bool reaches;
    };
    const Case cases[] = {
        {"lines while free", false, WheelLines{0.0f, 1.0f}, false},
        {"pixels while free", false, WheelPixels{0.0, -30.0}, false},
        {"lines while captured", true, WheelLines{0.0f, 1.0f}, true},
        {"pixels while captured", true, WheelPixels{0.0, -30.0}, true},
    };
    for (const Case& c : cases) {
        player = Player();
        input.cursor_grabbed = c.grabbed;
        route_wheel(input, player, c.delta, false);
        EXPECT_EQ(player.controls().scroll != 0.0f, c.reaches) << c.name;
    }
}

TEST_F(InputRouting, AFlippedDeviceStepsTheWayThePlayerTurnedTheWheel) {
    grab();
    struct Case {
        const char* name;
        WheelDelta delta;
        bool flipped;
        float notches;  // towards higher block ids
    };
    // Scroll counts towards higher block ids, so an upward line of +1 becomes -1. A flipped report
    // reverses the sign once more. Pixels count a hundred to the notch: 50 flipped pixels give
    // 0.5.
    const Case cases[] = {
        {"wheel down", WheelLines{0.0f, -1.0f}, false, 1.0f},
        {"wheel down, reported flipped", WheelLines{0.0f, 1.0f}, true, 1.0f},
        {"wheel up", WheelLines{0.0f, 1.0f}, false, -1.0f},
        {"wheel up, reported flipped", WheelLines{0.0f, -1.0f}, true, -1.0f},
        {"pixels, reported flipped", WheelPixels{0.0, 50.0}, true, 0.5f},
    };
    for (const Case& c : cases) {
        player = Player();
        route_wheel(input, player, c.delta, c.flipped);
        EXPECT_FLOAT_EQ(player.controls().scroll, c.notches) << c.name;
    }
}

TEST(EventClock, CountsMillisecondsAcrossTheWrapAndNeverGoesBack) {
    struct Case {
        const char* name;
        std::vector<uint32_t> stamps;
        std::vector<double> seconds;
    };
    // The wrap row goes from 4294967040 ms to 100 ms: 256 ms up to the wrap and 100 beyond it, so
    // 356 ms pass and the clock reads 4294967.396. The older stamp, 4900 after 5000, must not be
    // taken for such a wrap, which would add almost 2^32 ms; it reads 5.0 until 5100 moves the
    // clock on.
    const Case cases[] = {
        {"starts at the first stamp", {1500, 1700, 2000}, {1.5, 1.7, 2.0}},
        {"carries across the wrap", {0xFFFF'FF00u, 0x0000'0064u}, {4294967.04, 4294967.396}},
        {"an older stamp reads as the latest", {5000, 4900, 5100}, {5.0, 5.0, 5.1}},
        {"equal stamps", {7, 7}, {0.007, 0.007}},
    };
    for (const Case& c : cases) {
        EventClock clock;
        EXPECT_EQ(clock.latest(), 0.0) << c.name;
        for (size_t i = 0; i < c.stamps.size(); ++i) {
            EXPECT_NEAR(clock.seconds(c.stamps[i]), c.seconds[i], 1e-9) << c.name << ", stamp " << i;
        }
        EXPECT_NEAR(clock.latest(), c.seconds.back(), 1e-9) << c.name;
    }
}

}  // namespace
}  // namespace vellmora
