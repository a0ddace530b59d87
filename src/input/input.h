// Input routing: which window events reach the Player, and when the cursor is
// captured or released. Free of the window shell so it can be tested directly;
// the frame loop translates its events and applies the returned cursor change.
#pragma once

#include <glm/vec2.hpp>

#include "player/player.h"

namespace vellmora {

// The frame loop's input fields.
struct InputState {
    bool cursor_grabbed = false;        // hidden and confined; mouse input reaches the player
    glm::dvec2 mouse_motion{0.0, 0.0};  // raw counts summed since the previous frame
};

// What the window must do with the cursor after an event.
enum class CursorChange { None, Capture, Release };

// Escape pressed releases the cursor (again, if already free); every key is then
// passed to the player's key handler, captured or not.
CursorChange route_key(InputState& input, Player& player, Key key, bool pressed, double now_seconds);

// While captured the button goes to the player; while free, any press or release
// captures the cursor and goes nowhere (the capturing click never acts).
CursorChange route_button(InputState& input, Player& player, MouseButton button, bool pressed);

// The wheel reaches the player only while the cursor is captured.
void route_wheel(const InputState& input, Player& player, const WheelDelta& delta);

// Raw device motion is summed only while captured; motion while free is never counted.
void route_motion(InputState& input, double dx, double dy);

// Before the update: the summed motion becomes the player's look input (replacing it).
void hand_over_motion(const InputState& input, Player& player);
// After the update: the next frame sums from (0, 0).
void clear_motion(InputState& input);

}  // namespace vellmora
