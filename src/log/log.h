// The game's log: spdlog records under the target "vellmora" (VELLMORA_LOG sets
// the level; only errors when it is unset), on stderr and, once the data folder
// is known, in its vellmora.log; and what a fatal error shows besides its line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vellmora {

// The environment variable with the log level ("info", "warn", ...).
inline constexpr const char* LOG_LEVEL_VARIABLE = "VELLMORA_LOG";

// Installs (or replaces) the "vellmora" logger on stderr as the default logger:
// first thing at start-up. Its level comes from VELLMORA_LOG ("info", "debug",
// ... or spdlog's "logger=level" list); unset or empty, only errors pass.
void install_logger();

// From now on the log also goes to `file`, made anew; the previous run's log is
// kept as `file` + ".1". On Windows, where a game started from Explorer has no
// stderr at all, stderr itself becomes the file, so every line the game prints
// (fatal errors and warnings included) lands there. On Linux stderr stays as it
// is and the file receives the logger's records. An error (the folder cannot be
// written) leaves the log where it was.
Status log_to_file(const std::filesystem::path& file);

// From now on a fatal error's line also reaches `log_file` (empty: the game
// keeps no log file), and on Windows, where nobody sees stderr, a message box
// shows its reason and the path of the log.
void report_fatal_errors(const std::filesystem::path& log_file);

// The text of that message box.
std::string fatal_box_text(std::string_view reason, const std::filesystem::path& log_file);

// The message box's title, which tests look for.
inline constexpr const char* FATAL_BOX_TITLE = "Vellmora stopped";

}  // namespace vellmora
