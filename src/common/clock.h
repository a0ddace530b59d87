// Time measured for the game's own reports: wall time since a moment, and the
// CPU time of the calling thread or of the whole process.
#pragma once

#include <time.h>

#include <chrono>

namespace vellmora {

inline double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// CPU time so far (user and system), in ms: of every thread of the process with
// CLOCK_PROCESS_CPUTIME_ID, of the calling one with CLOCK_THREAD_CPUTIME_ID
// (both also served on Windows by mingw's POSIX threads layer).
inline double cpu_time_ms(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline double thread_cpu_ms() {
    return cpu_time_ms(CLOCK_THREAD_CPUTIME_ID);
}

}  // namespace vellmora
