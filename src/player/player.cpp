#include "player/player.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "blocks/blocks.h"
#include "player/block_choice.h"
#include "player/sweep.h"

namespace vellmora {

namespace {

// Degrees per mouse count, turned into radians; the factors are multiplied in
// this order in f32.
float look_turn(float sensitivity, float counts) {
    return sensitivity * counts * (-LOOK_DEGREES_PER_COUNT) * 0.017453292f;
}

// Unit horizontal direction of the held movement keys relative to the yaw, or zero.
glm::vec3 wish_direction(const Player& pl, float yaw) {
    float c = std::cos(yaw);
    float s = std::sin(yaw);
    const float n = std::sqrt(c * c + s * s);
    c /= n;
    s /= n;
    const float ahead = pl.controls().forward - pl.controls().back;
    const float strafe = pl.controls().right - pl.controls().left;
    // (s, 0, -c) is the screen-right direction of a left-handed view.
    glm::vec3 m = ahead * glm::vec3(c, 0.0f, s) + strafe * glm::vec3(s, 0.0f, -c);
    if (m.x != 0.0f || m.y != 0.0f || m.z != 0.0f) m = m / glm::length(m);
    return m;
}

}  // namespace

void Player::release_movement() {
    PlayerControls& c = controls_;
    c.left = c.right = c.forward = c.back = c.up = c.down = 0.0f;
}

void Player::place(glm::vec3 position) {
    position_ = position;
    velocity_ = glm::vec3(0.0f);
    on_ground_ = false;
}

Status Player::spawn(const VoxelWorld& world) {
    const auto hit = raycast(world, SPAWN_RAY_ORIGIN, {0.0f, -1.0f, 0.0f}, SPAWN_RAY_REACH);
    if (!hit) {
        std::ostringstream message;
        message << "no block to stand on below the spawn point (" << SPAWN_RAY_ORIGIN.x << ", "
                << SPAWN_RAY_ORIGIN.y << ", " << SPAWN_RAY_ORIGIN.z << ")";
        return make_error(message.str());
    }
    position_ = {static_cast<float>(hit->cell.x) + 0.5f, static_cast<float>(hit->cell.y) + 1.0f,
                 static_cast<float>(hit->cell.z) + 0.5f};
    return Ok{};
}

// --- Input handlers ----------------------------------------------------------------------

void Player::handle_key(Key key, bool pressed, double now_seconds) {
    const float held = pressed ? 1.0f : 0.0f;
    switch (key) {
        case Key::A:
        case Key::Left:
            controls_.left = held;
            break;
        case Key::D:
        case Key::Right:
            controls_.right = held;
            break;
        case Key::W:
        case Key::Up:
            controls_.forward = held;
            break;
        case Key::S:
        case Key::Down:
            controls_.back = held;
            break;
        case Key::LeftShift:
            controls_.down = held;
            break;
        case Key::Space:
            controls_.up = held;
            // Held for the next update even if released before it.
            if (pressed) controls_.jump_requested = true;
            // Auto-repeat sends presses while the key is held; only a fresh press is a tap.
            if (pressed && !controls_.space_held) {
                if (now_seconds - controls_.last_space_tap <= DOUBLE_TAP_SECONDS) {
                    flying_ = !flying_;
                    if (!flying_) {
                        // Fall from rest; the next move finds out whether we stand.
                        velocity_ = {0.0f, 0.0f, 0.0f};
                        on_ground_ = false;
                    }
                    // A third tap starts a new pair instead of toggling back.
                    controls_.last_space_tap = -std::numeric_limits<double>::infinity();
                } else {
                    controls_.last_space_tap = now_seconds;
                }
            }
            controls_.space_held = pressed;
            break;
        case Key::C:
            if (!pressed) fast_ = !fast_;
            break;
        case Key::Digit1:
        case Key::Digit2:
        case Key::Digit3:
        case Key::Digit4:
        case Key::Digit5:
        case Key::Digit6:
        case Key::Digit7:
        case Key::Digit8:
        case Key::Digit9:
            // Taken at the update, which has the Atlas to tell which blocks may be held.
            if (pressed) {
                controls_.digit_pressed = static_cast<int32_t>(key) - static_cast<int32_t>(Key::Digit1) + 1;
                controls_.scroll = 0.0f;
            }
            break;
        case Key::Escape:
        case Key::F2:
        case Key::F3:
        case Key::F11:
        case Key::Other:
            break;
    }
}

void Player::handle_mouse_button(MouseButton button, bool pressed) {
    // A click shorter than a frame must still act: the update clears the flag.
    if (!pressed) return;
    switch (button) {
        case MouseButton::Left:
            controls_.break_pressed = true;
            break;
        case MouseButton::Middle:
            controls_.pick_pressed = true;
            break;
        case MouseButton::Right:
            controls_.place_pressed = true;
            break;
        case MouseButton::Other:
            break;
    }
}

void Player::handle_wheel(const WheelDelta& delta) {
    if (const auto* lines = std::get_if<WheelLines>(&delta)) {
        controls_.scroll -= lines->y;
    } else {
        controls_.scroll -= static_cast<float>(std::get<WheelPixels>(delta).y / PIXELS_PER_NOTCH);
    }
}

uint32_t movement_steps(uint64_t seconds, uint32_t nanoseconds) {
    // Whole seconds beyond the cap cannot change the answer; this also keeps the sum from overflowing.
    constexpr uint64_t CAP_SECONDS = MAX_STEP_NANOS * MAX_STEPS_PER_UPDATE / 1'000'000'000 + 1;
    const uint64_t nanos = std::min(seconds, CAP_SECONDS) * 1'000'000'000 + nanoseconds;
    const uint64_t steps = (nanos + MAX_STEP_NANOS - 1) / MAX_STEP_NANOS;
    return static_cast<uint32_t>(std::clamp<uint64_t>(steps, 1, MAX_STEPS_PER_UPDATE));
}

// --- The frame ----------------------------------------------------------------------------------

void Player::walk_step(float step, glm::vec3 m, const VoxelWorld& world, const Atlas& atlas) {
    float rising = velocity_.y;
    if (on_ground_ && (controls_.up > 0.0f || controls_.jump_requested)) {
        rising = JUMP_SPEED;
        controls_.jump_requested = false;
    }
    const float falling = rising - GRAVITY * step;
    // No momentum: the horizontal speed follows the keys every step, in the air too.
    velocity_ = {WALK_SPEED * m.x, falling, WALK_SPEED * m.z};
    // Under constant gravity the mean of the step's first and last speed gives the
    // exact height, so the jump's apex (v^2 / 2g, about 1.25 blocks) and the fall do
    // not depend on the step length.
    const glm::vec3 move = step * glm::vec3(velocity_.x, 0.5f * (rising + falling), velocity_.z);
    if (glm::dot(move, move) > 0.0f) {
        const float y0 = position_.y;
        position_ = sweep_box(world, atlas, bounding_box(), move, glm::length(move));
        // Landed or hit a ceiling.
        if (position_.y == y0) velocity_.y = 0.0f;
        const glm::vec3 probe = sweep_box(world, atlas, bounding_box(), {0.0f, -1.0f, 0.0f}, GROUND_PROBE);
        on_ground_ = probe.y == position_.y;
    }
}

void Player::step_block_choice(const Atlas& atlas) {
    if (controls_.digit_pressed != 0) {
        if (const std::optional<int32_t> id = digit_choice(atlas, controls_.digit_pressed))
            selected_block_ = *id;
        controls_.digit_pressed = 0;
    }
    // Sums of fractional notches land a hair short of a whole one (ten 0.1f make
    // 0.99999994): a notch that is whole within the tolerance counts.
    constexpr float NOTCH_TOLERANCE = 1e-4f;
    const float whole = std::trunc(controls_.scroll + std::copysign(NOTCH_TOLERANCE, controls_.scroll));
    controls_.scroll -= whole;
    // Both ends stop the wheel, so more notches than blocks change nothing more.
    const float span = static_cast<float>(std::max(atlas.block_count(), 1u));
    const int32_t notches = static_cast<int32_t>(std::clamp(whole, -span, span));
    if (notches != 0) selected_block_ = wheel_choice(atlas, selected_block_, notches);
}

void Player::update(Camera& camera, uint64_t seconds, uint32_t nanoseconds, const VoxelWorld& world,
                    const Atlas& atlas, EditPort& edits) {
    const float dt = static_cast<float>(seconds) + static_cast<float>(nanoseconds) / 1e9f;

    // Movement follows the yaw the player saw while pressing the keys, before this frame's turn.
    const glm::vec3 m = wish_direction(*this, camera.yaw);

    if (flying_) {
        // Nothing collides in flight, so one step covers the frame exactly.
        glm::vec3 displacement = fly_speed_ * dt * glm::vec3(m.x, controls_.up - controls_.down, m.z);
        if (fast_) displacement *= FAST_FLIGHT_FACTOR;
        velocity_ = displacement;
        position_ += displacement;
    } else {
        const uint32_t steps = movement_steps(seconds, nanoseconds);
        const float step = dt / static_cast<float>(steps);
        for (uint32_t i = 0; i < steps; ++i) walk_step(step, m, world, atlas);
    }
    // A tap asks for one jump at the next update only: one that found no ground is dropped.
    controls_.jump_requested = false;

    camera.yaw = camera.yaw + look_turn(sensitivity_, controls_.look_delta.x);
    camera.pitch = camera.pitch +
                   look_turn(sensitivity_, invert_look_y_ ? -controls_.look_delta.y : controls_.look_delta.y);
    controls_.look_delta = {0.0f, 0.0f};
    camera.pitch = std::clamp(camera.pitch, -PITCH_LIMIT, PITCH_LIMIT);

    const glm::vec3 d = look_direction(camera);
    camera.eye = position_ + glm::vec3(0.0f, EYE_HEIGHT, 0.0f) + EYE_FORWARD * d;

    step_block_choice(atlas);

    if (!(controls_.break_pressed || controls_.pick_pressed || controls_.place_pressed)) return;
    if (const auto hit = raycast(world, camera.eye, d, REACH)) {
        const BlockPos b = hit->cell;
        if (controls_.break_pressed) edits.request({CommandKind::Break, b, AIR, position_});
        if (controls_.place_pressed) {
            const BlockPos next{b.x + hit->normal.x, b.y + hit->normal.y, b.z + hit->normal.z};
            edits.request({CommandKind::Place, next, static_cast<BlockId>(selected_block_), position_});
        }
        if (controls_.pick_pressed)
            if (const std::optional<BlockId> picked = edits.request({CommandKind::Pick, b, AIR, position_}))
                selected_block_ = *picked;
    }
    // Hit or miss, one press acts once.
    controls_.break_pressed = controls_.pick_pressed = controls_.place_pressed = false;
}

}  // namespace vellmora
