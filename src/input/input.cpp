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

CursorChange route_key(InputState& input, Player& player, Key key, bool pressed, double now_seconds) {
    CursorChange change = CursorChange::None;
    if (key == Key::Escape && pressed) change = release(input);
    player.handle_key(key, pressed, now_seconds);
    return change;
}

CursorChange route_button(InputState& input, Player& player, MouseButton button, bool pressed) {
    if (!input.cursor_grabbed) return capture(input);
    player.handle_mouse_button(button, pressed);
    return CursorChange::None;
}

void route_wheel(const InputState& input, Player& player, const WheelDelta& delta) {
    if (input.cursor_grabbed) player.handle_wheel(delta);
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

}  // namespace vellmora
