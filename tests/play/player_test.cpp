// The player: walking under gravity with collision, jumping, flight, mouse look,
// the eye, the block choice, break / place / pick, and the spawn ray.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authority/authority.h"
#include "camera/camera.h"
#include "play_fixtures.h"
#include "player/player.h"
#include "voxel/voxel.h"

namespace vellmora::play_test {
namespace {

constexpr uint32_t FRAME_NANOS = 16'666'667;  // 60 frames per second

// The player in a world of its own, as the game runs it: its edits go through
// the world authority, whose events mark the cells and play the sound.
struct PlayerFixture : ::testing::Test {
    // The declaration order matters, because members are built from top to bottom: the authority
    // takes the Atlas, the world is a reference into the authority, and the two listeners and the
    // port refer to members above them. Moving one above what it uses would hand it an object not
    // yet built.
    Atlas atlas = make_atlas();
    WorldAuthority authority{VoxelWorld{2, 2, 2}, atlas, Rules::single_player()};
    // A reference to the authority's own world and not a copy. Tests write through it to build
    // scenery, which plays no sound, while the player's edits go through the port. Assigning a new
    // VoxelWorld to it replaces the contents in place, so the other holders of the reference see
    // the new world.
    VoxelWorld& world = authority.derived();
    RecordingSound sound;
    SoundOnChange sounds{sound};
    MeshOnChange meshing{world};
    LocalPort port{authority, FIRST_PLAYER_ACTOR};
    Camera camera{853, 480, 0.7853982f, 0.1f, 100.0f};
    Player player{BLOCK_COUNT};

    PlayerFixture() {
        authority.enter(FIRST_PLAYER_ACTOR, player.position());
        authority.subscribe(sounds);
        authority.subscribe(meshing);
        // The floor fills the cells at y = 9, so its top face is at 10, the height at which the
        // player is placed. Two chunks of 16 make the world 32 cells wide, hence 0 to 31. The
        // marks left by the fill are then forgotten, so that changed blocks seen later are the
        // test's own.
        fill(world, {0, 9, 0}, {31, 9, 31}, STONE);
        settle(world);
        player.place({5.5f, 10.0f, 5.5f});
        camera.yaw = 0.0f;  // looking along +x
        camera.pitch = 0.0f;
    }

    // The arguments run nanoseconds first, then whole seconds, the reverse of what update() takes,
    // so that most calls can leave the seconds out. frame(500'000'000, 1) is one step of 1.5 s.
    void frame(uint32_t nanos = FRAME_NANOS, uint64_t seconds = 0) {
        player.update(camera, seconds, nanos, world, atlas, port);
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // A full press and release 0.05 s apart. Two taps close together count as a double tap and
    // toggle flight, so tests space their times on purpose.
    void tap(Key key, double at) {
        player.handle_key(key, true, at);
        player.handle_key(key, false, at + 0.05);
    }
    // Sends the press without a release. That is enough for one action, because the player latches
    // a press and uses it up in the next update.
    void click(MouseButton button) { player.handle_mouse_button(button, true); }
};

// --- Walking ---------------------------------------------------------------------------

TEST_F(PlayerFixture, StandingOnFlatGroundStaysGrounded) {
    // The comparisons are exact on purpose. Gravity pulls in every frame and the floor has to give
    // back exactly 10.0 and a zero velocity; a tiny error per frame, invisible to a tolerance,
    // would show here within 200 frames.
    for (int i = 0; i < 200; ++i) {
        frame();
        ASSERT_EQ(player.position(), glm::vec3(5.5f, 10.0f, 5.5f)) << "frame " << i;
        ASSERT_EQ(player.velocity().y, 0.0f) << "frame " << i;
        ASSERT_TRUE(player.on_ground()) << "frame " << i;
    }
}

TEST_F(PlayerFixture, KeysWalkRelativeToTheView) {
    struct Case {
        std::string name;
        std::vector<Key> keys;
        float yaw;
        glm::vec3 direction;  // unit, or zero
    };
    const float diag = 0.70710678f;
    const float quarter = 1.5707964f;
    // At yaw 0 the player faces +x, and a quarter turn faces +z. In the diagonal row each axis
    // gets 0.4317 * 0.7071 = 0.3053 blocks, so the total stays 0.4317; without normalising, W and
    // D together would walk about 1.41 times as fast.
    const Case cases[] = {
        {"W", {Key::W}, 0.0f, {1, 0, 0}},
        {"Up arrow", {Key::Up}, 0.0f, {1, 0, 0}},
        {"S", {Key::S}, 0.0f, {-1, 0, 0}},
        {"Down arrow", {Key::Down}, 0.0f, {-1, 0, 0}},
        // Looking along +x, the screen's right is -z.
        {"D", {Key::D}, 0.0f, {0, 0, -1}},
        {"Right arrow", {Key::Right}, 0.0f, {0, 0, -1}},
        {"A", {Key::A}, 0.0f, {0, 0, 1}},
        {"Left arrow", {Key::Left}, 0.0f, {0, 0, 1}},
        {"W looking +z", {Key::W}, quarter, {0, 0, 1}},
        {"D looking +z", {Key::D}, quarter, {1, 0, 0}},
        {"W and D: same speed diagonally", {Key::W, Key::D}, 0.0f, {diag, 0, -diag}},
        {"W and S cancel", {Key::W, Key::S}, 0.0f, {0, 0, 0}},
        {"Shift, C, Escape and others do not walk",
         {Key::LeftShift, Key::C, Key::Escape, Key::Other},
         0.0f,
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Player has no keys held, so the keys of the previous row cannot leak into this
        // one. The frame before the keys go down lets it touch the floor, which leaves the
        // measured step purely horizontal.
        player = Player();
        player.place({10.5f, 10.0f, 10.5f});
        camera.yaw = c.yaw;
        frame();  // settle onto the floor
        for (Key k : c.keys) player.handle_key(k, true, 1.0);
        const glm::vec3 before = player.position();
        // One step of 0.1 s at 4.317 blocks per second covers 0.4317 blocks.
        frame(100'000'000);  // 0.1 s
        const glm::vec3 moved = player.position() - before;
        EXPECT_NEAR(moved.x, 0.4317f * c.direction.x, 1e-5f);
        EXPECT_EQ(moved.y, 0.0f);
        EXPECT_NEAR(moved.z, 0.4317f * c.direction.z, 1e-5f);
    }
}

TEST_F(PlayerFixture, ReleasingAKeyStopsAtOnce) {
    frame();
    player.handle_key(Key::W, true, 1.0);
    frame();
    // There is no glide: the frame after the release must not move the player at all, hence the
    // exact comparison.
    player.handle_key(Key::W, false, 1.1);
    const glm::vec3 before = player.position();
    frame();
    EXPECT_EQ(player.position(), before);
}

TEST_F(PlayerFixture, WalkDirectionUsesTheYawBeforeThisFramesTurn) {
    frame();
    player.handle_key(Key::W, true, 1.0);
    // At 0.115 degrees per count a quarter turn is about 782.6 counts. The update moves first and
    // turns afterwards, so this frame still walks along +x with z untouched, and only the next one
    // walks along the new view, towards -z.
    player.set_look_delta(90.0f / 0.115f, 0.0f);  // a quarter turn to the right
    glm::vec3 before = player.position();
    frame();
    EXPECT_GT(player.position().x, before.x);
    EXPECT_EQ(player.position().z, before.z);
    EXPECT_NEAR(camera.yaw, -1.5707964f, 1e-5f);

    before = player.position();
    frame();
    EXPECT_NEAR(player.position().x, before.x, 1e-5f);
    EXPECT_LT(player.position().z, before.z);
}

TEST_F(PlayerFixture, WallsStopTheBoxAtTheirFace) {
    fill(world, {20, 10, 0}, {20, 12, 31}, STONE);  // one block thick: 20 <= x < 21
    struct Case {
        std::string name;
        float start_x;
        Key key;
        float stop_x;
        float face;
    };
    // The box reaches 0.3 to each side of the position, so it stops at 20 - 0.3 = 19.7 coming from
    // the left and at 21 + 0.3 = 21.3 from the right. The 90 frames last 1.5 s, worth about 6.5
    // blocks of walking, far more than the 1.2 and 3.7 needed to reach the wall.
    const Case cases[] = {
        {"walking +x", 18.5f, Key::W, 19.7f, 20.0f},
        {"walking -x", 25.0f, Key::S, 21.3f, 21.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player = Player();
        player.place({c.start_x, 10.0f, 5.5f});
        player.handle_key(c.key, true, 1.0);
        frames(90);
        EXPECT_FLOAT_EQ(player.position().x, c.stop_x);
        const float edge = c.key == Key::W ? player.position().x + 0.3f : player.position().x - 0.3f;
        EXPECT_EQ(edge, c.face) << "the face rests exactly on the wall";
        EXPECT_EQ(player.position().y, 10.0f);
        EXPECT_TRUE(player.on_ground());
    }
}

TEST_F(PlayerFixture, ASingleBlockStepIsNotClimbed) {
    // The step has its near face at x = 8, so the box stops at 8 - 0.3 = 7.7. Two seconds of
    // walking press against it, and the height must stay exactly 10.
    world.set_block(8, 10, 5, STONE);
    player.place({6.5f, 10.0f, 5.5f});
    player.handle_key(Key::W, true, 1.0);
    frames(120);
    EXPECT_FLOAT_EQ(player.position().x, 7.7f);
    EXPECT_EQ(player.position().y, 10.0f);
}

TEST_F(PlayerFixture, FallsWithoutAFloor) {
    // An empty world takes the floor away. The fall goes on past the bottom of the world: after
    // one second the feet are 16 blocks lower, near y = -6.
    world = VoxelWorld(2, 2, 2);
    float last_y = player.position().y;
    for (int i = 0; i < 60; ++i) {
        frame();
        ASSERT_LT(player.position().y, last_y) << "frame " << i;
        ASSERT_FALSE(player.on_ground());
        last_y = player.position().y;
    }
    EXPECT_NEAR(player.velocity().y, -32.0f, 0.01f);  // one second of gravity
    EXPECT_NEAR(player.position().y, 10.0f - 16.0f, 0.5f);
}

TEST_F(PlayerFixture, ZeroFrameTimeLeavesThePositionUnchanged) {
    frame();
    player.handle_key(Key::W, true, 1.0);
    player.handle_key(Key::D, true, 1.0);
    const glm::vec3 before = player.position();
    // With W and D held and no time passed, the position must come back bit for bit. The exact
    // comparison also rejects a NaN, which a division by the frame time could produce and which
    // equals nothing.
    frame(0, 0);
    EXPECT_EQ(player.position(), before);
}

TEST_F(PlayerFixture, FrameTimeCountsWholeSecondsAndNanoseconds) {
    world = VoxelWorld(2, 2, 2);
    player.place({5.5f, 100.0f, 5.5f});
    // A single long step has to follow the exact curve: the speed is 32 * 1.5 = 48 and the drop 32
    // * 1.5 * 1.5 / 2 = 36. Multiplying the final speed by the time would give 72, so this catches
    // an update that is only right for short frames.
    frame(500'000'000, 1);  // 1.5 s
    EXPECT_NEAR(player.velocity().y, -48.0f, 1e-3f);
    EXPECT_NEAR(player.position().y, 100.0f - 36.0f, 1e-3f);  // g t^2 / 2
}

// --- Jumping ---------------------------------------------------------------------------------

TEST_F(PlayerFixture, JumpNeedsGroundFromThePreviousFrame) {
    // Space is already down in the first frame, but the player has not yet been seen on the
    // ground, so that frame only lands it. The jump comes one frame later and adds the g h^2 / 2
    // term, because position follows the curve within the frame.
    player.handle_key(Key::Space, true, 1.0);
    frame();  // a new player has not stood on anything yet
    EXPECT_EQ(player.position().y, 10.0f);
    EXPECT_TRUE(player.on_ground());
    frame();
    const float h = FRAME_NANOS / 1e9f;
    EXPECT_NEAR(player.velocity().y, JUMP_SPEED - GRAVITY * h, 1e-5f);
    EXPECT_NEAR(player.position().y, 10.0f + JUMP_SPEED * h - GRAVITY * h * h / 2.0f, 1e-5f);
    EXPECT_FALSE(player.on_ground());

    // Held in the air: no second jump until the landing.
    const float rising = player.velocity().y;
    frame();
    EXPECT_LT(player.velocity().y, rising);
}

TEST_F(PlayerFixture, HoldingSpaceJumpsAgainOnTheFirstFrameAfterLanding) {
    frame();
    player.handle_key(Key::Space, true, 1.0);
    // A jump is recognised by the velocity turning from zero or below to above zero, and a landing
    // by on_ground becoming true. A landing sets a flag that the following frame checks, so with
    // Space held there must be no idle frame between touching down and leaving again.
    int jumps = 0;
    float apex = 0.0f;
    bool was_on_ground = player.on_ground();
    bool landed_last_frame = false;
    float last_velocity = player.velocity().y;
    for (int i = 0; i < 240; ++i) {
        frame();
        // Gravity only slows the rise; a landing stops at 0.
        const bool jumped = player.velocity().y > 0.0f && last_velocity <= 0.0f;
        if (landed_last_frame) {
            EXPECT_TRUE(jumped) << "frame " << i << " follows a landing";
        }
        if (jumped) ++jumps;
        apex = std::max(apex, player.position().y - 10.0f);
        landed_last_frame = player.on_ground() && !was_on_ground;
        was_on_ground = player.on_ground();
        last_velocity = player.velocity().y;
        ASSERT_GE(player.position().y, 10.0f);
    }
    EXPECT_GE(jumps, 6);  // about 0.57 s per jump over 4 s
    // v^2 / 2g = 1.2522 blocks; the highest frame lies just below it.
    EXPECT_NEAR(apex, 1.2522f, 0.002f);
}

TEST_F(PlayerFixture, HeadAgainstACeilingStopsTheRise) {
    // The block's underside is at 12 and the head of the standing player at 11.8, which leaves
    // 0.2: the feet can get no higher than 10.2.
    world.set_block(5, 12, 5, STONE);  // 0.2 above the head
    frame();
    player.handle_key(Key::Space, true, 1.0);
    frame();  // rises 0.14
    player.handle_key(Key::Space, false, 1.1);
    frame();  // would rise 0.13 more: stopped at the ceiling
    EXPECT_NEAR(player.position().y, 10.2f, 1e-5f);
    // The next frame cannot rise at all, which ends the jump.
    frame();
    EXPECT_NEAR(player.position().y, 10.2f, 1e-5f);
    EXPECT_EQ(player.velocity().y, 0.0f);
    EXPECT_FALSE(player.on_ground());
    // The fall starts from rest: 0.2 blocks take sqrt(2 * 0.2 / 32) = 0.11 s.
    frames(6);
    // Still in the air after a drop of about 0.16 of the 0.2 blocks.
    EXPECT_FALSE(player.on_ground());
    EXPECT_LT(player.position().y, 10.2f);
    frames(2);
    EXPECT_TRUE(player.on_ground());
    EXPECT_EQ(player.position().y, 10.0f);
}

// --- The same motion at every frame rate -------------------------------------------------------

// Frame times from 240 fps down to 3 fps, in nanoseconds.
constexpr uint32_t FRAME_TIMES[] = {4'166'667,  6'944'444,   16'666'667, 33'333'333,
                                    76'923'077, 200'000'000, 333'333'333};

// Frames of `nanos` in about `seconds` (whole seconds: 3 frames of 333'333'333 ns).
int frames_in(uint32_t nanos, int seconds = 1) {
    // Rounds and does not truncate: 1e9 / 16'666'667 is just under 60, and cutting it off would
    // give 59 frames and a second that is too short.
    return static_cast<int>(std::lround(seconds * 1e9 / nanos));
}

std::string fps_name(uint32_t nanos) {
    return std::to_string(frames_in(nanos)) + " fps";
}

// The exact apex of a jump, v^2 / 2g, about 1.25 blocks.
constexpr float IDEAL_APEX = JUMP_SPEED * JUMP_SPEED / (2.0f * GRAVITY);

// Compares whole paths instead of peak heights, because at low frame rates the highest point lies
// between two frames and appears in no sample. A ceiling just below or just above the expected
// apex shows whether the head got there.
struct FrameRateFixture : PlayerFixture {
    // Feet height after each frame of one second of `nanos` frames, starting with a
    // jump (Space pressed and released before the first frame).
    std::vector<float> jump_path(uint32_t nanos) {
        // Space goes down and up before the first update, and the jump must still happen, since
        // the press is latched. The player has to be on the ground already, which
        // stand_under_ceiling() sees to with its closing frame.
        player.handle_key(Key::Space, true, 1.0);
        player.handle_key(Key::Space, false, 1.0);
        std::vector<float> path;
        for (int i = 0; i < frames_in(nanos); ++i) {
            frame(nanos);
            path.push_back(player.position().y);
        }
        return path;
    }

    // A fresh player standing at (5.5, 10, 5.5) under a ceiling 3 blocks above the
    // floor, with a box short enough to leave `headroom` above its head.
    void stand_under_ceiling(float headroom) {
        // The ceiling stays at y = 13 and the box height is varied instead, because blocks only
        // come in whole cells. A headroom of 1.25, for example, makes the box 1.75 high.
        fill(world, {3, 13, 3}, {8, 13, 8}, STONE);
        player = Player();
        player.place({5.5f, 10.0f, 5.5f});
        player.set_height(3.0f - headroom);
        frame();
    }
};

TEST_F(FrameRateFixture, TheJumpReachesTheSameHeightAtEveryFrameRate) {
    for (uint32_t nanos : FRAME_TIMES) {
        SCOPED_TRACE(fps_name(nanos));
        // Without a ceiling in reach the path is the free one; a ceiling the head
        // touches changes every frame after the touch.
        stand_under_ceiling(10.0f);
        // The reference path for this frame rate. Paths are only compared at the same frame time,
        // since other frame times sample the curve at other moments.
        const std::vector<float> free = jump_path(nanos);
        EXPECT_EQ(free.back(), 10.0f) << "landed within a second";

        // At 3 fps the first frame ends about 1.21 blocks up, already past the apex, which comes
        // at about 0.28 s. With a headroom of about 1.24 that end point fits under the ceiling, so
        // the path differs only if the update notices the touch inside the frame. Checking frame
        // ends alone would fail here.
        stand_under_ceiling(IDEAL_APEX * 0.99f);
        EXPECT_NE(jump_path(nanos), free) << "the apex lies more than 1 % below " << IDEAL_APEX;
        // One percent more headroom must leave the path exactly as it was. An update that
        // overshoots the apex would touch this ceiling.
        stand_under_ceiling(IDEAL_APEX * 1.01f);
        EXPECT_EQ(jump_path(nanos), free) << "the apex lies more than 1 % above " << IDEAL_APEX;
    }
}

TEST_F(FrameRateFixture, AFallTakesTheSameTimeAtEveryFrameRate) {
    // 16 blocks take one second (g t^2 / 2): 1 % less height lands before the
    // second is over, 1 % more does not.
    struct Drop {
        float height;
        bool landed;
    };
    // Fall time grows with the square root of the height, so the factors are squared: 15.68 blocks
    // take 0.99 s and 16.32 take 1.01 s. The first drop has to land within the second and the
    // second one must not.
    const Drop drops[] = {{16.0f * 0.99f * 0.99f, true}, {16.0f * 1.01f * 1.01f, false}};
    for (uint32_t nanos : FRAME_TIMES) {
        for (const Drop& d : drops) {
            SCOPED_TRACE(fps_name(nanos) + ", " + std::to_string(d.height) + " blocks");
            player = Player();
            player.place({5.5f, 10.0f + d.height, 5.5f});
            for (int i = 0; i < frames_in(nanos); ++i) frame(nanos);
            EXPECT_EQ(player.on_ground(), d.landed);
            if (!d.landed) {
                // After one second the feet have fallen 16 blocks, so they hang about 0.32 above
                // the floor.
                EXPECT_NEAR(player.position().y, 10.0f + d.height - 16.0f, 1e-3f);
            }
        }
    }
}

TEST_F(FrameRateFixture, WalkingCoversTheSameDistanceEverySecond) {
    for (uint32_t nanos : FRAME_TIMES) {
        SCOPED_TRACE(fps_name(nanos));
        player = Player();
        player.place({5.5f, 10.0f, 5.5f});
        frame();
        player.handle_key(Key::W, true, 1.0);
        for (int i = 0; i < frames_in(nanos); ++i) frame(nanos);
        // The one percent allows for frame times that do not add up to exactly one second; the
        // settling frame comes before the key, so it adds no distance.
        EXPECT_NEAR(player.position().x - 5.5f, WALK_SPEED, WALK_SPEED * 0.01f);
        EXPECT_EQ(player.position().y, 10.0f);
    }
}

TEST_F(FrameRateFixture, JumpingAgainstAWallClimbsOneBlockButNeverTwo) {
    for (uint32_t nanos : FRAME_TIMES) {
        for (int height : {1, 2}) {
            SCOPED_TRACE(fps_name(nanos) + ", a wall " + std::to_string(height) + " high");
            world = VoxelWorld(2, 2, 2);
            fill(world, {0, 9, 0}, {31, 9, 31}, STONE);
            // Height 1 fills y = 10 only, with its top at 11, and height 2 fills 10 and 11, with
            // its top at 12. A jump of about 1.25 blocks lifts the feet over the first but not the
            // second. The world is built anew for each case, so a higher wall does not stay
            // behind.
            fill(world, {7, 10, 0}, {7, 9 + height, 31}, STONE);
            player = Player();
            player.place({6.5f, 10.0f, 5.5f});
            frame();
            player.handle_key(Key::W, true, 1.0);
            player.handle_key(Key::Space, true, 1.0);
            for (int i = 0; i < frames_in(nanos, 2); ++i) frame(nanos);
            // A blocked player stops at 7 - 0.3 = 6.7, so a position beyond 7.0 means it got onto
            // or over the wall. This is expected for height 1 alone, at each frame rate.
            EXPECT_EQ(player.position().x > 7.0f, height == 1);
        }
    }
}

// --- Flight --------------------------------------------------------------------------------------

TEST_F(PlayerFixture, DoubleTapOfSpaceTogglesFlight) {
    struct Press {
        bool pressed;
        double at;
    };
    struct Case {
        std::string name;
        std::vector<Press> space;
        bool flying;
    };
    // The rows pin the rules of the double tap: 0.2 s apart counts and 0.5 s does not, presses
    // without a release between them are repeats and not taps, and a tap that completed a pair
    // does not start another. Three quick taps thus toggle once and leave flight on, and the
    // fourth completes a second pair and turns it off.
    const Case cases[] = {
        {"one tap", {{true, 0.0}, {false, 0.1}}, false},
        {"two taps 0.2 s apart", {{true, 0.0}, {false, 0.1}, {true, 0.2}, {false, 0.25}}, true},
        {"two taps 0.5 s apart", {{true, 0.0}, {false, 0.1}, {true, 0.5}, {false, 0.6}}, false},
        {"auto-repeat while held", {{true, 0.0}, {true, 0.05}, {true, 0.1}, {false, 0.2}}, false},
        {"three quick taps",
         {{true, 0.0}, {false, 0.05}, {true, 0.1}, {false, 0.15}, {true, 0.2}, {false, 0.25}},
         true},
        {"four quick taps",
         {{true, 0.0}, {false, 0.05}, {true, 0.1}, {false, 0.15}, {true, 0.2}, {false, 0.25}, {true, 0.3}},
         false},
        {"slow then quick", {{true, 0.0}, {false, 0.1}, {true, 1.0}, {false, 1.1}, {true, 1.2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player = Player();
        // No update is run: the toggle happens while the key events are handled and depends on
        // their times alone, not on the frame rate.
        for (const Press& p : c.space) player.handle_key(Key::Space, p.pressed, 10.0 + p.at);
        EXPECT_EQ(player.flying(), c.flying);
    }
}

TEST_F(PlayerFixture, CTogglesFastWhenReleased) {
    // Pressing leaves the mode as it is, and only the release flips it. The second round checks
    // the same for switching it off.
    player.handle_key(Key::C, true, 1.0);
    EXPECT_FALSE(player.fast());
    player.handle_key(Key::C, false, 1.1);
    EXPECT_TRUE(player.fast());
    player.handle_key(Key::C, true, 1.2);
    EXPECT_TRUE(player.fast());
    player.handle_key(Key::C, false, 1.3);
    EXPECT_FALSE(player.fast());
}

TEST_F(PlayerFixture, FlightMovesWithoutGravityOrCollision) {
    fill(world, {6, 10, 0}, {31, 20, 31}, STONE);  // solid rock ahead
    struct Case {
        std::string name;
        std::vector<Key> keys;
        bool fast;
        uint64_t seconds;
        uint32_t nanos;
        glm::vec3 moved;
    };
    // Flight covers 6 blocks per second, so half a second is 3 blocks, and fast triples that to 9.
    // Vertical motion is not scaled against horizontal: W and Space together give the full 9 on
    // both axes. The last row takes 1.5 s, 6 * 1.5 = 9 towards -z, and would show only 3 if the
    // whole second were dropped.
    const Case cases[] = {
        {"hovering", {}, false, 0, 500'000'000, {0, 0, 0}},
        {"forward through rock", {Key::W}, false, 0, 500'000'000, {3, 0, 0}},
        {"up", {Key::Space}, false, 0, 500'000'000, {0, 3, 0}},
        {"down through the floor", {Key::LeftShift}, false, 0, 500'000'000, {0, -3, 0}},
        {"up and down cancel", {Key::Space, Key::LeftShift}, false, 0, 500'000'000, {0, 0, 0}},
        {"fast", {Key::W, Key::Space}, true, 0, 500'000'000, {9, 9, 0}},
        {"whole seconds count", {Key::D}, false, 1, 500'000'000, {0, 0, -9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player = Player();
        player.place({5.5f, 10.0f, 5.5f});
        player.set_modes(true, c.fast);
        for (Key k : c.keys) player.handle_key(k, true, 1.0);
        frame(c.nanos, c.seconds);
        const glm::vec3 moved = player.position() - glm::vec3(5.5f, 10.0f, 5.5f);
        EXPECT_NEAR(moved.x, c.moved.x, 1e-4f);
        EXPECT_NEAR(moved.y, c.moved.y, 1e-4f);
        EXPECT_NEAR(moved.z, c.moved.z, 1e-4f);
        // The frame's displacement is kept as the velocity.
        EXPECT_NEAR(player.velocity().x, c.moved.x, 1e-4f);
        EXPECT_NEAR(player.velocity().y, c.moved.y, 1e-4f);
        EXPECT_NEAR(player.velocity().z, c.moved.z, 1e-4f);
    }
}

TEST_F(PlayerFixture, LeavingFlightFallsBackToTheGround) {
    frame();
    // The taps are 0.2 s apart, so they switch flight on. The press at 2.0 comes 0.8 s after the
    // last tap and is therefore a plain hold that rises, 30 * 0.1 * 6 = 18 blocks.
    tap(Key::Space, 1.0);
    tap(Key::Space, 1.2);
    ASSERT_TRUE(player.flying());
    player.handle_key(Key::Space, true, 2.0);
    for (int i = 0; i < 30; ++i) frame(100'000'000);  // rise 18 blocks
    player.handle_key(Key::Space, false, 2.1);
    EXPECT_GT(player.position().y, 20.0f);

    tap(Key::Space, 5.0);
    tap(Key::Space, 5.2);
    ASSERT_FALSE(player.flying());
    frame(100'000'000);
    // One step of 0.1 s gives 32 * 0.1 = 3.2 downwards. Leaving flight must discard the last
    // displacement, or it would be added to the fall. The 300 frames that follow are 5 s, ample
    // for a fall of about 18 blocks, which takes a little over one.
    EXPECT_NEAR(player.velocity().y, -3.2f, 1e-5f) << "the fall starts from rest";
    frames(300);
    EXPECT_EQ(player.position().y, 10.0f);
    EXPECT_TRUE(player.on_ground());
}

// --- Mouse look and the eye ---------------------------------------------------------------

TEST_F(PlayerFixture, MouseTurnsAtPointOneOneFiveDegreesPerCount) {
    struct Case {
        std::string name;
        float sensitivity;
        glm::vec2 counts;
        float yaw_degrees;
        float pitch_degrees;
        bool invert_y = false;
    };
    // Each count turns 0.115 degrees times the sensitivity, so 100 counts make 11.5. A turn to the
    // right lowers the yaw and looking down lowers the pitch. Inversion changes the sign of the
    // pitch alone. The last row gives 4000 * 0.115 = 460 degrees, which stays as it is and is not
    // brought back into one turn.
    const Case cases[] = {
        {"right turns right", 1.0f, {100, 0}, -11.5f, 0.0f},
        {"left turns left", 1.0f, {-100, 0}, 11.5f, 0.0f},
        {"down looks down", 1.0f, {0, 200}, 0.0f, -23.0f},
        {"up looks up", 1.0f, {0, -200}, 0.0f, 23.0f},
        {"sensitivity scales", 2.0f, {100, -100}, -23.0f, 23.0f},
        {"a tenth of the turn", 0.1f, {100, -100}, -1.15f, 1.15f},
        {"ten times the turn", 10.0f, {10, 10}, -11.5f, -11.5f},
        {"inverted: down looks up", 1.0f, {0, 200}, 0.0f, 23.0f, true},
        {"inverted: sideways unchanged", 2.0f, {100, -100}, -23.0f, -23.0f, true},
        {"yaw is not wrapped", 1.0f, {-4000, 0}, 460.0f, 0.0f},
    };
    const float to_rad = std::numbers::pi_v<float> / 180.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player = Player();
        player.set_look(c.sensitivity, c.invert_y);
        player.place({5.5f, 10.0f, 5.5f});
        camera.yaw = 0.0f;
        camera.pitch = 0.0f;
        player.set_look_delta(c.counts.x, c.counts.y);
        frame();
        EXPECT_NEAR(camera.yaw, c.yaw_degrees * to_rad, 1e-4f);
        EXPECT_NEAR(camera.pitch, c.pitch_degrees * to_rad, 1e-4f);
        // The update zeroes the delta once it is used. Otherwise the second frame, which gets no
        // new motion, would turn the view by the same angle again.
        EXPECT_EQ(player.controls().look_delta, glm::vec2(0.0f, 0.0f));
        frame();  // consumed: no further turn
        EXPECT_NEAR(camera.yaw, c.yaw_degrees * to_rad, 1e-4f);
    }
}

TEST_F(PlayerFixture, TurningRightAndDownMovesTheLookDirectionThatWay) {
    player.set_look_delta(50.0f, 50.0f);
    frame();
    const glm::vec3 d = look_direction(camera);
    EXPECT_LT(d.z, 0.0f) << "right of +x is -z";
    EXPECT_LT(d.y, 0.0f);
}

TEST_F(PlayerFixture, PitchIsClampedShortOfVertical) {
    // A million counts ask for 115000 degrees, so only the clamp decides the result. Moving the
    // mouse up, a negative count, ends at the positive limit. The limit stays about 0.0001 rad
    // short of a right angle.
    const float counts[] = {-1e6f, 1e6f};
    const float expected[] = {PITCH_LIMIT, -PITCH_LIMIT};
    for (int i = 0; i < 2; ++i) {
        camera.pitch = 0.0f;
        player.set_look_delta(0.0f, counts[i]);
        frame();
        EXPECT_EQ(camera.pitch, expected[i]);
        EXPECT_EQ(std::fabs(camera.pitch), 1.5706964f);
    }
}

TEST_F(PlayerFixture, EyeSitsAboveTheFeetAndSlightlyForward) {
    struct Case {
        float yaw, pitch;
        glm::vec3 offset;
    };
    // The eye is 1.62 above the feet plus 0.05 along the full look direction, pitch included.
    // Looking straight down, the 0.05 goes downwards, hence 1.62 - 0.05 = 1.57 and no forward
    // part.
    const Case cases[] = {
        {0.0f, 0.0f, {0.05f, 1.62f, 0.0f}},
        {1.5707964f, 0.0f, {0.0f, 1.62f, 0.05f}},
        {0.0f, -1.5706964f, {0.0f, 1.57f, 0.0f}},
    };
    for (const Case& c : cases) {
        camera.yaw = c.yaw;
        camera.pitch = c.pitch;
        frame();
        const glm::vec3 offset = camera.eye - player.position();
        EXPECT_NEAR(offset.x, c.offset.x, 1e-5f);
        EXPECT_NEAR(offset.y, c.offset.y, 1e-5f);
        EXPECT_NEAR(offset.z, c.offset.z, 1e-5f);
    }
}

// --- Block choice -----------------------------------------------------------------------------------

TEST_F(PlayerFixture, DigitsSelectTheHoldableBlocksFromTheFirstPlaceableId) {
    // The fixture Atlas holds ids 0 .. 5 with bedrock at 3: digits 1 and 2 reach
    // the flower and the glass, higher ones nothing.
    struct Case {
        Key key;
        bool pressed;
        int32_t expected;
    };
    const Case cases[] = {
        {Key::Digit1, true, FLOWER}, {Key::Digit2, true, GLASS},  {Key::Digit3, true, STONE},
        {Key::Digit9, true, STONE},  {Key::Digit1, false, STONE}, {Key::Digit3, false, STONE},
    };
    // The choice goes back to the stone before each row, so an unchanged result shows that the key
    // did nothing. The digit takes effect in the update and not in handle_key, which is why a
    // frame comes before the check.
    for (const Case& c : cases) {
        player.select_block(STONE);
        player.handle_key(c.key, c.pressed, 1.0);
        frame();
        EXPECT_EQ(player.selected_block(), c.expected)
            << "key " << static_cast<int>(c.key) << " pressed " << c.pressed;
        frame();
        EXPECT_EQ(player.selected_block(), c.expected) << "a digit acts once";
    }
}

TEST_F(PlayerFixture, ADigitAfterTheWheelDecidesAndTheWheelAfterItSteps) {
    player.select_block(STONE);
    player.handle_wheel(WheelLines{0.0f, -1.0f});  // one step up, not applied yet
    player.handle_key(Key::Digit2, true, 1.0);
    frame();
    EXPECT_EQ(player.selected_block(), GLASS);

    // Here the order is reversed: the digit sets 4 and the later wheel step is counted from there,
    // 4 + 1 = 5. Had the digit swallowed it, the flower would be chosen.
    player.handle_key(Key::Digit1, true, 2.0);
    player.handle_wheel(WheelLines{0.0f, -1.0f});
    frame();
    EXPECT_EQ(player.selected_block(), GLASS) << "the flower, then one step up";

    // Only one digit is kept between updates, and a later one overwrites it.
    player.handle_key(Key::Digit2, true, 3.0);
    player.handle_key(Key::Digit1, true, 3.1);
    frame();
    EXPECT_EQ(player.selected_block(), FLOWER) << "the last digit before the update";
}

// --- Break, place, pick ---------------------------------------------------------------------------------

// Eye at (5.55, 11.62, 5.5) looking along +x: the ray runs through the cells (x, 11, 5).
struct ActionFixture : PlayerFixture {
    // The glass stands right behind the stone, so an action that goes on too long or aims again
    // hits it and shows up. The writes are settled, so the changed blocks belong to the test, and
    // one frame puts the player on the ground and the camera's eye in place before a click comes.
    ActionFixture() {
        world.set_block(7, 11, 5, STONE);
        world.set_block(8, 11, 5, GLASS);
        settle(world);
        frame();
    }
};

TEST_F(ActionFixture, BreakRemovesTheTargetedBlock) {
    click(MouseButton::Left);
    frame();
    EXPECT_EQ(world.get_block(7, 11, 5), AIR);
    ASSERT_EQ(sound.played.size(), 1u);
    // The sound comes from the centre of the cell, half a block in from its corner on each axis.
    EXPECT_EQ(sound.played[0], glm::vec3(7.5f, 11.5f, 5.5f));
    EXPECT_TRUE(world.changed_blocks.contains({7, 11, 5}));
}

TEST_F(ActionFixture, HoldingAButtonActsOnce) {
    click(MouseButton::Left);
    frames(5);
    EXPECT_EQ(world.get_block(7, 11, 5), AIR);
    // If the press survived its first update, the second frame would break the glass, which is
    // next in line once the stone is gone.
    EXPECT_EQ(world.get_block(8, 11, 5), GLASS);
    EXPECT_EQ(sound.played.size(), 1u);
    EXPECT_FALSE(player.controls().break_pressed);
}

// --- Input between two updates, at every frame rate ------------------------------------------------

// One step of an input script: an input event, or an update of the script's frame time.
struct Step {
    // The kind tells which of the other fields counts: button for Press and Release, key for
    // KeyDown and KeyUp, amount for Notches, Pixels and Lift. Frame uses none. The small builders
    // below fill the unused ones with neutral values.
    enum Kind { Press, Release, KeyDown, KeyUp, Notches, Pixels, Lift, Frame } kind;
    MouseButton button = MouseButton::Other;
    Key key = Key::Other;
    float amount = 0;  // notches or pixels (positive is wheel up); blocks for Lift
};
Step press(MouseButton b) {
    return {Step::Press, b};
}
Step release(MouseButton b) {
    return {Step::Release, b};
}
Step key_down(Key k) {
    return {Step::KeyDown, MouseButton::Other, k};
}
Step key_up(Key k) {
    return {Step::KeyUp, MouseButton::Other, k};
}
Step notches(float n) {
    return {Step::Notches, MouseButton::Other, Key::Other, n};
}
Step pixels(float p) {
    return {Step::Pixels, MouseButton::Other, Key::Other, p};
}
Step lift(float blocks) {  // puts the player in the air, at rest
    return {Step::Lift, MouseButton::Other, Key::Other, blocks};
}
const Step FRAME{Step::Frame};

TEST_F(ActionFixture, InputBetweenTwoUpdatesActsOnceAtEveryFrameRate) {
    constexpr int32_t WHEEL_BLOCKS = 12;  // room for the wheel: plain blocks above the fixture's
    // Adds ids 6 to 11, so the highest block is 11 and three steps up from the starting choice of
    // 3 stay clear of the clamp.
    for (BlockId id = BLOCK_COUNT; id < WHEEL_BLOCKS; ++id)
        atlas.block_defs.push_back(def("plain" + std::to_string(id), id, true, false, false));
    struct Case {
        std::string name;
        std::vector<Step> script;
        int broken;  // of the stone and the glass in line
        bool placed;
        int32_t selected;
        int jumps;  // frames ending in the air after one on the ground
    };
    const MouseButton L = MouseButton::Left, M = MouseButton::Middle, R = MouseButton::Right;
    // The wheel rows start from block 3. Fractions are kept between updates: 250 pixels are 2.5
    // notches, which step to 5, and 50 more complete the remaining half, giving 6. The clamp drops
    // what goes beyond it: 20 notches up end at 11, and one down then gives 10 instead of working
    // off the excess first.
    const Case cases[] = {
        {"a click between two updates breaks once",
         {press(L), release(L), FRAME, FRAME, FRAME},
         1,
         false,
         3,
         0},
        {"held over three updates breaks once",
         {press(L), FRAME, FRAME, FRAME, release(L), FRAME},
         1,
         false,
         3,
         0},
        {"two clicks between two updates break once",
         {press(L), release(L), press(L), release(L), FRAME},
         1,
         false,
         3,
         0},
        {"a click before each update breaks each time",
         {press(L), release(L), FRAME, press(L), release(L), FRAME},
         2,
         false,
         3,
         0},
        {"a right click between two updates places", {press(R), release(R), FRAME}, 0, true, 3, 0},
        {"a middle click between two updates picks", {press(M), release(M), FRAME}, 0, false, STONE, 0},
        {"a Space tap between two updates jumps",
         {key_down(Key::Space), key_up(Key::Space), FRAME, FRAME, FRAME},
         0,
         false,
         3,
         1},
        {"a Space tap in the air is not kept for the landing",
         {lift(1.5f), key_down(Key::Space), key_up(Key::Space), FRAME, FRAME, FRAME, FRAME, FRAME, FRAME},
         0,
         false,
         3,
         0},
        {"three notches between two updates step three",
         {notches(-1), notches(-1), notches(-1), FRAME},
         0,
         false,
         6,
         0},
        {"notches over several updates add up",
         {notches(-1), FRAME, notches(-1), notches(-1), FRAME},
         0,
         false,
         6,
         0},
        {"quarter notches add up to one",
         {notches(-0.25f), FRAME, notches(-0.25f), FRAME, notches(-0.25f), FRAME, notches(-0.25f), FRAME},
         0,
         false,
         4,
         0},
        {"tenths of a notch add up to one",
         {notches(-0.1f), notches(-0.1f), notches(-0.1f), notches(-0.1f), notches(-0.1f), notches(-0.1f),
          notches(-0.1f), notches(-0.1f), notches(-0.1f), notches(-0.1f), FRAME},
         0,
         false,
         4,
         0},
        {"a notch each way cancels", {notches(-1), notches(1), FRAME}, 0, false, 3, 0},
        {"clamped at the last block", {notches(-20), FRAME}, 0, false, WHEEL_BLOCKS - 1, 0},
        // The fixture's bedrock sits at 3, where the player starts: the wheel
        // never comes back to it.
        {"clamped at the first holdable block", {notches(-2), FRAME, notches(5), FRAME}, 0, false, FLOWER, 0},
        {"the clamp keeps no excess",
         {notches(-20), FRAME, notches(1), FRAME},
         0,
         false,
         WHEEL_BLOCKS - 2,
         0},
        {"250 pixels are two and a half notches", {pixels(-250), FRAME, pixels(-50), FRAME}, 0, false, 6, 0},
    };
    // The same scripts run at 240, 60, 13 and 3 frames per second with the same expected results,
    // so an effect that depends on the length of a frame fails at one of them.
    for (uint32_t nanos : {4'166'667u, 16'666'667u, 76'923'077u, 333'333'333u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " at " + std::to_string(1e9 / nanos) + " fps");
            // Earlier scripts may have placed into cell 6 or broken 7 and 8, so the line of cells
            // is rebuilt before each run. The new Player drops leftover presses and wheel
            // fractions, and its first frame puts it on the ground, without which the Space tap
            // could not jump.
            world.set_block(6, 11, 5, AIR);
            world.set_block(7, 11, 5, STONE);
            world.set_block(8, 11, 5, GLASS);
            player = Player();
            player.place({5.5f, 10.0f, 5.5f});
            frame();
            int jumps = 0;
            double at = 1.0;
            for (const Step& step : c.script) {
                // Event times grow by a fixed 0.01 s per step, whatever the frame time. No script
                // presses Space twice, so none of them can start flight by a double tap.
                at += 0.01;
                switch (step.kind) {
                    case Step::Press:
                        player.handle_mouse_button(step.button, true);
                        break;
                    case Step::Release:
                        player.handle_mouse_button(step.button, false);
                        break;
                    case Step::KeyDown:
                        player.handle_key(step.key, true, at);
                        break;
                    case Step::KeyUp:
                        player.handle_key(step.key, false, at);
                        break;
                    case Step::Notches:
                        player.handle_wheel(WheelLines{0.0f, step.amount});
                        break;
                    case Step::Pixels:
                        player.handle_wheel(WheelPixels{0.0, step.amount});
                        break;
                    case Step::Lift:
                        player.place(player.position() + glm::vec3(0.0f, step.amount, 0.0f));
                        break;
                    case Step::Frame: {
                        // Counts a change from standing to airborne across one update. The lifted
                        // player must not count when it starts to fall, so the lift row relies on
                        // place() having cleared on_ground.
                        const bool was_on_ground = player.on_ground();
                        frame(nanos);
                        if (was_on_ground && !player.on_ground()) ++jumps;
                        break;
                    }
                }
            }
            const int broken = (world.get_block(7, 11, 5) == AIR) + (world.get_block(8, 11, 5) == AIR);
            EXPECT_EQ(broken, c.broken);
            // Cell 6 was emptied before the script, so a block there can only come from a
            // placement against the near face of the stone.
            EXPECT_EQ(world.get_block(6, 11, 5) != AIR, c.placed);
            EXPECT_EQ(player.selected_block(), c.selected);
            EXPECT_EQ(jumps, c.jumps);
            // Each script ends with an update, after which no press may be left over, whether or
            // not it found something to act on.
            EXPECT_FALSE(player.controls().break_pressed || player.controls().place_pressed ||
                         player.controls().pick_pressed);
        }
    }
}

TEST_F(ActionFixture, PlacePutsTheSelectedBlockAgainstTheHitFace) {
    player.select_block(FLOWER);
    click(MouseButton::Right);
    frame();
    // The ray enters the stone through its face at x = 7, so the new block goes into cell 6 on the
    // near side, and the stone stays.
    EXPECT_EQ(world.get_block(6, 11, 5), FLOWER);
    EXPECT_EQ(world.get_block(7, 11, 5), STONE);
    ASSERT_EQ(sound.played.size(), 1u);
    EXPECT_EQ(sound.played[0], glm::vec3(6.5f, 11.5f, 5.5f));
}

TEST_F(ActionFixture, BreakThenPlaceInOneFrame) {
    player.select_block(GLASS);
    click(MouseButton::Left);
    click(MouseButton::Right);
    frame();
    // Both actions use the target found before the break. Were the ray cast again afterwards, it
    // would pass the emptied cell 7, hit the glass at 8 and place into 7 instead of 6.
    EXPECT_EQ(world.get_block(7, 11, 5), AIR);
    EXPECT_EQ(world.get_block(6, 11, 5), GLASS);
    EXPECT_EQ(sound.played.size(), 2u);
}

TEST_F(ActionFixture, PlacingIntoThePlayersOwnBoxIsRefused) {
    // The view is almost straight down, so the ray hits the floor cell (5, 9, 5) and the placement
    // would go to (5, 10, 5), where the feet are. The refusal still uses up the press and plays no
    // sound.
    camera.pitch = -1.5f;  // at the floor under the feet: the face above is inside the box
    click(MouseButton::Right);
    frame();
    EXPECT_EQ(world.get_block(5, 10, 5), AIR);
    EXPECT_TRUE(sound.played.empty());
    EXPECT_FALSE(player.controls().place_pressed);
}

TEST_F(ActionFixture, PickAdoptsBreakableBlocksOnly) {
    struct Case {
        std::string name;
        BlockId target;
        int32_t selected;
    };
    const Case cases[] = {
        {"glass", GLASS, GLASS},
        {"flower", FLOWER, FLOWER},
        {"stone", STONE, STONE},
        {"bedrock is refused", BEDROCK, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same cell gets another block for each row, written straight into the world, so the
        // line of sight stays the same. The flower shows that a block one can walk through can
        // still be picked.
        world.set_block(7, 11, 5, c.target);
        player.select_block(3);
        click(MouseButton::Middle);
        frame();
        EXPECT_EQ(player.selected_block(), c.selected);
        EXPECT_EQ(world.get_block(7, 11, 5), c.target) << "picking leaves the block";
        EXPECT_FALSE(player.controls().pick_pressed);
    }
}

TEST_F(ActionFixture, PickAfterBreakInTheSameFrameSeesAir) {
    // The break empties the target cell before the pick reads it. The pick looks at that same cell
    // and does not search further; a new ray would reach the glass at 8 and change the choice to
    // 5.
    player.select_block(4);
    click(MouseButton::Left);
    click(MouseButton::Middle);
    frame();
    EXPECT_EQ(world.get_block(7, 11, 5), AIR);
    EXPECT_EQ(player.selected_block(), 4) << "air is unbreakable, so it is never picked";
}

// The world's judge treats a type the content lacks as one nothing may take or
// break: picking or breaking it leaves the hand and the world as they were.
TEST_F(ActionFixture, ABlockTheAtlasLacksCannotBePickedOrBroken) {
    world.set_block(7, 11, 5, UNKNOWN);
    player.select_block(GLASS);
    // Both presses are used in one update against the same cell. Neither may have an effect, and
    // the missing sound shows that no change was reported.
    click(MouseButton::Middle);
    click(MouseButton::Left);
    frame();
    EXPECT_EQ(player.selected_block(), GLASS);
    EXPECT_EQ(world.get_block(7, 11, 5), UNKNOWN);
    EXPECT_TRUE(sound.played.empty());
}

TEST_F(ActionFixture, ReachIsFiveBlocksFromTheEye) {
    struct Case {
        int32_t x;  // the eye is at x = 5.55
        bool broken;
    };
    // What counts is the distance to the near face: 10 - 5.55 = 4.45 is within five blocks, 11 -
    // 5.55 = 5.45 is not.
    const Case cases[] = {{10, true}, {11, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block at x = " << c.x);
        // The stone and the glass of the fixture stand in the way and would be hit first, so both
        // are removed.
        world.set_block(7, 11, 5, AIR);
        world.set_block(8, 11, 5, AIR);
        world.set_block(c.x, 11, 5, STONE);
        click(MouseButton::Left);
        frame();
        EXPECT_EQ(world.get_block(c.x, 11, 5), c.broken ? BlockId{AIR} : BlockId{STONE});
        EXPECT_FALSE(player.controls().break_pressed) << "hit or miss, the press is used up";
        world.set_block(c.x, 11, 5, AIR);
    }
}

TEST_F(ActionFixture, AMissUsesUpThePress) {
    // Turned round, the ray finds nothing and the click is spent. Turning back without a new click
    // must leave the stone alone; a press kept until it found a target would break it in the
    // second frame.
    camera.yaw = 3.1415927f;  // facing -x: nothing within reach
    click(MouseButton::Left);
    frame();
    camera.yaw = 0.0f;
    frame();
    EXPECT_EQ(world.get_block(7, 11, 5), STONE);
}

// --- Spawn -----------------------------------------------------------------------------------------------

TEST(PlayerSpawn, StandsOnTheFirstBlockBelowTheSpawnPoint) {
    struct Case {
        std::string name;
        std::vector<std::pair<int32_t, BlockId>> column;  // blocks at (128, y, 128)
        bool found;
        float y;
    };
    // The feet end on the top face of the block that was hit, one above its cell index: a block at
    // 20 gives 21. The top layer, 63, gives 64, which lies just above the highest cell and is
    // still allowed.
    const Case cases[] = {
        {"ground", {{20, STONE}}, true, 21.0f},
        {"highest of two", {{20, STONE}, {40, GLASS}}, true, 41.0f},
        {"top layer of the world", {{63, BEDROCK}}, true, 64.0f},
        {"bottom layer of the world", {{0, BEDROCK}}, true, 1.0f},
        {"a flower is hit too", {{30, FLOWER}}, true, 31.0f},
        {"empty column", {}, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nine chunks of 16 cover cells 0 to 143, and the column at 128 lies in the ninth; four
        // chunks make the world 64 high, the height the ray starts from.
        VoxelWorld world(9, 4, 9);
        // This neighbour is higher than most of the test blocks, so a ray that strayed by one cell
        // would report 51 or succeed in the empty column.
        world.set_block(127, 50, 128, STONE);  // beside the column: never hit
        for (const auto& [y, id] : c.column) world.set_block(128, y, 128, id);
        Player player(BLOCK_COUNT);
        const Status spawned = player.spawn(world);
        // Stops this test when the outcome differs from the row, because the checks after it read
        // either the position or the error, and the error exists only after a failed spawn.
        ASSERT_EQ(spawned.ok(), c.found);
        if (c.found) {
            EXPECT_EQ(player.position(), glm::vec3(128.5f, c.y, 128.5f));
        } else {
            EXPECT_EQ(spawned.error().message,
                      "no block to stand on below the spawn point (128.5, 64, 128.5)");
        }
    }
}

}  // namespace
}  // namespace vellmora::play_test
