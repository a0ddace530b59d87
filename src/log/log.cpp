#include "log/log.h"

#include <SDL2/SDL.h>
#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fatal.h"
#include "common/paths.h"

namespace vellmora {

void install_logger() {
    spdlog::drop("vellmora");  // installing again replaces it
    auto logger = spdlog::stderr_logger_mt("vellmora");
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::err);
    if (const char* levels = std::getenv(LOG_LEVEL_VARIABLE); levels != nullptr && *levels != '\0') {
        spdlog::cfg::helpers::load_levels(levels);
    }
}

Status log_to_file(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::path previous = file;
    previous += ".1";
    if (std::filesystem::exists(file, error)) {
        std::filesystem::rename(file, previous, error);
        if (error) return make_error("cannot keep the previous log: " + error.message());
    }
#ifdef _WIN32
    // Unbuffered, as stderr always is: a line is in the file before a crash.
    if (_wfreopen(file.c_str(), L"w", stderr) == nullptr) return make_error("cannot write the log file");
    std::setvbuf(stderr, nullptr, _IONBF, 0);
#else
    try {
        // spdlog reports a file it cannot open by throwing; nothing else here throws.
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path_to_utf8(file), true);
        spdlog::default_logger()->sinks().push_back(std::move(sink));
    } catch (const spdlog::spdlog_ex& e) {
        return make_error(std::string("cannot write the log file: ") + e.what());
    }
    // Records are few; each is in the file at once, before a fatal exit that
    // flushes nothing.
    spdlog::default_logger()->flush_on(spdlog::level::trace);
#endif
    return Ok{};
}

std::string fatal_box_text(std::string_view reason, const std::filesystem::path& log_file) {
    std::string text(reason);
    text += log_file.empty() ? "\n\nThe game keeps no log file this time."
                             : "\n\nThe game's log is in " + path_to_utf8(log_file);
    return text;
}

namespace {

#ifdef _WIN32
// Where the box says the log is: written once at start-up, before any fatal
// error, and read only by the handler, on whichever thread fails.
std::filesystem::path& fatal_log_file() {
    static std::filesystem::path file;
    return file;
}

// The line is in the log already (stderr is the log): the box shows it.
void show_fatal_box(std::string_view message) {
    const std::string text = fatal_box_text(message, fatal_log_file());
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, FATAL_BOX_TITLE, text.c_str(), nullptr);
}
#else
// The line went to stderr: the log file gets it too.
void log_fatal_line(std::string_view message) {
    for (const spdlog::sink_ptr& sink : spdlog::default_logger()->sinks()) {
        if (auto* file = dynamic_cast<spdlog::sinks::basic_file_sink_mt*>(sink.get())) {
            file->log(spdlog::details::log_msg("vellmora", spdlog::level::critical, message));
            file->flush();
        }
    }
}
#endif

}  // namespace

void report_fatal_errors(const std::filesystem::path& log_file) {
#ifdef _WIN32
    fatal_log_file() = log_file;
    set_fatal_handler(show_fatal_box);
#else
    if (!log_file.empty()) set_fatal_handler(log_fatal_line);
#endif
}

}  // namespace vellmora
