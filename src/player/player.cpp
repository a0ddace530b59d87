#include "player/player.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "blocks/blocks.h"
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
    const float ahead = pl.forward - pl.back;
    const float strafe = pl.right - pl.left;
    // (s, 0, -c) is the screen-right direction of a left-handed view.
    glm::vec3 m = ahead * glm::vec3(c, 0.0f, s) + strafe * glm::vec3(s, 0.0f, -c);
    if (m.x != 0.0f || m.y != 0.0f || m.z != 0.0f) m = m / glm::length(m);
    return m;
}

}  // namespace

Player::Player(float fly_speed, float sensitivity, int32_t block_count)
    : fly_speed(fly_speed), sensitivity(sensitivity), block_count(block_count) {}

Status Player::spawn(const VoxelWorld& world) {
    const auto hit = raycast(world, SPAWN_RAY_ORIGIN, {0.0f, -1.0f, 0.0f}, SPAWN_RAY_REACH);
    if (!hit) return make_error("no block to stand on below the spawn point (128.5, 64, 128.5)");
    position = {static_cast<float>(hit->cell.x) + 0.5f, static_cast<float>(hit->cell.y) + 1.0f,
                static_cast<float>(hit->cell.z) + 0.5f};
    return Ok{};
}

// --- Input handlers ----------------------------------------------------------------------

void Player::handle_key(Key key, bool pressed, double now_seconds) {
    const float held = pressed ? 1.0f : 0.0f;
    switch (key) {
        case Key::A:
        case Key::Left:
            left = held;
            break;
        case Key::D:
        case Key::Right:
            right = held;
            break;
        case Key::W:
        case Key::Up:
            forward = held;
            break;
        case Key::S:
        case Key::Down:
            back = held;
            break;
        case Key::LeftShift:
            down = held;
            break;
        case Key::Space:
            up = held;
            // Auto-repeat sends presses while the key is held; only a fresh press is a tap.
            if (pressed && !space_held) {
                if (now_seconds - last_space_tap <= DOUBLE_TAP_SECONDS) {
                    flying = !flying;
                    if (!flying) {
                        // Fall from rest; the next move finds out whether we stand.
                        velocity = {0.0f, 0.0f, 0.0f};
                        on_ground = false;
                    }
                    // A third tap starts a new pair instead of toggling back.
                    last_space_tap = -std::numeric_limits<double>::infinity();
                } else {
                    last_space_tap = now_seconds;
                }
            }
            space_held = pressed;
            break;
        case Key::C:
            if (!pressed) fast = !fast;
            break;
        case Key::Escape:
        case Key::Other:
            break;
    }
}

void Player::handle_mouse_button(MouseButton button, bool pressed) {
    switch (button) {
        case MouseButton::Left:
            break_pressed = pressed;
            break;
        case MouseButton::Middle:
            pick_pressed = pressed;
            break;
        case MouseButton::Right:
            place_pressed = pressed;
            break;
        case MouseButton::Other:
            break;
    }
}

void Player::handle_wheel(const WheelDelta& delta) {
    if (const auto* lines = std::get_if<WheelLines>(&delta)) {
        scroll = -(lines->y * 100.0f);
    } else {
        scroll = static_cast<float>(-std::get<WheelPixels>(delta).y);
    }
}

// --- The frame ----------------------------------------------------------------------------------

void Player::update(Camera& camera, uint64_t seconds, uint32_t nanoseconds, VoxelWorld& world,
                    const Atlas& atlas, SoundSink& sound) {
    const float dt = static_cast<float>(seconds) + static_cast<float>(nanoseconds) / 1e9f;

    // Movement follows the yaw the player saw while pressing the keys, before this frame's turn.
    const glm::vec3 m = wish_direction(*this, camera.yaw);

    if (flying) {
        glm::vec3 displacement = fly_speed * dt * glm::vec3(m.x, up - down, m.z);
        if (fast) displacement *= FAST_FLIGHT_FACTOR;
        velocity = displacement;
        position += displacement;
    } else {
        velocity.y = velocity.y - GRAVITY * dt;
        if (on_ground && up > 0.0f) velocity.y = JUMP_SPEED;
        // No momentum: the horizontal speed follows the keys every frame, in the air too.
        velocity.x = WALK_SPEED * m.x;
        velocity.z = WALK_SPEED * m.z;
        if (glm::dot(velocity, velocity) > 0.0f) {
            const float y0 = position.y;
            position = sweep_box(world, atlas, bounding_box(), velocity, dt * glm::length(velocity));
            // Landed or hit a ceiling.
            if (position.y == y0) velocity.y = 0.0f;
            const glm::vec3 probe =
                sweep_box(world, atlas, bounding_box(), {0.0f, -1.0f, 0.0f}, GROUND_PROBE);
            on_ground = probe.y == position.y;
        }
    }

    camera.yaw = camera.yaw + look_turn(sensitivity, look_delta.x);
    camera.pitch = camera.pitch + look_turn(sensitivity, look_delta.y);
    look_delta = {0.0f, 0.0f};
    camera.pitch = std::clamp(camera.pitch, -PITCH_LIMIT, PITCH_LIMIT);

    const glm::vec3 d = look_direction(camera);
    camera.eye = position + glm::vec3(0.0f, EYE_HEIGHT, 0.0f) + EYE_FORWARD * d;

    if (scroll > 0.0f && selected_block < block_count - 1) {
        ++selected_block;
    } else if (scroll < 0.0f && selected_block > FIRST_PLACEABLE_BLOCK) {
        --selected_block;
    }
    scroll = 0.0f;

    if (!(break_pressed || pick_pressed || place_pressed)) return;
    if (const auto hit = raycast(world, camera.eye, d, REACH)) {
        const BlockPos b = hit->cell;
        if (break_pressed) break_block(world, b.x, b.y, b.z, atlas, sound);
        if (place_pressed) {
            place_block(world, b.x + hit->normal.x, b.y + hit->normal.y, b.z + hit->normal.z,
                        static_cast<BlockId>(selected_block), bounding_box(), sound);
        }
        if (pick_pressed) {
            const BlockId id = world.get_block(b.x, b.y, b.z);
            if (!block_or_fatal(atlas, id).unbreakable) selected_block = id;
        }
    }
    // Hit or miss, one press acts once.
    break_pressed = pick_pressed = place_pressed = false;
}

}  // namespace vellmora
