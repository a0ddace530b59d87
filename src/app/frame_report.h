// Timing reports of the running game at info level: the start-up split and
// the first frame, the medians of each frame's steps every few seconds, and
// the peak resident memory.
#pragma once

#include <time.h>

#include <array>
#include <chrono>
#include <cstddef>

#include "common/clock.h"
#include "engine/engine.h"

namespace vellmora {

// Peak resident set size in MB; negative where the system cannot tell.
double peak_rss_mb();
void log_peak_rss();

// Collects each frame's split and, every REPORT_PERIOD, logs the medians at
// info level. Storage is fixed, so a frame allocates nothing.
class FrameReport {
public:
    using Clock = std::chrono::steady_clock;
    explicit FrameReport(Clock::time_point start) : since_(start) {}

    // Drops the samples so far; the next period starts at `now`.
    void restart(Clock::time_point now);
    void add(const FrameSplit& split, Clock::time_point now);

private:
    static constexpr size_t CAPACITY = 4096;
    static constexpr Clock::duration REPORT_PERIOD = std::chrono::seconds(5);
    using Samples = std::array<double, CAPACITY>;

    // Reorders the first count_ samples.
    double median(Samples& samples) const;

    Samples update_{}, record_{}, work_{}, acquire_{}, present_{}, menu_{}, network_{};
    size_t count_ = 0;
    Clock::time_point since_;
};

// Logs the start-up split and the first frame's; returns the milliseconds from
// process start to the first frame presented.
double log_first_frame(const StartupTimings& timings, double startup_ms, const FrameSplit& split,
                       std::chrono::steady_clock::time_point process_start);

}  // namespace vellmora
