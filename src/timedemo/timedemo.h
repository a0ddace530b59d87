// The timedemo: a fixed camera flight over a world from a fixed seed, timed frame
// by frame and summed up in one line. Everything here is plain computation; the
// frame loop (app.cpp) flies the path and collects the samples.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <glm/vec3.hpp>

#include "camera/camera.h"

namespace vellmora {

// The world the timedemo flies over when no --seed is given.
inline constexpr uint64_t TIMEDEMO_SEED = 1;
// Frames flown after the first one (which meshes the whole world and is timed apart).
inline constexpr uint32_t TIMEDEMO_FRAMES = 300;

// Where the camera is and where it looks.
struct CameraPose {
    glm::vec3 eye;
    float yaw;
    float pitch;
};

// The pose at `frame` of a flight of `frames` frames (frame 0 .. frames - 1; later
// frames hold the last pose). The flight starts at `spawn_eye` (the player's eye
// at spawn): a full turn on the spot, straight down, straight up; then it rises
// over the world, crosses it diagonally just above the highest terrain, looks out
// over the edge and turns back in. It depends on the frame count, never on time,
// so every run draws the same pictures.
CameraPose timedemo_pose(uint32_t frame, uint32_t frames, glm::vec3 spawn_eye);

// Puts the camera at `pose` (the lens stays as it is).
void apply_pose(Camera& camera, const CameraPose& pose);

// Nearest-rank percentiles of frame times: the smallest sample with at least
// p % of the samples at or below it.
struct Percentiles {
    double median = 0, p95 = 0, p99 = 0;
};
// Sorts `samples` in place; zeros for no samples.
Percentiles percentiles(std::span<double> samples);

// What the timedemo prints when it is done.
struct TimedemoReport {
    uint32_t frames = 0;
    uint32_t width = 0, height = 0;  // surface size while flying
    uint64_t seed = 0;
    Percentiles frame_ms;       // whole frame: update, record, submit and present
    double cpu_median_ms = 0;   // median of update + record
    double first_frame_ms = 0;  // process start to the first frame presented
    double peak_rss_mb = 0;     // negative where the system does not say
};

// The one line, without a newline:
// "timedemo: 300 frames 853x480 seed 1: frame median 48.21 ms, p95 80.10 ms, p99 95.33 ms;
//  cpu update+record median 1.102 ms; first frame 1234 ms; peak RSS 256.3 MB"
std::string format_report(const TimedemoReport& report);

}  // namespace vellmora
