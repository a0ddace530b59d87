// The player's worlds: one world file each in the data folder's "worlds"
// folder, named by the world's name ("Island.vmw"). Listing, naming, renaming
// and deleting them; a world's contents are the store's business.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/store.h"

namespace vellmora {

inline constexpr const char* WORLD_FILE_EXTENSION = ".vmw";
// Longest world name, in bytes of UTF-8.
inline constexpr size_t MAX_WORLD_NAME = 48;

// The data folder's layout: where each thing the game keeps lives.
struct DataFolder {
    std::filesystem::path root;

    std::filesystem::path worlds() const { return root / "worlds"; }
    std::filesystem::path screenshots() const { return root / "screenshots"; }
    std::filesystem::path settings_file() const { return root / "settings.json"; }
    std::filesystem::path log_file() const { return root / "vellmora.log"; }
};

// Makes `folder` (and its parents) if missing and checks that a file can be
// made in it; the error says why not in a few words, without the path, for
// the HUD line.
Status prepare_folder(const std::filesystem::path& folder);

struct WorldEntry {
    std::string name;  // the file name without its extension, UTF-8
    std::filesystem::path path;
    int64_t last_played = 0;  // the file's modification time, seconds since 1970
    // Read from the file; when it cannot be read, `problem` says why.
    uint64_t seed = 0;
    size_t stored_changes = 0;
    std::string problem;
    bool in_use = false;  // another game has it open
};

// Every world file in `folder`, the most recently played first. Files are only
// read, never changed; one that cannot be opened is listed with its problem.
// `size` is the world's extent in chunks, which every file must have.
std::vector<WorldEntry> list_worlds(const std::filesystem::path& folder, WorldSize size);

// A world name becomes a file name, so it must be one on every system: 1 to
// MAX_WORLD_NAME bytes of valid UTF-8 without control characters, without
// / \ : * ? " < > |, not starting with '.' or a space, not ending with '.' or
// a space, and not a name Windows keeps for devices (CON, NUL, COM1, ...).
// Returns the name, or the reason it cannot be one.
Result<std::string> check_world_name(std::string_view name);

// The file of the world named `name` (already checked) in `folder`.
std::filesystem::path world_path(const std::filesystem::path& folder, std::string_view name);

// True when a world in `folder` is named `name`, letter case aside (names that
// differ only in case are one file on Windows).
bool world_name_taken(const std::filesystem::path& folder, std::string_view name);

// "World 1", "World 2", ...: the first such name with no file in `folder`.
std::string next_world_name(const std::filesystem::path& folder);

// Renames a world that no game has open; refuses a name taken by another world.
Status rename_world(const WorldEntry& world, std::string_view new_name);

// Deletes the world file and what SQLite may keep beside it. The caller asks
// the player first; a world open in a game is refused.
Status delete_world(const WorldEntry& world);

// "today 14:05", "yesterday 09:12", "2026-12-03": when a world was last played,
// in local time as seen at `now` (both seconds since 1970).
std::string last_played_text(int64_t last_played, int64_t now);

}  // namespace vellmora
