// The game's spine: the logger, start-up (the engine, then the first world), and
// the frame loop that turns window events into input, menu choices, updates and
// rendered frames. The engine lives for the whole process; each world played
// is a session on top of it (see engine/engine.h and session/session.h).
#pragma once

#include <chrono>
#include <cstdint>

#include "log/log.h"  // install_logger, which main calls first
#include "options/options.h"

namespace vellmora {

// Frame time as whole seconds and nanoseconds.
struct FrameTime {
    uint64_t seconds;
    uint32_t nanoseconds;
};
FrameTime split_duration(std::chrono::steady_clock::duration d);

// The whole program after the logger: window, start-up, frame loop (or the
// timedemo's flight and its report on stdout). Returns the exit status (0 when
// the window is closed, Quit is chosen or the timedemo is done); start-up
// failures are fatal. `process_start` is taken first thing in main, for the
// timing report.
int run(std::chrono::steady_clock::time_point process_start, const Options& options);

}  // namespace vellmora
