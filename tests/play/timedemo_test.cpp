#include "timedemo/timedemo.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/player.h"

namespace vellmora {
namespace {

constexpr glm::vec3 SPAWN_EYE = {128.5f, 40.62f, 128.5f};

TEST(TimedemoPath, StartsAtTheSpawnEyeAndIsTheSameEveryRun) {
    const CameraPose first = timedemo_pose(0, TIMEDEMO_FRAMES, SPAWN_EYE);
    EXPECT_EQ(first.eye, SPAWN_EYE);
    EXPECT_EQ(first.yaw, 0.0f);
    EXPECT_EQ(first.pitch, 0.0f);
    for (uint32_t frame : {0u, 17u, 150u, TIMEDEMO_FRAMES - 1}) {
        const CameraPose a = timedemo_pose(frame, TIMEDEMO_FRAMES, SPAWN_EYE);
        const CameraPose b = timedemo_pose(frame, TIMEDEMO_FRAMES, SPAWN_EYE);
        EXPECT_EQ(a.eye, b.eye) << frame;
        EXPECT_EQ(a.yaw, b.yaw) << frame;
        EXPECT_EQ(a.pitch, b.pitch) << frame;
    }
    // Past the end the flight holds its last pose.
    const CameraPose last = timedemo_pose(TIMEDEMO_FRAMES - 1, TIMEDEMO_FRAMES, SPAWN_EYE);
    const CameraPose beyond = timedemo_pose(TIMEDEMO_FRAMES + 10, TIMEDEMO_FRAMES, SPAWN_EYE);
    EXPECT_EQ(last.eye, beyond.eye);
    EXPECT_EQ(last.yaw, beyond.yaw);
    // A one-frame flight is just the start.
    EXPECT_EQ(timedemo_pose(0, 1, SPAWN_EYE).eye, SPAWN_EYE);
}

// Frame to frame the camera moves and turns a little: no jump cuts, so each
// frame's picture follows from the last as in play. It stays over the world
// (256 x 256 blocks) and its pitch within what the player allows.
TEST(TimedemoPath, MovesSmoothlyAndStaysOverTheWorld) {
    for (const uint32_t frames : {TIMEDEMO_FRAMES, 1000u}) {
        const float scale = static_cast<float>(TIMEDEMO_FRAMES) / static_cast<float>(frames);
        CameraPose previous = timedemo_pose(0, frames, SPAWN_EYE);
        for (uint32_t f = 1; f < frames; ++f) {
            const CameraPose p = timedemo_pose(f, frames, SPAWN_EYE);
            EXPECT_LE(glm::length(p.eye - previous.eye), 8.0f * scale) << "frame " << f << " of " << frames;
            EXPECT_LE(std::abs(p.yaw - previous.yaw), 0.2f * scale) << "frame " << f << " of " << frames;
            EXPECT_LE(std::abs(p.pitch - previous.pitch), 0.25f * scale) << "frame " << f << " of " << frames;
            EXPECT_LE(std::abs(p.pitch), PITCH_LIMIT) << "frame " << f;
            EXPECT_TRUE(p.eye.x >= 0 && p.eye.x <= 256 && p.eye.z >= 0 && p.eye.z <= 256) << "frame " << f;
            previous = p;
        }
    }
}

// The views the renderer finds hardest or easiest all come up: a full turn at
// ground level, straight down, straight up, the whole world from a corner, and
// an edge of the world with nothing but sky ahead.
TEST(TimedemoPath, VisitsTheTellingViews) {
    struct Seen {
        bool down = false, up = false, edge_looking_out = false, high_over_corner = false;
        float ground_turn = 0;  // yaw covered while at the spawn eye
    } seen;
    CameraPose previous = timedemo_pose(0, TIMEDEMO_FRAMES, SPAWN_EYE);
    for (uint32_t f = 0; f < TIMEDEMO_FRAMES; ++f) {
        const CameraPose p = timedemo_pose(f, TIMEDEMO_FRAMES, SPAWN_EYE);
        const glm::vec3 d = look_direction(p.yaw, p.pitch);
        seen.down |= d.y < -0.999f;
        seen.up |= d.y > 0.999f;
        seen.edge_looking_out |= p.eye.x > 248 && d.x > 0.9f;
        seen.high_over_corner |= p.eye.x < 16 && p.eye.z < 16 && p.eye.y > 64 && d.x > 0.5f && d.z > 0.5f;
        if (p.eye == SPAWN_EYE && previous.eye == SPAWN_EYE)
            seen.ground_turn += std::abs(p.yaw - previous.yaw);
        previous = p;
    }
    EXPECT_TRUE(seen.down);
    EXPECT_TRUE(seen.up);
    EXPECT_TRUE(seen.edge_looking_out);
    EXPECT_TRUE(seen.high_over_corner);
    EXPECT_GE(seen.ground_turn, 6.28f);
}

TEST(TimedemoPath, ApplyPoseLeavesTheLensAlone) {
    Camera camera(853, 480, 0.785f, 0.1f, 100.0f);
    apply_pose(camera, {{1, 2, 3}, 0.5f, -0.25f});
    EXPECT_EQ(camera.eye, glm::vec3(1, 2, 3));
    EXPECT_EQ(camera.yaw, 0.5f);
    EXPECT_EQ(camera.pitch, -0.25f);
    EXPECT_EQ(camera.aspect, 853.0f / 480.0f);
    EXPECT_EQ(camera.fovy, 0.785f);
}

TEST(TimedemoStats, NearestRankPercentiles) {
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i) hundred.push_back(i);  // handed in unsorted
    struct Case {
        const char* name;
        std::vector<double> samples;
        double median, p95, p99;
    };
    const std::vector<Case> cases = {
        {"none", {}, 0, 0, 0},
        {"one", {7.5}, 7.5, 7.5, 7.5},
        {"two", {9, 3}, 3, 9, 9},
        {"1..100", hundred, 50, 95, 99},
        {"one slow frame in twenty", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 80}, 5, 5, 80},
    };
    for (Case c : cases) {
        const Percentiles p = percentiles(c.samples);
        EXPECT_EQ(p.median, c.median) << c.name;
        EXPECT_EQ(p.p95, c.p95) << c.name;
        EXPECT_EQ(p.p99, c.p99) << c.name;
    }
}

TEST(TimedemoStats, ReportIsOneLineWithEveryFigure) {
    const TimedemoReport report{.frames = 300,
                                .width = 853,
                                .height = 480,
                                .seed = 18446744073709551615ull,
                                .frame_ms = {48.214, 80.1, 95.333},
                                .cpu_median_ms = 1.1024,
                                .first_frame_ms = 1234.4,
                                .peak_rss_mb = 256.34};
    EXPECT_EQ(format_report(report),
              "timedemo: 300 frames 853x480 seed 18446744073709551615: frame median 48.21 ms, p95 80.10 ms, "
              "p99 95.33 ms; cpu update+record median 1.102 ms; first frame 1234 ms; peak RSS 256.3 MB");
}

}  // namespace
}  // namespace vellmora
