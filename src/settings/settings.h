// The player's settings: read from and written to "settings.json" in the data
// folder. Every value takes effect at once; the frame loop applies them. A
// damaged file never stops the game: it gives the defaults, one warning, and
// the bad file is kept beside as "settings.json.bad" for the player to look at.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vellmora {

inline constexpr const char* SETTINGS_FILE = "settings.json";

// Ranges a value is clamped to when read.
inline constexpr float MIN_MOUSE_SENSITIVITY = 0.1f, MAX_MOUSE_SENSITIVITY = 10.0f;
inline constexpr float MIN_FIELD_OF_VIEW = 40.0f, MAX_FIELD_OF_VIEW = 110.0f;  // degrees, vertical
inline constexpr int MIN_VOLUME = 0, MAX_VOLUME = 100;                         // percent
// How many servers the join screen remembers.
inline constexpr size_t RECENT_SERVERS = 5;

struct Settings {
    float mouse_sensitivity = 1.0f;  // times the game's own turn per mouse count
    bool invert_mouse_y = false;     // moving the mouse forward looks down
    float field_of_view = 45.0f;     // vertical, degrees
    int volume = 100;                // block sounds, percent
    bool fullscreen = false;
    bool vsync = true;
    bool show_debug_overlay = false;          // the F3 overlay, shown from the start
    std::vector<std::string> recent_servers;  // newest first, "host:port"
    std::string player_name;                  // the name last used on a server
    // Keys this game does not know (a newer game's, a player's notes), with
    // their JSON text: written back unchanged when the file is rewritten.
    std::vector<std::pair<std::string, std::string>> other_keys;

    bool operator==(const Settings&) const = default;
};

// The values that change what the player sees or hears, compared apart from
// the keys the game does not know.
inline bool same_values(const Settings& a, const Settings& b) {
    Settings a_known = a, b_known = b;
    a_known.other_keys.clear();
    b_known.other_keys.clear();
    return a_known == b_known;
}

// Clamps every value into its range; each change is described in `warnings`.
void clamp_settings(Settings& settings, std::vector<std::string>& warnings);

struct LoadedSettings {
    Settings settings;
    // One line per problem: a damaged file (then the defaults are used), a value
    // of the wrong type (its default), a value out of range (clamped).
    std::vector<std::string> warnings;
};

// Reads `file`. A missing file gives the defaults and no warning. A file that
// cannot be read or is not a JSON object gives the defaults, one warning, and
// is renamed to `file` + ".bad" (replacing an older one).
LoadedSettings load_settings(const std::filesystem::path& file);

// The file's text: an object with one key per line, the unknown keys last.
std::string settings_json(const Settings& settings);

// Writes `file` atomically: a temporary file beside it, flushed to the disk,
// then renamed over it, so a crash leaves the old file or the new, never half.
Status save_settings(const std::filesystem::path& file, const Settings& settings);

}  // namespace vellmora
