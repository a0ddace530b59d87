/*
 * Keeps worlds as plain files in one folder, with no state in memory, so each call reads the
 * folder as it is at that moment. list_worlds turns the files into WorldEntry values, and
 * rename_world and delete_world act on such an entry, trusting its in_use flag and putting its
 * problem text in their refusals. A new name goes through check_world_name before world_path makes
 * a file of it, and name_taken is the shared test for clashes. File system calls report through
 * std::error_code, which becomes a returned error, ends a scan or is passed over.
 */
#include "worlds/worlds.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "common/paths.h"
#include "resources/resources.h"
#include "store/store.h"

namespace vellmora {

namespace {

// Names Windows gives to devices, in any case and with any extension.
constexpr std::array<std::string_view, 22> DEVICE_NAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// Compares only the text before the first dot, so "nul.old.txt" is tested as "nul" and matches.
// The lengths must agree too, so "COM10" does not match "COM1".
bool is_device_name(std::string_view name) {
    const std::string_view stem = name.substr(0, name.find('.'));
    return std::any_of(DEVICE_NAMES.begin(), DEVICE_NAMES.end(), [&](std::string_view device) {
        return std::equal(stem.begin(), stem.end(), device.begin(), device.end(),
                          [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    });
}

// The file clock's epoch depends on the platform, so the time goes through the system clock, which
// counts from 1970.
int64_t seconds_since_epoch(std::filesystem::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

std::tm local_time(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

// The world named `name` other than `self`, if any: names differ only in case
// on Windows' file systems, so "island" and "Island" would be one file there.
bool name_taken(const std::filesystem::path& folder, std::string_view name,
                const std::filesystem::path& self) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of non-ASCII UTF-8 can be where char is signed.
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    const std::string wanted = lower(std::string(name));
    std::error_code error;
    // A folder that is missing or cannot be read ends the loop at once, and the name then counts
    // as free.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path& path = it->path();
        if (path.extension() != WORLD_FILE_EXTENSION) continue;
        std::error_code same;
        // Skipping `self` lets a world change only the case of its own name, "island" to "Island".
        // An empty `self` is equivalent to no file, so every match counts.
        if (lower(path_to_utf8(path.stem())) == wanted && !std::filesystem::equivalent(path, self, same))
            return true;
    }
    return false;
}

// Appends to the file name itself, where operator/ would add a folder level: "Island.vmw" and
// "-wal" give "Island.vmw-wal".
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

}  // namespace

Status prepare_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return make_error("the folder cannot be made (" + error.message() + ")");
    // A folder can exist and still refuse new files (read-only mount, permissions).
    const std::filesystem::path probe = folder / ".vellmora-write-test";
    std::FILE* file = nullptr;
#ifdef _WIN32
    file = _wfopen(probe.c_str(), L"wb");
#else
    file = std::fopen(probe.c_str(), "wb");
#endif
    if (file == nullptr) return make_error("the folder is read-only");
    std::fclose(file);
    // The result of this removal is ignored: the folder has already proved writable, and a
    // leftover probe is simply overwritten next time.
    std::filesystem::remove(probe, error);
    return Ok{};
}

std::vector<WorldEntry> list_worlds(const std::filesystem::path& folder, WorldSize size) {
    std::vector<WorldEntry> worlds;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path& path = it->path();
        // An error from is_regular_file skips just this entry, because the increment that follows
        // sets `error` afresh.
        if (path.extension() != WORLD_FILE_EXTENSION || !it->is_regular_file(error)) continue;
        WorldEntry entry;
        entry.name = path_to_utf8(path.stem());
        entry.path = path;
        entry.last_played = seconds_since_epoch(it->last_write_time(error));
        if (Result<WorldSummary> summary = read_world_summary(path, size)) {
            entry.seed = summary->seed;
            entry.stored_changes = summary->stored_changes;
            entry.in_use = summary->in_use;
            // A world in use can show up in a summary that was read or as a read error. Both
            // branches set in_use and problem, which rename_world and delete_world join into one
            // sentence.
            if (entry.in_use) entry.problem = world_in_use_error().message;
        } else {
            entry.problem = summary.error().message;
            entry.in_use = world_in_use(summary.error());
        }
        worlds.push_back(std::move(entry));
    }
    // Equal times fall back to the name, so the order does not depend on how the folder is read.
    std::sort(worlds.begin(), worlds.end(), [](const WorldEntry& a, const WorldEntry& b) {
        return a.last_played != b.last_played ? a.last_played > b.last_played : a.name < b.name;
    });
    return worlds;
}

Result<std::string> check_world_name(std::string_view name) {
    if (name.empty()) return make_error("a world needs a name");
    if (name.size() > MAX_WORLD_NAME)
        return make_error("a world's name has at most " + std::to_string(MAX_WORLD_NAME) + " letters");
    if (!is_valid_utf8(name)) return make_error("the name is not valid text");
    // Looking at single bytes is enough: in valid UTF-8 each byte of a multi-byte character is
    // 0x80 or more, so none can pass for a control character or a forbidden sign.
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return make_error("the name holds a control character");
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
            std::string message = "a name cannot hold ";
            message.push_back(c);
            return make_error(std::move(message));
        }
    }
    // front() and back() need a non-empty name, which the first check guarantees.
    if (name.front() == '.' || name.front() == ' ')
        return make_error("a name cannot start with '.' or a space");
    if (name.back() == '.' || name.back() == ' ') return make_error("a name cannot end with '.' or a space");
    if (is_device_name(name)) return make_error(std::string(name) + " is a name Windows keeps for itself");
    return std::string(name);
}

std::filesystem::path world_path(const std::filesystem::path& folder, std::string_view name) {
    // The extension is added to the text, not replaced, so "v1.2" becomes "v1.2.vmw" and its stem
    // gives "v1.2" back.
    return folder / path_from_utf8(std::string(name) + WORLD_FILE_EXTENSION);
}

bool world_name_taken(const std::filesystem::path& folder, std::string_view name) {
    return name_taken(folder, name, {});
}

std::string next_world_name(const std::filesystem::path& folder) {
    for (int n = 1;; ++n) {
        std::string name = "World " + std::to_string(n);
        std::error_code error;
        // Gaps are filled: with "World 1" and "World 3" present the result is "World 2".
        // name_taken also rules out a file such as "world 2.vmw", which exists() misses where case
        // counts.
        if (!std::filesystem::exists(world_path(folder, name), error) && !name_taken(folder, name, {}))
            return name;
    }
}

Status rename_world(const WorldEntry& world, std::string_view new_name) {
    Result<std::string> name = check_world_name(new_name);
    if (!name) return name.error();
    if (world.in_use) return make_error("\"" + world.name + "\" is " + world.problem);
    const std::filesystem::path folder = world.path.parent_path();
    // This must come before the rename, which on POSIX systems silently replaces an existing file.
    if (name_taken(folder, *name, world.path))
        return make_error("there is a world named \"" + *name + "\" already");
    std::error_code error;
    std::filesystem::rename(world.path, world_path(folder, *name), error);
    if (error) return make_error("\"" + world.name + "\" could not be renamed: " + error.message());
    return Ok{};
}

Status delete_world(const WorldEntry& world) {
    if (world.in_use) return make_error("\"" + world.name + "\" is " + world.problem);
    std::error_code error;
    std::filesystem::remove(world.path, error);
    if (error) return make_error("\"" + world.name + "\" could not be deleted: " + error.message());
    // Reached only once the world file is gone, so a failed deletion leaves its side files in
    // place. A side file that does not exist is no error.
    for (const char* side : {"-wal", "-shm", "-journal"})
        std::filesystem::remove(with_suffix(world.path, side), error);
    return Ok{};
}

// Goes by calendar days, not elapsed hours: at 00:30 a world played 40 minutes earlier reads
// "yesterday 23:50".
std::string last_played_text(int64_t last_played, int64_t now) {
    const std::tm then = local_time(last_played), today = local_time(now);
    const std::tm yesterday = local_time(now - 24 * 3600);
    char text[32];
    auto same_day = [](const std::tm& a, const std::tm& b) {
        // tm_yday restarts each year, so the year has to match as well.
        return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
    };
    if (same_day(then, today)) {
        std::snprintf(text, sizeof text, "today %02d:%02d", then.tm_hour, then.tm_min);
    } else if (same_day(then, yesterday)) {
        std::snprintf(text, sizeof text, "yesterday %02d:%02d", then.tm_hour, then.tm_min);
    } else {
        // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", then.tm_year + 1900, then.tm_mon + 1,
                      then.tm_mday);
    }
    return text;
}

}  // namespace vellmora
