// Private to the store: the file format and the two ways a world file is touched:
// read whole through a read-only connection (which can never change it), and
// written through the one exclusive connection a running game holds.
//
// Schema, format 1 (SQLite's user_version; application_id WORLD_APPLICATION_ID):
//   world(id = 0, seed, width, height, depth)      the seed as its 64 bits in an INTEGER
//   block_types(id, namespace, name)               the file's own numbering of block names
//   cells(x, y, z, block -> block_types.id)        every cell that differs from the terrain
//   player(id = 0, x, y, z, yaw, pitch, selected_namespace, selected_name, flying, fast)
// Format 2 adds, for the dedicated server's players (the game's own stays in `player`):
//   players(name, x, y, z, yaw, pitch, selected_namespace, selected_name, flying, fast)
// A format-1 file is read as it is and upgraded by the first transaction that
// writes to it, in that same transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "atlas/atlas.h"
#include "common/result.h"
#include "store/database.h"
#include "store/store.h"

namespace vellmora::store {

struct StoredType {
    int64_t id;
    ResourceId name;
};

struct StoredCell {
    int32_t x, y, z;
    int64_t type;
};

struct StoredPlayer {
    float x, y, z, yaw, pitch;
    ResourceId selected;
    bool flying, fast;
};

struct StoredNamedPlayer {
    std::string name;
    StoredPlayer state;
};

// A world file's whole contents.
struct StoredWorld {
    uint64_t seed = 0;
    WorldSize size{};
    std::vector<StoredType> types;
    std::vector<StoredCell> cells;  // each inside `size`, each type listed in `types`
    std::optional<StoredPlayer> player;
    std::vector<StoredNamedPlayer> players;  // format 2
};

// Reads and checks the file at `path` through a read-only connection: marker,
// format version, SQLite's quick check, then every table. Errors name the cause
// without the path ("not a world file", "damaged: ...", "written by a newer game
// ...", "in use by another game").
Result<StoredWorld> read_world_file(const std::filesystem::path& path);

// Writes `world` as a new file at `path`, which must not exist: into a temporary
// file beside it, then moved into place, so `path` is either absent or complete.
Status write_world_file(const std::filesystem::path& path, const StoredWorld& world);

// The cause given when another game holds the world.
inline constexpr const char* IN_USE = "in use by another game (a world opens in one game at a time)";

// Removes what SQLite may have left beside a world file that is gone: its
// write-ahead log and shared-memory index, which must not meet a new file.
void remove_side_files(const std::filesystem::path& path);

// Which of SQLite's side files (the -wal log, the -shm index) exist beside `path`.
struct SideFiles {
    bool wal = false, shm = false;
};
SideFiles side_files_of(const std::filesystem::path& path);
// Removes the side files that a refused open made, those missing in `before`;
// a log is kept if anything was written to it.
void remove_side_files_made_since(const std::filesystem::path& path, SideFiles before);

// The connection a running game writes through. It holds SQLite's exclusive lock
// from open to close, so no other connection can read or write the file.
class LiveFile {
public:
    // Errors as for read_world_file, plus write refusals ("cannot write: ...").
    static Result<LiveFile> open(const std::filesystem::path& path);

    LiveFile() = default;
    bool is_open() const { return db_.is_open(); }

    Status begin();
    Status commit();
    void rollback();  // after a failed statement or commit; errors are moot
    Status put_type(const StoredType& type);
    Status put_cell(const StoredCell& cell);
    Status drop_cell(int32_t x, int32_t y, int32_t z);
    Status put_player(const StoredPlayer& player);
    Status put_named_player(const StoredNamedPlayer& player);

    // False when `path` no longer names the file this connection writes (removed
    // or replaced): writes would then go to a file nobody can open again.
    bool still_at_path() const;
    // Closes the connection. After a commit SQLite folds the log into the file;
    // a file that was only read is left byte for byte as it was.
    void close();

private:
    std::filesystem::path path_;
    Database db_;  // declared first: destroyed after its statements
    Statement begin_, commit_, rollback_, put_type_, put_cell_, drop_cell_, put_player_, put_named_player_;
    int64_t format_ = 0;      // the file's, until a commit upgrades it
    bool upgrading_ = false;  // the open transaction upgrades the file
    bool wrote_ = false;
    bool wal_ = false;  // the file is in write-ahead-log mode
    uint64_t device_ = 0, inode_ = 0;
};

}  // namespace vellmora::store
