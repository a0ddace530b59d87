/*
 * Collects the CPU time of each frame's steps and logs their medians, the start-up split and the
 * process's peak memory through spdlog. Each added frame fills one slot in a set of parallel fixed
 * arrays that share a single count. When the period has passed or the arrays are full, the medians
 * are logged and the count goes back to zero. Peak memory is read afresh for each report.
 */
#include "app/frame_report.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#endif

namespace vellmora {

// The kernel's VmHWM line on Linux (read into a fixed buffer: called during the
// frame loop), the peak working set on Windows.
double peak_rss_mb() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
#else
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    // Stays -1 when no line matches, the same answer as when the file cannot be opened.
    double mb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            // strtoull skips the padding after the label and stops at the unit: "VmHWM:   204800
            // kB" gives 204800, so 200.0 MB.
            mb = static_cast<double>(std::strtoull(line + 6, nullptr, 10)) / 1024.0;  // given in kB
            break;
        }
    }
    std::fclose(status);
    return mb;
#endif
}

void log_peak_rss() {
    spdlog::info("Peak RSS {:.1f} MB", peak_rss_mb());
}

void FrameReport::restart(Clock::time_point now) {
    count_ = 0;
    since_ = now;
}

void FrameReport::add(const FrameSplit& split, Clock::time_point now) {
    if (!spdlog::should_log(spdlog::level::info)) return;
    update_[count_] = split.update;
    record_[count_] = split.record;
    // Kept as its own series because the median of a sum is in general not the sum of the medians.
    work_[count_] = split.update + split.record;
    acquire_[count_] = split.acquire;
    present_[count_] = split.present;
    menu_[count_] = split.menu;
    network_[count_] = split.network_cpu;
    ++count_;
    // A full array ends the period early, which keeps the next index in bounds; this happens above
    // about 819 frames a second (4096 / 5 s).
    if (count_ < CAPACITY && now - since_ < REPORT_PERIOD) return;
    spdlog::info(
        "frame cpu: update {:.3f} ms, record {:.3f} ms, update+record {:.3f} ms, submit+present {:.3f} ms, "
        "acquire {:.3f} ms, menu and settings {:.4f} ms{} (median over {} frames in {:.1f} s); peak RSS "
        "{:.1f} "
        "MB",
        median(update_), median(record_), median(work_), median(present_), median(acquire_), median(menu_),
        split.network_cpu > 0 ? fmt::format(", network cpu {:.4f} ms", median(network_)) : std::string(),
        count_, std::chrono::duration<double>(now - since_).count(), peak_rss_mb());
    // The medians have left the arrays reordered, so slots no longer match by frame; the samples
    // are dropped here.
    restart(now);
}

// Needs at least one sample. An even count gives the upper middle value: with 4 samples, index 2,
// the third smallest.
double FrameReport::median(Samples& samples) const {
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(count_ / 2);
    std::nth_element(samples.begin(), middle, samples.begin() + static_cast<std::ptrdiff_t>(count_));
    return *middle;
}

double log_first_frame(const StartupTimings& timings, double startup_ms, const FrameSplit& split,
                       std::chrono::steady_clock::time_point process_start) {
    spdlog::info(
        "Start-up (ms): window {:.1f}, atlas {:.1f}, context {:.1f}, passes {:.1f}, warm-up {:.1f}, gui "
        "{:.1f}, audio "
        "{:.1f}, "
        "alongside them generation {:.1f} and meshing {:.1f} (then waited {:.1f}), player {:.1f}, world file "
        "{:.1f}, total {:.1f}; first update {:.1f}, first render {:.1f} (acquire {:.1f}, record {:.1f}, "
        "submit+present {:.1f})",
        timings.window, timings.atlas, timings.context, timings.passes, timings.warm_up, timings.gui,
        timings.audio, timings.generation, timings.meshing, timings.generation_wait, timings.player,
        timings.world_file, startup_ms, split.update, split.acquire + split.record + split.present,
        split.acquire, split.record, split.present);
    // The clock is read here, so the figure is right only if the call directly follows the first
    // present.
    const double first_frame_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - process_start).count();
    spdlog::info("First frame presented {:.1f} ms after process start", first_frame_ms);
    return first_frame_ms;
}

}  // namespace vellmora
