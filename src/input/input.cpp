/*
 * Sends keys, buttons, wheel and motion to the Player according to cursor_grabbed, and turns
 * wrapping event stamps into steady seconds. The window itself is not touched: a capture or
 * release sets the flag and returns a CursorChange that the caller must apply, or the two
 * disagree. Motion gathers in InputState over a frame, is handed over before the update and
 * cleared after it.
 */
#include "input/input.h"

namespace vellmora {

namespace {

CursorChange capture(InputState& input) {
    input.cursor_grabbed = true;
    return CursorChange::Capture;
}

CursorChange release(InputState& input) {
    input.cursor_grabbed = false;
    return CursorChange::Release;
}

}  // namespace

std::optional<GameCommand> game_command(Key key, bool pressed, bool repeat) {
    if (!pressed || repeat) return std::nullopt;
    switch (key) {
        case Key::F2:
            return GameCommand::Screenshot;
        case Key::F3:
            return GameCommand::ToggleDebugOverlay;
        case Key::F11:
            return GameCommand::ToggleFullscreen;
        default:
            return std::nullopt;
    }
}

CursorChange route_key(InputState& input, Player& player, Key key, bool pressed, double now_seconds) {
    CursorChange change = CursorChange::None;
    // Escape is not swallowed: the player's handler below gets it too.
    if (key == Key::Escape && pressed) change = release(input);
    player.handle_key(key, pressed, now_seconds);
    return change;
}

CursorChange route_button(InputState& input, Player& player, MouseButton button, bool pressed) {
    if (!input.cursor_grabbed) return capture(input);
    player.handle_mouse_button(button, pressed);
    return CursorChange::None;
}

void route_wheel(const InputState& input, Player& player, const WheelDelta& delta, bool flipped) {
    if (!input.cursor_grabbed) return;
    if (!flipped) {
        player.handle_wheel(delta);
    } else if (const auto* lines = std::get_if<WheelLines>(&delta)) {
        player.handle_wheel(WheelLines{-lines->x, -lines->y});
    } else {
        // Reached when the delta holds no WheelLines; std::get throws if it is not WheelPixels
        // either.
        const auto& pixels = std::get<WheelPixels>(delta);
        player.handle_wheel(WheelPixels{-pixels.x, -pixels.y});
    }
}

void route_motion(InputState& input, double dx, double dy) {
    if (input.cursor_grabbed) input.mouse_motion += glm::dvec2(dx, dy);
}

void hand_over_motion(const InputState& input, Player& player) {
    player.set_look_delta(static_cast<float>(input.mouse_motion.x), static_cast<float>(input.mouse_motion.y));
}

void clear_motion(InputState& input) {
    input.mouse_motion = {0.0, 0.0};
}

double EventClock::seconds(uint32_t ms) {
    if (!last_ms_) {
        total_ms_ = ms;
    } else {
        // Unsigned arithmetic carries across the wrap; more than half the range ahead is behind.
        const uint32_t ahead = ms - *last_ms_;
        // After 1000, a stamp of 990 gives 4294967286 and lands here; last_ms_ stays at 1000, so
        // the next step is not counted twice. Across the wrap, 0xFFFFFFF0 to 0x10 gives 32 and is
        // added.
        if (ahead >= 0x8000'0000u) return latest();
        total_ms_ += ahead;
    }
    last_ms_ = ms;
    return latest();
}

}  // namespace vellmora
