/*
 * Turns the settings into a JSON object on disk and back. Loading parses the file, copies each
 * recognised value whose type fits, then clamps the numbers; whatever goes wrong becomes a
 * warning, and the caller still gets usable settings. Unrecognised keys travel along as raw JSON
 * text and are written out again on saving. Saving writes a temporary file beside the real one,
 * flushes it to the disk and renames it over the old file, so an interrupted save leaves the
 * previous settings in place.
 */
#include "settings/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "common/paths.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vellmora {

namespace {

using Json = nlohmann::json;

// The one table of keys: its name, how it is read and written.
struct BoolKey {
    const char* name;
    bool Settings::*field;
};
// A row here makes a key known and read, but settings_json() names its keys itself, so a new
// setting needs a line there too.
constexpr BoolKey BOOL_KEYS[] = {
    {"invert_mouse_y", &Settings::invert_mouse_y},
    {"fullscreen", &Settings::fullscreen},
    {"vsync", &Settings::vsync},
    {"show_debug_overlay", &Settings::show_debug_overlay},
};
// The limits are applied by clamp_settings(), not while reading.
struct NumberKey {
    const char* name;
    float Settings::*field;
    float min, max;
};
constexpr NumberKey NUMBER_KEYS[] = {
    {"mouse_sensitivity", &Settings::mouse_sensitivity, MIN_MOUSE_SENSITIVITY, MAX_MOUSE_SENSITIVITY},
    {"field_of_view", &Settings::field_of_view, MIN_FIELD_OF_VIEW, MAX_FIELD_OF_VIEW},
};
constexpr const char* VOLUME_KEY = "volume";
constexpr const char* RECENT_SERVERS_KEY = "recent_servers";
constexpr const char* PLAYER_NAME_KEY = "player_name";

// Must cover every key settings_json() writes. One left out would land in other_keys, and at the
// next save its old text would overwrite the current value.
bool is_known_key(const std::string& key) {
    for (const BoolKey& k : BOOL_KEYS)
        if (key == k.name) return true;
    for (const NumberKey& k : NUMBER_KEYS)
        if (key == k.name) return true;
    return key == VOLUME_KEY || key == RECENT_SERVERS_KEY || key == PLAYER_NAME_KEY;
}

std::string wrong_type(const std::string& key, const char* wanted) {
    return "settings: \"" + key + "\" should be " + wanted + "; the default is used";
}

// Shortest text that reads back as the same float, for the warnings.
std::string number_text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// A value of the wrong type costs only its own key: the field keeps what it held, a warning is
// added and the other keys are still read. Ranges are not checked here.
void read_object(const Json& object, Settings& settings, std::vector<std::string>& warnings) {
    for (const auto& [key, value] : object.items()) {
        if (!is_known_key(key)) {
            // Kept as JSON text, so that a key this build does not know survives a load and save.
            settings.other_keys.emplace_back(key, value.dump());
            continue;
        }
        for (const BoolKey& k : BOOL_KEYS) {
            if (key != k.name) continue;
            if (value.is_boolean()) {
                settings.*k.field = value.get<bool>();
            } else {
                warnings.push_back(wrong_type(key, "true or false"));
            }
        }
        for (const NumberKey& k : NUMBER_KEYS) {
            if (key != k.name) continue;
            if (value.is_number() && std::isfinite(value.get<double>())) {
                settings.*k.field = static_cast<float>(value.get<double>());
            } else {
                warnings.push_back(wrong_type(key, "a number"));
            }
        }
        if (key == VOLUME_KEY) {
            // A whole percentage; a fraction is rounded, a huge value clamped below.
            if (value.is_number() && std::isfinite(value.get<double>())) {
                // Limited before the conversion, so the rounded value fits an int: 49.6 gives 50,
                // while 1e12 gives 1000000, which clamp_settings() then brings into range with a
                // warning.
                const double percent = std::clamp(value.get<double>(), -1e6, 1e6);
                settings.volume = static_cast<int>(std::lround(percent));
            } else {
                warnings.push_back(wrong_type(key, "a number from 0 to 100"));
            }
        }
        if (key == PLAYER_NAME_KEY) {
            if (value.is_string()) {
                settings.player_name = value.get<std::string>();
            } else {
                warnings.push_back(wrong_type(key, "a name"));
            }
        }
        if (key == RECENT_SERVERS_KEY) {
            // One entry that is not text rejects the whole list. An empty array passes and leaves
            // the list empty.
            bool all_text = value.is_array();
            if (all_text) {
                for (const Json& entry : value) all_text = all_text && entry.is_string();
            }
            if (!all_text) {
                warnings.push_back(wrong_type(key, "a list of addresses"));
                continue;
            }
            settings.recent_servers.clear();
            for (const Json& entry : value) {
                // The first RECENT_SERVERS entries are kept; the rest are dropped without a
                // warning.
                if (settings.recent_servers.size() == RECENT_SERVERS) break;
                settings.recent_servers.push_back(entry.get<std::string>());
            }
        }
    }
}

Result<std::string> read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return make_error("cannot be read");
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return make_error("cannot be read");
    return text;
}

// Flushes the file's data to the disk, so the rename that follows never
// publishes a file whose bytes are still only in the cache.
bool sync_file(std::FILE* file) {
    // The C library's buffer goes to the system first; syncing the descriptor alone would miss
    // bytes still held in it.
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

std::FILE* open_for_writing(const std::filesystem::path& file) {
#ifdef _WIN32
    return _wfopen(file.c_str(), L"wb");
#else
    return std::fopen(file.c_str(), "wb");
#endif
}

// Replaces `to` with `from` in one step.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    // Without the replace flag the move fails as soon as a settings file exists.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

void clamp_settings(Settings& settings, std::vector<std::string>& warnings) {
    for (const NumberKey& k : NUMBER_KEYS) {
        float& value = settings.*k.field;
        const float clamped = std::clamp(value, k.min, k.max);
        if (clamped != value) {
            // Built before the assignment below, since `value` refers to the setting itself and
            // the text must show the number found.
            warnings.push_back("settings: \"" + std::string(k.name) + "\" " + number_text(value) +
                               " is out of range (" + number_text(k.min) + " to " + number_text(k.max) +
                               "); " + number_text(clamped) + " is used");
            value = clamped;
        }
    }
    const int volume = std::clamp(settings.volume, MIN_VOLUME, MAX_VOLUME);
    if (volume != settings.volume) {
        warnings.push_back("settings: \"volume\" " + std::to_string(settings.volume) +
                           " is out of range (0 to 100); " + std::to_string(volume) + " is used");
        settings.volume = volume;
    }
}

LoadedSettings load_settings(const std::filesystem::path& file) {
    LoadedSettings loaded;
    std::error_code error;
    // No file is the ordinary first start: defaults, no warning. If the check itself fails,
    // reading goes on and reports the problem.
    if (!std::filesystem::exists(file, error) && !error) return loaded;

    Result<std::string> text = read_text(file);
    Json object;
    // With exceptions off, malformed text comes back as a discarded value, tested next together
    // with valid JSON that is no object, such as a list.
    if (text) object = Json::parse(text.value(), nullptr, false);
    if (text && !object.is_discarded() && object.is_object()) {
        read_object(object, loaded.settings, loaded.warnings);
        clamp_settings(loaded.settings, loaded.warnings);
        return loaded;
    }

    const std::string cause = !text ? "cannot be read" : "is not a settings file (not a JSON object)";
    std::filesystem::path bad = file;
    bad += ".bad";
    // Moved aside so that the next save does not overwrite what the user had written. An earlier
    // .bad file is replaced.
    std::filesystem::rename(file, bad, error);
    loaded.warnings.push_back("settings: " + path_to_utf8(file) + " " + cause + "; the defaults are used" +
                              (error ? " (and it could not be renamed: " + error.message() + ")"
                                     : ", and the file is kept as " + path_to_utf8(bad)));
    return loaded;
}

std::string settings_json(const Settings& settings) {
    // ordered_json keeps the keys in the order written, so the file reads the same way every time.
    nlohmann::ordered_json object;
    // A float is widened to double, so 0.1f is written as 0.10000000149011612 and reads back as
    // the same float.
    object["mouse_sensitivity"] = settings.mouse_sensitivity;
    object["invert_mouse_y"] = settings.invert_mouse_y;
    object["field_of_view"] = settings.field_of_view;
    object["volume"] = settings.volume;
    object["fullscreen"] = settings.fullscreen;
    object["vsync"] = settings.vsync;
    object["show_debug_overlay"] = settings.show_debug_overlay;
    object["recent_servers"] = settings.recent_servers;
    object["player_name"] = settings.player_name;
    for (const auto& [key, text] : settings.other_keys) {
        // Parsed again so that the value is written as JSON and not as a quoted string; text that
        // does not parse is left out.
        Json value = Json::parse(text, nullptr, false);
        if (!value.is_discarded()) object[key] = value;
    }
    return object.dump(2) + "\n";
}

Status save_settings(const std::filesystem::path& file, const Settings& settings) {
    const std::string text = settings_json(settings);
    std::filesystem::path temporary = file;
    temporary += ".new";
    std::FILE* out = open_for_writing(temporary);
    if (out == nullptr) return make_error(path_to_utf8(temporary) + " cannot be written");
    // A short write skips the sync, and either failure keeps the temporary file from replacing the
    // real one.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && sync_file(out);
    // Closed whether or not the write succeeded, and before the rename, because Windows does not
    // move a file that is open this way.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed || !replace_file(temporary, file)) {
        // A failed removal is ignored: the caller needs to hear of the failed save, and the old
        // settings file is still there.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return make_error(path_to_utf8(file) + " could not be written");
    }
    return Ok{};
}

}  // namespace vellmora
