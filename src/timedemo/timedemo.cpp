#include "timedemo/timedemo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace vellmora {

namespace {

constexpr float PI = 3.14159265f;
constexpr float TURN = 2.0f * PI;
// Just short of vertical: the camera's basis degenerates at exactly +-pi/2.
constexpr float STEEP = 1.57f;

// A point of the flight: at fraction `at` of the frames the camera is at `eye`
// (added to the spawn eye when `from_spawn`), looking along yaw and pitch. Yaw is
// not wrapped, so turns between keys go the way the numbers say.
struct Key {
    float at;
    bool from_spawn;
    glm::vec3 eye;
    float yaw, pitch;
};

// The world is 256 x 64 x 256 blocks: 68 and 90 are above its highest block.
constexpr std::array<Key, 12> FLIGHT = {{
    {0.00f, true, {0, 0, 0}, 0.0f, 0.0f},                      // standing at the spawn
    {0.22f, true, {0, 0, 0}, TURN, 0.0f},                      // a full turn on the spot
    {0.26f, true, {0, 0, 0}, TURN, -STEEP},                    // straight down
    {0.28f, true, {0, 0, 0}, TURN, -STEEP},                    // held a moment
    {0.34f, true, {0, 0, 0}, TURN, STEEP},                     // straight up
    {0.36f, true, {0, 0, 0}, TURN, STEEP},                     // held a moment
    {0.44f, false, {128, 90, 128}, TURN + 1.25f * PI, -0.6f},  // rise over the middle
    {0.52f, false, {12, 90, 12}, TURN + 1.25f * PI, -0.6f},    // to a corner, looking out
    {0.62f, false, {12, 90, 12}, TURN + 0.25f * PI, -0.5f},    // turn to face the whole world
    {0.80f, false, {244, 68, 244}, TURN + 0.25f * PI, -0.2f},  // across it, low
    {0.90f, false, {250, 68, 128}, TURN, -0.1f},               // the east edge, looking out
    {1.00f, false, {250, 68, 128}, TURN + PI, -0.3f},          // and back in
}};

CameraPose pose_of(const Key& key, glm::vec3 spawn_eye) {
    return {key.from_spawn ? spawn_eye + key.eye : key.eye, key.yaw, key.pitch};
}

}  // namespace

CameraPose timedemo_pose(uint32_t frame, uint32_t frames, glm::vec3 spawn_eye) {
    const float t =
        frames > 1 ? std::min(1.0f, static_cast<float>(frame) / static_cast<float>(frames - 1)) : 0;
    size_t next = 1;
    while (next + 1 < FLIGHT.size() && FLIGHT[next].at < t) ++next;
    const CameraPose a = pose_of(FLIGHT[next - 1], spawn_eye), b = pose_of(FLIGHT[next], spawn_eye);
    const float s =
        std::clamp((t - FLIGHT[next - 1].at) / (FLIGHT[next].at - FLIGHT[next - 1].at), 0.0f, 1.0f);
    return {a.eye + (b.eye - a.eye) * s, a.yaw + (b.yaw - a.yaw) * s, a.pitch + (b.pitch - a.pitch) * s};
}

void apply_pose(Camera& camera, const CameraPose& pose) {
    camera.eye = pose.eye;
    camera.yaw = pose.yaw;
    camera.pitch = pose.pitch;
}

Percentiles percentiles(std::span<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double p) {
        const auto r = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
        return samples[std::clamp<size_t>(r, 1, samples.size()) - 1];
    };
    return {rank(50), rank(95), rank(99)};
}

std::string format_report(const TimedemoReport& r) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "timedemo: %u frames %ux%u seed %llu: frame median %.2f ms, p95 %.2f ms, p99 %.2f ms; "
                  "cpu update+record median %.3f ms; first frame %.0f ms; peak RSS %.1f MB",
                  r.frames, r.width, r.height, static_cast<unsigned long long>(r.seed), r.frame_ms.median,
                  r.frame_ms.p95, r.frame_ms.p99, r.cpu_median_ms, r.first_frame_ms, r.peak_rss_mb);
    return line;
}

}  // namespace vellmora
