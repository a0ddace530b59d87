// The Player: an upright 0.6 x 1.8 x 0.6 box that walks under gravity, jumps,
// flies, turns with the mouse and breaks, places and picks blocks. The window
// layer translates its events into the small input types below and calls the
// handlers; the frame calls `update` once per redraw.
#pragma once

#include <cstdint>
#include <limits>
#include <variant>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "atlas/atlas.h"
#include "authority/port.h"
#include "camera/camera.h"
#include "common/result.h"
#include "targeting/targeting.h"
#include "voxel/voxel.h"

namespace vellmora {

// --- Input, as the window layer hands it over ----------------------------------------

// The keys the game reacts to; everything else arrives as Other. The digits
// choose a block type; F2, F3 and F11 belong to the game (input routing), and
// reach the player without effect, as Escape does.
// clang-format off
enum class Key {
    A, D, W, S, Left, Right, Up, Down, Space, LeftShift, C, Escape,
    Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    F2, F3, F11,
    Other
};
// clang-format on

enum class MouseButton { Left, Middle, Right, Other };

struct WheelLines {
    float x, y;  // lines (notches)
};
struct WheelPixels {
    double x, y;  // pixels, from precise touchpads; PIXELS_PER_NOTCH make one notch
};
using WheelDelta = std::variant<WheelLines, WheelPixels>;

// --- Tuning ------------------------------------------------------------------------------

inline constexpr float DEFAULT_FLY_SPEED = 6.0f;    // blocks per second
inline constexpr float DEFAULT_SENSITIVITY = 1.0f;  // mouse-look factor
inline constexpr float GRAVITY = 32.0f;             // blocks per second squared
inline constexpr float JUMP_SPEED = 8.952f;         // apex about 1.25 blocks up
inline constexpr float WALK_SPEED = 4.317f;         // blocks per second
inline constexpr float FAST_FLIGHT_FACTOR = 3.0f;
inline constexpr float EYE_HEIGHT = 1.62f;   // above the box's bottom face
inline constexpr float EYE_FORWARD = 0.05f;  // eye pushed forward along the look direction
inline constexpr float LOOK_DEGREES_PER_COUNT = 0.115f;
inline constexpr float PITCH_LIMIT = 1.5706964f;     // pi/2 - 0.0001: the view never turns vertical
inline constexpr float REACH = 5.0f;                 // blocks, for break, place, pick and the outline
inline constexpr float GROUND_PROBE = 0.01f;         // how far below the box counts as standing
inline constexpr double DOUBLE_TAP_SECONDS = 0.3;    // two Space presses this close toggle flight
inline constexpr int32_t FIRST_PLACEABLE_BLOCK = 3;  // below: air, barrier, the unbreakable block
inline constexpr glm::vec3 SPAWN_RAY_ORIGIN{128.5f, 64.0f, 128.5f};
// The player's box, 0.6 x 1.8 x 0.6, relative to the centre of its bottom face.
inline constexpr glm::vec3 PLAYER_BOX_MIN{-0.3f, 0.0f, -0.3f};
inline constexpr glm::vec3 PLAYER_BOX_MAX{0.3f, 1.8f, 0.3f};
inline constexpr float SPAWN_RAY_REACH = 64.0f;
inline constexpr double PIXELS_PER_NOTCH = 100.0;  // a line of wheel travel counts as 100 pixels
// Walking and falling advance in steps no longer than this (1/60 s rounded up to
// the nanosecond, so a 60 fps frame is one step); the jump and the fall then do
// not depend on the frame rate.
inline constexpr uint64_t MAX_STEP_NANOS = 16'666'667;
// A stalled frame (a debugger, a suspended machine) takes longer steps rather
// than more of them.
inline constexpr uint32_t MAX_STEPS_PER_UPDATE = 600;

// --- The player ------------------------------------------------------------------------------

// What the player was asked to do since the last update: the input handlers
// store it, the update consumes it.
struct PlayerControls {
    // Movement keys: 1.0 while held, 0.0 otherwise.
    float left = 0, right = 0, forward = 0, back = 0, up = 0, down = 0;
    glm::vec2 look_delta{0.0f, 0.0f};  // mouse counts to apply at the next update
    // Wheel notches since the last update, positive towards higher block ids; the
    // update steps the whole ones and keeps the fraction for later.
    float scroll = 0;
    // Pressed since the last update (a release does not clear them); the update consumes them.
    bool break_pressed = false, pick_pressed = false, place_pressed = false;
    bool jump_requested = false;  // Space pressed since the last update
    int32_t digit_pressed = 0;    // the last digit key (1 .. 9) pressed since the last update, or 0
    // Double-tap bookkeeping for flight.
    bool space_held = false;
    double last_space_tap = -std::numeric_limits<double>::infinity();
};

class Player {
public:
    explicit Player(float fly_speed = DEFAULT_FLY_SPEED, float sensitivity = DEFAULT_SENSITIVITY)
        : fly_speed_(fly_speed), sensitivity_(sensitivity) {}

    // Stands the player on the first targetable block below SPAWN_RAY_ORIGIN; an
    // error when the ray finds nothing within SPAWN_RAY_REACH (start-up makes it fatal).
    Status spawn(const VoxelWorld& world);

    // Movement keys store 1/0; a Space press also asks the next update for a jump
    // (so a tap shorter than a frame still jumps); Space pressed twice within
    // DOUBLE_TAP_SECONDS toggles flight (auto-repeat presses while held do not
    // count); releasing C toggles fast. `now_seconds` is the event's own monotonic
    // timestamp, not the time it was handled. Pressing digit n makes the next
    // update select digit_choice(n) (block_choice.h) when there is one (wheel
    // notches not yet applied are dropped, so the digit decides).
    void handle_key(Key key, bool pressed, double now_seconds);
    // A press of Left breaks, Middle picks, Right places at the next update, even
    // if the button is released before it; releases change nothing.
    void handle_mouse_button(MouseButton button, bool pressed);
    // Adds the vertical notches (lines, or pixels / PIXELS_PER_NOTCH) to scroll;
    // wheel up (positive y) steps towards lower block ids.
    void handle_wheel(const WheelDelta& delta);
    // The mouse motion summed since the last update, replacing what was stored.
    void set_look_delta(float dx, float dy) { controls_.look_delta = {dx, dy}; }
    // Every movement key let go: whatever takes the keyboard now would keep their releases.
    void release_movement();

    // One frame: move with collision in steps of at most MAX_STEP_NANOS (or fly),
    // then once: turn and place the camera's eye, take a pressed digit's block and
    // step the selected block by the whole wheel notches (block_choice.h), and ask
    // `edits` to break, place and pick under the crosshair, in that order (each
    // sees the world as the one before left it).
    void update(Camera& camera, uint64_t seconds, uint32_t nanoseconds, const VoxelWorld& world,
                const Atlas& atlas, EditPort& edits);

    // Stands the box's bottom centre at `position`, at rest and not yet on the
    // ground (a kept pose restored, a server's correction).
    void place(glm::vec3 position);
    void set_modes(bool flying, bool fast) {
        flying_ = flying;
        fast_ = fast;
    }
    void select_block(int32_t id) { selected_block_ = id; }
    void set_look(float sensitivity, bool invert_y) {
        sensitivity_ = sensitivity;
        invert_look_y_ = invert_y;
    }
    // The box's height (1.8 by default); its foot stays where it is.
    void set_height(float height) { max_offset_.y = height; }

    const PlayerControls& controls() const { return controls_; }
    glm::vec3 position() const { return position_; }  // centre of the box's bottom face
    // Blocks per second; in flight, the last frame's displacement.
    glm::vec3 velocity() const { return velocity_; }
    int32_t selected_block() const { return selected_block_; }
    bool flying() const { return flying_; }
    bool fast() const { return fast_; }
    bool on_ground() const { return on_ground_; }  // the box stood on something after the last move
    float sensitivity() const { return sensitivity_; }
    bool inverts_look() const { return invert_look_y_; }  // moving the mouse forward looks down

    // The box that sweeps through the world and that placement must not overlap.
    BoundingBox bounding_box() const { return {position_, min_offset_, max_offset_}; }

private:
    // One step of walking under gravity over `step` seconds along wish direction `m`.
    void walk_step(float step, glm::vec3 m, const VoxelWorld& world, const Atlas& atlas);
    void step_block_choice(const Atlas& atlas);

    PlayerControls controls_;
    float fly_speed_;
    float sensitivity_;
    bool invert_look_y_ = false;
    glm::vec3 position_ = SPAWN_RAY_ORIGIN;
    glm::vec3 min_offset_ = PLAYER_BOX_MIN;
    glm::vec3 max_offset_ = PLAYER_BOX_MAX;
    int32_t selected_block_ = FIRST_PLACEABLE_BLOCK;
    glm::vec3 velocity_{0.0f, 0.0f, 0.0f};
    bool flying_ = false, fast_ = false;
    bool on_ground_ = false;
};

// How many movement steps a frame of the given length takes: one up to
// MAX_STEP_NANOS, then as many as keep each step within it, at most MAX_STEPS_PER_UPDATE.
uint32_t movement_steps(uint64_t seconds, uint32_t nanoseconds);

}  // namespace vellmora
