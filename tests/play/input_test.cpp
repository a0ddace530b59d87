#include "input/input.h"

#include <gtest/gtest.h>

namespace vellmora {
namespace {

constexpr int32_t BLOCK_COUNT = 8;

struct InputRouting : ::testing::Test {
    InputState input;
    Player player{BLOCK_COUNT};

    void grab() {
        input.cursor_grabbed = true;
        input.mouse_motion = {0.0, 0.0};
    }
};

bool Player::*button_flag(MouseButton button) {
    switch (button) {
        case MouseButton::Left:
            return &Player::break_pressed;
        case MouseButton::Middle:
            return &Player::pick_pressed;
        case MouseButton::Right:
            return &Player::place_pressed;
        default:
            return nullptr;
    }
}

TEST_F(InputRouting, CapturingClickDoesNotActButTheNextOneDoes) {
    for (MouseButton button : {MouseButton::Left, MouseButton::Middle, MouseButton::Right}) {
        input = {};
        player = Player(BLOCK_COUNT);
        bool Player::*flag = button_flag(button);

        EXPECT_EQ(route_button(input, player, button, true), CursorChange::Capture);
        EXPECT_TRUE(input.cursor_grabbed);
        EXPECT_FALSE(player.*flag) << "the capturing press reached the player";
        EXPECT_EQ(route_button(input, player, button, false), CursorChange::None);
        EXPECT_FALSE(player.*flag);

        EXPECT_EQ(route_button(input, player, button, true), CursorChange::None);
        EXPECT_TRUE(player.*flag) << "the press after capture did not reach the player";
    }
}

TEST_F(InputRouting, ReleasingAButtonWhileFreeAlsoCaptures) {
    EXPECT_EQ(route_button(input, player, MouseButton::Right, false), CursorChange::Capture);
    EXPECT_TRUE(input.cursor_grabbed);
    EXPECT_FALSE(player.place_pressed);
}

TEST_F(InputRouting, EscapePressReleasesTheCursorEvenWhenAlreadyFree) {
    struct Case {
        const char* name;
        bool grabbed_before;
        bool pressed;
        CursorChange change;
        bool grabbed_after;
    };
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

TEST_F(InputRouting, EscapeIsPassedOnWithoutDisturbingHeldKeys) {
    grab();
    route_key(input, player, Key::W, true, 1.0);
    route_key(input, player, Key::Escape, true, 1.1);
    EXPECT_FLOAT_EQ(player.forward, 1.0f);
    // After Escape the keys still reach the player.
    route_key(input, player, Key::W, false, 1.2);
    EXPECT_FLOAT_EQ(player.forward, 0.0f);
}

TEST_F(InputRouting, KeysReachThePlayerCapturedOrNot) {
    struct Case {
        Key key;
        float Player::*field;
    };
    const Case cases[] = {
        {Key::W, &Player::forward},      {Key::Up, &Player::forward},  {Key::S, &Player::back},
        {Key::Down, &Player::back},      {Key::A, &Player::left},      {Key::Left, &Player::left},
        {Key::D, &Player::right},        {Key::Right, &Player::right}, {Key::Space, &Player::up},
        {Key::LeftShift, &Player::down},
    };
    for (bool grabbed : {false, true}) {
        for (const Case& c : cases) {
            input.cursor_grabbed = grabbed;
            player = Player(BLOCK_COUNT);
            EXPECT_EQ(route_key(input, player, c.key, true, 10.0), CursorChange::None);
            EXPECT_FLOAT_EQ(player.*c.field, 1.0f) << "key " << int(c.key) << " grabbed " << grabbed;
            route_key(input, player, c.key, false, 10.1);
            EXPECT_FLOAT_EQ(player.*c.field, 0.0f) << "key " << int(c.key) << " grabbed " << grabbed;
            EXPECT_EQ(input.cursor_grabbed, grabbed) << "a movement key changed the cursor";
        }
    }
}

TEST_F(InputRouting, MotionWhileFreeIsNeverCounted) {
    route_motion(input, 40.0, -12.0);
    // Capturing afterwards must not bring the earlier motion back.
    route_button(input, player, MouseButton::Left, true);
    route_motion(input, 1.0, 2.0);
    hand_over_motion(input, player);
    EXPECT_FLOAT_EQ(player.look_delta.x, 1.0f);
    EXPECT_FLOAT_EQ(player.look_delta.y, 2.0f);

    route_key(input, player, Key::Escape, true, 1.0);
    clear_motion(input);
    route_motion(input, 7.0, 7.0);
    hand_over_motion(input, player);
    EXPECT_FLOAT_EQ(player.look_delta.x, 0.0f);
    EXPECT_FLOAT_EQ(player.look_delta.y, 0.0f);
}

TEST_F(InputRouting, SeveralMotionsAddUpAndAreSeenOnce) {
    grab();
    player.set_look_delta(99.0f, 99.0f);  // stale input from an earlier frame is replaced, not added to
    const double moves[][2] = {{3.0, 4.0}, {-1.0, 2.5}, {10.0, 0.0}, {0.25, -0.5}};
    for (const auto& m : moves) route_motion(input, m[0], m[1]);

    hand_over_motion(input, player);
    EXPECT_FLOAT_EQ(player.look_delta.x, 12.25f);
    EXPECT_FLOAT_EQ(player.look_delta.y, 6.0f);

    clear_motion(input);
    hand_over_motion(input, player);
    EXPECT_FLOAT_EQ(player.look_delta.x, 0.0f);
    EXPECT_FLOAT_EQ(player.look_delta.y, 0.0f);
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
        player = Player(BLOCK_COUNT);
        input.cursor_grabbed = c.grabbed;
        route_wheel(input, player, c.delta);
        EXPECT_EQ(player.scroll != 0.0f, c.reaches) << c.name;
    }
}

}  // namespace
}  // namespace vellmora
