// Private to the store: the file format and the two ways a world file is touched:
// read whole through a read-only connection (which can never change it), and
// written through the connection a running game holds under its GameLock.
//
// Schema, format 1 (SQLite's user_version; application_id WORLD_APPLICATION_ID):
//   world(id = 0, seed, width, height, depth)      the seed as its 64 bits in an INTEGER
//   block_types(id, namespace, name)               the file's own numbering of block names
//   cells(x, y, z, block -> block_types.id)        every cell that differs from the terrain
//   player(id = 0, x, y, z, yaw, pitch, selected_namespace, selected_name, flying, fast)
// Format 2 adds, for the dedicated server's players (the game's own stays in `player`):
//   players(name, x, y, z, yaw, pitch, selected_namespace, selected_name, flying, fast)
// Format 3 adds the world's age, who acts on it, and every change as it was made:
//   clock(id = 0, age)                             the world's age in ticks
//   actors(id, name)                               a named actor's id, never reused ("" is the game's player)
//   journal(id, tick, actor, cause, x, y, z, block_before, block_after -> block_types.id)
// The journal is written with the changes themselves and never read at opening:
// its rows are not read, nor walked by the opening's check. It keeps the last
// max_journal_changes(size) changes.
// An older file is read as it is and upgraded by the first transaction that
// writes to it, in that same transaction; its journal starts there.
// The exact text of each format's tables is in world_file.cpp's FORMATS.
//
// World files come from other players and are read as hostile: the file's size
// must fit a world of this game before SQLite reads it, every statement of the
// opening runs under a step budget that grows with that size, and the schema must
// be exactly the format's (no views, triggers, indexes or tables of its own)
// before any row is read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "atlas/atlas.h"
#include "authority/events.h"
#include "common/result.h"
#include "store/checkpointer.h"
#include "store/database.h"
#include "store/game_lock.h"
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

struct StoredActor {
    ActorId id;
    std::string name;
};

// When a server's player last played (the world's age) and whether they ever
// changed a block.
struct StoredActivity {
    ActorId actor;
    Tick last_played;
    bool edited;
};

// One row of the journal; the blocks by the file's type numbers.
struct StoredChange {
    Tick tick;
    ActorId actor;
    Cause cause;
    int32_t x, y, z;
    int64_t before, after;
};

// A world file's whole contents.
struct StoredWorld {
    uint64_t seed = 0;
    WorldSize size{};
    std::vector<StoredType> types;
    std::vector<StoredCell> cells;  // each inside `size`, each type listed in `types`
    // Finite, inside the world's box grown by PLAYER_MARGIN, pitch within +-90
    // degrees; a stored player that is not is left out, and `player_problem` says why.
    std::optional<StoredPlayer> player;
    std::string player_problem;
    std::vector<StoredNamedPlayer> players;  // format 2; those that cannot be put back are left out
    Tick age = 0;                            // format 3
    std::vector<StoredActor> actors;         // format 3; ids from FIRST_PLAYER_ACTOR, below MAX_ACTOR
    std::vector<StoredActivity> activity;    // format 4; of actors' ids
    // Written by write_world_file; read_world_file leaves it empty (read_journal_file reads it).
    std::vector<StoredChange> journal;
};

// The highest actor id a file may hold: ids are handed out one by one, and
// billions of names are out of reach.
inline constexpr ActorId MAX_ACTOR = 0x7FFFFFFF;

// A journal's rows, oldest first, with the block types they name.
struct StoredJournal {
    std::vector<StoredType> types;
    std::vector<StoredChange> changes;  // each inside the world, each type listed in `types`
};

// How far outside the world's box a stored player may stand (flight goes through
// the side walls and above the world) and still be put back where it was.
inline constexpr float PLAYER_MARGIN = 64.0f;

// How many changes a world's journal keeps: as many as the world has cells. A
// write that goes past it drops the oldest, so the file stays within
// max_world_file_bytes.
uint64_t max_journal_changes(WorldSize size);

// The largest world file (with its log) that a world of `size` can need: every
// cell stored and a full journal, with room to spare. Anything larger is refused
// unread, since SQLite's checks walk what they check without stopping for the
// step budget.
uintmax_t max_world_file_bytes(WorldSize size);

// Reads and checks the file at `path`, made for a world of `size`, through a
// read-only connection: size, marker, format version, schema, SQLite's quick
// check, then every table. Errors name the cause without the path ("not a world
// file", "damaged: ...", "written by a newer game ...", "made for a world of ...").
Result<StoredWorld> read_world_file(const std::filesystem::path& path, WorldSize size);

// Reads the journal of the file at `path` the same way, with the journal's own
// pages checked too: at most max_journal_changes(size) rows, each inside the
// world and naming known types and causes. A file older than format 3 has an
// empty journal.
Result<StoredJournal> read_journal_file(const std::filesystem::path& path, WorldSize size);

// The schema check alone, on an open connection to a file of format `version`:
// every object in sqlite_schema must be one of the format's, as the format makes
// it, and none may be missing.
Status check_schema(Database& db, int64_t version, const std::filesystem::path& path);

// Writes `world` as a new file at `path`, which must not exist: into a temporary
// file beside it, then moved into place, so `path` is either absent or complete.
Status write_world_file(const std::filesystem::path& path, const StoredWorld& world);

// The cause given when another game or a server holds the world.
inline constexpr const char* IN_USE =
    "in use by another game or server (a world opens in one program at a time)";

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

// The connection a running game writes through, while `lock` keeps every other
// game away. After its first commit a Checkpointer folds the log into the file
// in the background.
class LiveFile {
public:
    // Errors as for read_world_file, plus write refusals ("cannot write: ...").
    // `before` names the side files there were before the game first read the
    // file: if nothing is written, close leaves only those.
    static Result<LiveFile> open(const std::filesystem::path& path, GameLock lock, SideFiles before);

    LiveFile() = default;
    LiveFile(LiveFile&&) noexcept = default;
    LiveFile& operator=(LiveFile&& other) noexcept;
    ~LiveFile();
    bool is_open() const { return db_.is_open(); }

    Status begin();
    Status commit();
    void rollback();  // after a failed statement or commit; errors are moot
    Status put_type(const StoredType& type);
    Status put_cell(const StoredCell& cell);
    Status drop_cell(int32_t x, int32_t y, int32_t z);
    Status put_player(const StoredPlayer& player);
    Status put_named_player(const StoredNamedPlayer& player);
    Status put_actor(const StoredActor& actor);
    Status put_age(Tick age);
    Status put_change(const StoredChange& change);
    Status put_activity(const StoredActivity& activity);
    // Drops a named player's row, their actor and their activity.
    Status forget_player(const std::string& name, ActorId actor);
    // Drops the oldest journal rows beyond the newest `keep`.
    Status trim_journal(uint64_t keep);

    // False when `path` no longer names the file this connection writes (removed
    // or replaced): writes would then go to a file nobody can open again.
    bool still_at_path() const;
    // The background checkpointer, once the first commit has started it.
    Checkpointer* checkpointer() const { return checkpointer_.get(); }
    // Why the last background checkpoint (or starting the checkpointer) failed,
    // once; "" if nothing failed since the last call.
    std::string take_checkpoint_failure();
    // Stops the checkpointer and closes the connection. After a commit SQLite
    // folds the log into the file (the game's connection is the last one); a file
    // that was only read is left byte for byte as it was, with no side file made.
    void close();

private:
    std::filesystem::path path_;
    GameLock lock_;
    Database db_;  // declared before what uses it: destroyed after
    struct Statements {
        Statement begin, commit, rollback, put_type, put_cell, drop_cell, put_player;
        Statement put_named_player;                                            // format 2
        Statement put_actor, put_age, put_change, trim_journal;                // format 3
        Statement put_activity, drop_named_player, drop_actor, drop_activity;  // format 4
    };
    Statements st_;
    // Every statement, with the first format whose tables it needs.
    struct Wanted;
    std::array<Wanted, 16> statements();
    // Prepares the statements that need the tables of the formats after `from` up to `to`.
    Status prepare(int64_t from, int64_t to);
    int64_t format_ = 0;      // the file's, until a commit upgrades it
    bool upgrading_ = false;  // the open transaction upgrades the file
    std::unique_ptr<Checkpointer> checkpointer_;
    SideFiles side_files_before_;
    std::string checkpoint_failure_;  // not yet taken
    bool checkpointer_failed_ = false;
    bool wrote_ = false;
    bool wal_ = false;  // the file is in write-ahead-log mode
};

}  // namespace vellmora::store
