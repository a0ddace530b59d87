/*
 * Checks two start-up and timing helpers of the application: the logger, whose level comes from an
 * environment variable, and the split of a clock duration into seconds and nanoseconds. Both tests
 * walk a table of cases. The logger test changes the process environment, so a scoped guard puts
 * the old value back after each case.
 */
#include "app/app.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

namespace vellmora {
namespace {

// Sets (or unsets) the log variable for one test and restores it afterwards.
class LogVariable {
public:
    explicit LogVariable(const char* value) {
        // The old value is copied into a string, since the pointer from getenv may not survive the
        // setenv below.
        if (const char* old = std::getenv(LOG_LEVEL_VARIABLE)) saved_ = old;
        if (value != nullptr) {
            setenv(LOG_LEVEL_VARIABLE, value, 1);
        } else {
            unsetenv(LOG_LEVEL_VARIABLE);
        }
    }
    ~LogVariable() {
        if (saved_) {
            setenv(LOG_LEVEL_VARIABLE, saved_->c_str(), 1);
        } else {
            unsetenv(LOG_LEVEL_VARIABLE);
        }
    }

private:
    // Empty when the variable was unset; a variable set to an empty string is kept as such and
    // restored as such.
    std::optional<std::string> saved_;
};

TEST(Logger, LevelComesFromTheEnvironmentAndDefaultsToErrors) {
    struct Case {
        const char* value;  // nullptr = unset
        bool info, warn, error;
    };
    // A level lets through itself and what is more severe: "warn" drops info but passes warnings
    // and errors.
    const Case cases[] = {
        {nullptr, false, false, true}, {"", false, false, true},
        {"error", false, false, true}, {"warn", false, true, true},
        {"info", true, true, true},    {"debug", true, true, true},
        {"off", false, false, false},  {"vellmora=info", true, true, true},
    };
    for (const Case& c : cases) {
        // Must come before install_logger, which takes the level from the variable.
        LogVariable variable(c.value);
        install_logger();
        auto logger = spdlog::get("vellmora");
        ASSERT_NE(logger, nullptr);
        const char* name = c.value ? c.value : "(unset)";
        EXPECT_EQ(spdlog::default_logger(), logger) << name;
        EXPECT_EQ(logger->should_log(spdlog::level::info), c.info) << name;
        EXPECT_EQ(logger->should_log(spdlog::level::warn), c.warn) << name;
        EXPECT_EQ(logger->should_log(spdlog::level::err), c.error) << name;
    }
}

TEST(FrameTime, SplitsIntoWholeSecondsAndNanoseconds) {
    using namespace std::chrono;
    struct Case {
        steady_clock::duration duration;
        uint64_t seconds;
        uint32_t nanoseconds;
    };
    // 2500 ms becomes 2 s and 500'000'000 ns, and 30 hours become 30 * 3600 = 108'000 s.
    const Case cases[] = {
        {nanoseconds(0), 0, 0},
        {nanoseconds(16'666'667), 0, 16'666'667},
        {nanoseconds(999'999'999), 0, 999'999'999},
        {seconds(1), 1, 0},
        {milliseconds(2500), 2, 500'000'000},
        {hours(30), 108'000, 0},
        {nanoseconds(-5), 0, 0},  // a clock never runs backwards, but dt must not wrap
    };
    for (const Case& c : cases) {
        FrameTime t = split_duration(c.duration);
        EXPECT_EQ(t.seconds, c.seconds) << c.duration.count();
        EXPECT_EQ(t.nanoseconds, c.nanoseconds) << c.duration.count();
    }
}

}  // namespace
}  // namespace vellmora
