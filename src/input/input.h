// Input routing: which window events reach the Player, and when the cursor is
// captured or released. Free of the window shell so it can be tested directly;
// the frame loop translates its events and applies the returned cursor change.
#pragma once

#include <cstdint>
#include <optional>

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

// What the game itself does on its own keys, whether the cursor is captured or not.
enum class GameCommand { Screenshot, ToggleDebugOverlay, ToggleFullscreen };

// F2 takes a screenshot, F3 shows or hides the debug overlay, F11 toggles full
// screen: on the press only, and not again for the auto-repeat of a held key.
std::optional<GameCommand> game_command(Key key, bool pressed, bool repeat);

// Escape pressed releases the cursor (again, if already free); every key is then
// passed to the player's key handler, captured or not.
CursorChange route_key(InputState& input, Player& player, Key key, bool pressed, double now_seconds);

// While captured the button goes to the player; while free, any press or release
// captures the cursor and goes nowhere (the capturing click never acts).
CursorChange route_button(InputState& input, Player& player, MouseButton button, bool pressed);

// The wheel reaches the player only while the cursor is captured. `flipped` marks a
// device whose reported sign is inverted (natural scrolling): turned back, the
// player's gesture decides the direction, not the device's setting.
void route_wheel(const InputState& input, Player& player, const WheelDelta& delta, bool flipped);

// Raw device motion is summed only while captured; motion while free is never counted.
void route_motion(InputState& input, double dx, double dy);

// Before the update: the summed motion becomes the player's look input (replacing it).
void hand_over_motion(const InputState& input, Player& player);
// After the update: the next frame sums from (0, 0).
void clear_motion(InputState& input);

// Event times arrive as 32-bit millisecond counters that wrap after 49.7 days (the
// window system's or SDL's); the key handler wants seconds on a clock that does not.
class EventClock {
public:
    // Seconds of the event stamped `ms`. The first stamp sets the origin's count;
    // a stamp older than the last one (after a wrap, the newer) reads as the last.
    double seconds(uint32_t ms);
    // Seconds of the latest stamp seen, 0 before any: for an event that has none.
    double latest() const { return static_cast<double>(total_ms_) / 1000.0; }

private:
    std::optional<uint32_t> last_ms_;
    uint64_t total_ms_ = 0;
};

}  // namespace vellmora
