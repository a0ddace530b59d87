#include "store/world_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <unordered_set>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vellmora::store {

namespace {

constexpr const char* SCHEMA = R"(
CREATE TABLE world (
  id INTEGER PRIMARY KEY CHECK (id = 0),
  seed INTEGER NOT NULL,
  width INTEGER NOT NULL, height INTEGER NOT NULL, depth INTEGER NOT NULL);
CREATE TABLE block_types (
  id INTEGER PRIMARY KEY CHECK (id > 0),
  namespace TEXT NOT NULL, name TEXT NOT NULL,
  UNIQUE (namespace, name));
CREATE TABLE cells (
  x INTEGER NOT NULL, y INTEGER NOT NULL, z INTEGER NOT NULL,
  block INTEGER NOT NULL REFERENCES block_types (id),
  PRIMARY KEY (x, y, z)) WITHOUT ROWID;
CREATE TABLE player (
  id INTEGER PRIMARY KEY CHECK (id = 0),
  x REAL NOT NULL, y REAL NOT NULL, z REAL NOT NULL, yaw REAL NOT NULL, pitch REAL NOT NULL,
  selected_namespace TEXT NOT NULL, selected_name TEXT NOT NULL,
  flying INTEGER NOT NULL, fast INTEGER NOT NULL);
)";

// What format 2 adds to format 1: the dedicated server's players, by name.
constexpr const char* PLAYERS_SCHEMA = R"(
CREATE TABLE players (
  name TEXT PRIMARY KEY NOT NULL,
  x REAL NOT NULL, y REAL NOT NULL, z REAL NOT NULL, yaw REAL NOT NULL, pitch REAL NOT NULL,
  selected_namespace TEXT NOT NULL, selected_name TEXT NOT NULL,
  flying INTEGER NOT NULL, fast INTEGER NOT NULL);
)";
constexpr int64_t FIRST_FORMAT_WITH_PLAYERS = 2;

constexpr std::string_view PUT_TYPE = "INSERT INTO block_types (id, namespace, name) VALUES (?1, ?2, ?3)";
constexpr std::string_view PUT_CELL = "INSERT OR REPLACE INTO cells (x, y, z, block) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view DROP_CELL = "DELETE FROM cells WHERE x = ?1 AND y = ?2 AND z = ?3";
constexpr std::string_view PUT_PLAYER =
    "INSERT OR REPLACE INTO player (id, x, y, z, yaw, pitch, selected_namespace, selected_name, flying, "
    "fast) "
    "VALUES (0, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view PUT_NAMED_PLAYER =
    "INSERT OR REPLACE INTO players (name, x, y, z, yaw, pitch, selected_namespace, selected_name, flying, "
    "fast) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// A world holds at most this many chunks along an axis; larger values are damage.
constexpr int64_t MAX_EXTENT = 4096;
// SQLite's file header: a file that starts like SQLite but is shorter was cut short.
constexpr uintmax_t SQLITE_HEADER_BYTES = 100;

bool starts_like_sqlite(const std::filesystem::path& path) {
    static constexpr char MAGIC[16] = "SQLite format 3";  // with its terminating zero
    char head[16] = {};
    std::ifstream file(path, std::ios::binary);
    return file.read(head, sizeof head) && std::memcmp(head, MAGIC, sizeof head) == 0;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

bool folder_writable(const std::filesystem::path& path) {
#ifndef _WIN32
    return ::access(folder_of(path).c_str(), W_OK) == 0;
#else
    (void)path;
    return true;
#endif
}

// The cause of a failed read, in the words the player sees; `other` leads the
// message of a failure that is none of the usual ones.
Error describe(const SqlFailure& failure, const std::filesystem::path& path,
               const char* other = "cannot read it: ") {
    const std::string detail = to_error(failure).message;
    // SQLite keeps its log beside the file, even for reading.
    const bool folder_fault =
        (failure.code & 0xff) == SQLITE_READONLY || (failure.code & 0xff) == SQLITE_CANTOPEN;
    if (folder_fault && !folder_writable(path))
        return make_error(
            "cannot use it: its folder is read-only (the game keeps a log file beside the world)");
    switch (failure.code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return make_error(IN_USE);
        case SQLITE_NOTADB:
            // SQLite's header with nothing usable behind it is a world cut short.
            if (starts_like_sqlite(path)) return make_error("damaged: " + detail);
            return make_error("not a world file");
        case SQLITE_CORRUPT:
            return make_error("damaged: " + detail);
        default:
            return make_error(other + detail);
    }
}

Error damaged(const std::string& what) {
    return make_error("damaged: " + what);
}

bool whole_and_in(const Statement& row, int column, int64_t lo, int64_t hi) {
    return row.is_integer(column) && row.integer(column) >= lo && row.integer(column) <= hi;
}

bool finite_real(const Statement& row, int column) {
    return row.is_real(column) && std::isfinite(row.real(column));
}

// --- Reading the tables --------------------------------------------------------------

Status read_world_row(Database& db, StoredWorld& out, const std::filesystem::path& path) {
    Result<Statement> row = db.prepare("SELECT seed, width, height, depth FROM world WHERE id = 0");
    if (!row) return damaged(row.error().message);
    const int rc = row->step();
    if (rc == SQLITE_DONE) return damaged("the world record is missing");
    if (rc != SQLITE_ROW) return describe(db.failure(), path);
    if (!row->is_integer(0) || !whole_and_in(*row, 1, 1, MAX_EXTENT) ||
        !whole_and_in(*row, 2, 1, MAX_EXTENT) || !whole_and_in(*row, 3, 1, MAX_EXTENT)) {
        return damaged("the world record is not a seed and an extent");
    }
    // The seed's 64 bits travel in SQLite's signed integer unchanged.
    out.seed = static_cast<uint64_t>(row->integer(0));
    out.size = {static_cast<int32_t>(row->integer(1)), static_cast<int32_t>(row->integer(2)),
                static_cast<int32_t>(row->integer(3))};
    return Ok{};
}

Status read_types(Database& db, StoredWorld& out, const std::filesystem::path& path) {
    Result<Statement> row = db.prepare("SELECT id, namespace, name FROM block_types");
    if (!row) return damaged(row.error().message);
    int rc;
    while ((rc = row->step()) == SQLITE_ROW) {
        if (!whole_and_in(*row, 0, 1, INT64_MAX) || !row->is_text(1) || !row->is_text(2))
            return damaged("a block type is not an id and a name");
        out.types.push_back({row->integer(0), ResourceId{row->text(1), row->text(2)}});
    }
    if (rc != SQLITE_DONE) return describe(db.failure(), path);
    return Ok{};
}

Status read_cells(Database& db, StoredWorld& out, const std::filesystem::path& path) {
    std::unordered_set<int64_t> known;
    for (const StoredType& type : out.types) known.insert(type.id);
    const int64_t wx = int64_t(out.size.width) * CHUNK_SIZE - 1,
                  wy = int64_t(out.size.height) * CHUNK_SIZE - 1,
                  wz = int64_t(out.size.depth) * CHUNK_SIZE - 1;

    Result<int64_t> count = db.query_integer("SELECT count(*) FROM cells");
    if (!count) return damaged(count.error().message);
    out.cells.reserve(static_cast<size_t>(*count));
    Result<Statement> row = db.prepare("SELECT x, y, z, block FROM cells");
    if (!row) return damaged(row.error().message);
    int rc;
    while ((rc = row->step()) == SQLITE_ROW) {
        if (!whole_and_in(*row, 0, 0, wx) || !whole_and_in(*row, 1, 0, wy) || !whole_and_in(*row, 2, 0, wz))
            return damaged("a stored cell lies outside the world");
        if (!row->is_integer(3) || !known.contains(row->integer(3)))
            return damaged("a stored cell names no block type");
        out.cells.push_back({static_cast<int32_t>(row->integer(0)), static_cast<int32_t>(row->integer(1)),
                             static_cast<int32_t>(row->integer(2)), row->integer(3)});
    }
    if (rc != SQLITE_DONE) return describe(db.failure(), path);
    return Ok{};
}

// A player row's columns from `first` on: x, y, z, yaw, pitch, the selected
// block's namespace and name, flying, fast.
Result<StoredPlayer> player_columns(const Statement& row, int first) {
    for (int column = first; column < first + 5; ++column)
        if (!finite_real(row, column)) return damaged("the player record holds no position or view");
    if (!row.is_text(first + 5) || !row.is_text(first + 6) || !whole_and_in(row, first + 7, 0, 1) ||
        !whole_and_in(row, first + 8, 0, 1))
        return damaged("the player record holds no block or flight state");
    auto f = [&](int column) { return static_cast<float>(row.real(first + column)); };
    return StoredPlayer{f(0),
                        f(1),
                        f(2),
                        f(3),
                        f(4),
                        ResourceId{row.text(first + 5), row.text(first + 6)},
                        row.integer(first + 7) == 1,
                        row.integer(first + 8) == 1};
}

constexpr const char* PLAYER_COLUMNS = "x, y, z, yaw, pitch, selected_namespace, selected_name, flying, fast";

Status read_player(Database& db, StoredWorld& out, const std::filesystem::path& path) {
    Result<Statement> row = db.prepare(std::string("SELECT ") + PLAYER_COLUMNS + " FROM player WHERE id = 0");
    if (!row) return damaged(row.error().message);
    const int rc = row->step();
    if (rc == SQLITE_DONE) return Ok{};  // a world killed before its first player write
    if (rc != SQLITE_ROW) return describe(db.failure(), path);
    Result<StoredPlayer> player = player_columns(*row, 0);
    if (!player) return player.error();
    out.player = std::move(player.value());
    return Ok{};
}

Status read_named_players(Database& db, StoredWorld& out, const std::filesystem::path& path) {
    Result<Statement> row = db.prepare(std::string("SELECT name, ") + PLAYER_COLUMNS + " FROM players");
    if (!row) return damaged(row.error().message);
    int rc;
    while ((rc = row->step()) == SQLITE_ROW) {
        if (!row->is_text(0)) return damaged("a player record has no name");
        Result<StoredPlayer> player = player_columns(*row, 1);
        if (!player) return player.error();
        out.players.push_back({row->text(0), std::move(player.value())});
    }
    if (rc != SQLITE_DONE) return describe(db.failure(), path);
    return Ok{};
}

// --- Writing ---------------------------------------------------------------------------

struct Inserts {
    Statement type, cell, player, named_player;
};

Result<Inserts> prepare_inserts(Database& db) {
    Result<Statement> type = db.prepare(PUT_TYPE);
    if (!type) return type.error();
    Result<Statement> cell = db.prepare(PUT_CELL);
    if (!cell) return cell.error();
    Result<Statement> player = db.prepare(PUT_PLAYER);
    if (!player) return player.error();
    Result<Statement> named_player = db.prepare(PUT_NAMED_PLAYER);
    if (!named_player) return named_player.error();
    return Inserts{std::move(type.value()), std::move(cell.value()), std::move(player.value()),
                   std::move(named_player.value())};
}

// Runs a bound statement that returns nothing, then readies it for the next use.
Status run(Statement& stmt, Database& db) {
    const int rc = stmt.step();
    stmt.reset();
    if (rc != SQLITE_DONE) return to_error(db.failure());
    return Ok{};
}

Status insert_type(Statement& stmt, Database& db, const StoredType& type) {
    stmt.bind(1, type.id);
    stmt.bind(2, type.name.namespace_);
    stmt.bind(3, type.name.path);
    return run(stmt, db);
}

Status insert_cell(Statement& stmt, Database& db, const StoredCell& cell) {
    stmt.bind(1, int64_t{cell.x});
    stmt.bind(2, int64_t{cell.y});
    stmt.bind(3, int64_t{cell.z});
    stmt.bind(4, cell.type);
    return run(stmt, db);
}

// The player's columns, bound from index `first` on.
void bind_player(Statement& stmt, int first, const StoredPlayer& p) {
    stmt.bind(first, double{p.x});
    stmt.bind(first + 1, double{p.y});
    stmt.bind(first + 2, double{p.z});
    stmt.bind(first + 3, double{p.yaw});
    stmt.bind(first + 4, double{p.pitch});
    stmt.bind(first + 5, p.selected.namespace_);
    stmt.bind(first + 6, p.selected.path);
    stmt.bind(first + 7, int64_t{p.flying});
    stmt.bind(first + 8, int64_t{p.fast});
}

Status insert_player(Statement& stmt, Database& db, const StoredPlayer& p) {
    bind_player(stmt, 1, p);
    return run(stmt, db);
}

Status insert_named_player(Statement& stmt, Database& db, const StoredNamedPlayer& p) {
    stmt.bind(1, p.name);
    bind_player(stmt, 2, p.state);
    return run(stmt, db);
}

// Creates the schema and every row of `world` in one transaction.
Status fill_new_file(Database& db, const StoredWorld& world) {
    const std::string header =
        "PRAGMA journal_mode = WAL; PRAGMA application_id = " + std::to_string(WORLD_APPLICATION_ID) +
        "; PRAGMA user_version = " + std::to_string(WORLD_FORMAT_VERSION) + ";";
    if (Status set = db.exec(header.c_str()); !set) return set;
    if (Status began = db.exec("BEGIN"); !began) return began;
    if (Status made = db.exec(SCHEMA); !made) return made;
    if (Status made = db.exec(PLAYERS_SCHEMA); !made) return made;
    Result<Statement> meta =
        db.prepare("INSERT INTO world (id, seed, width, height, depth) VALUES (0, ?1, ?2, ?3, ?4)");
    if (!meta) return meta.error();
    meta->bind(1, static_cast<int64_t>(world.seed));
    meta->bind(2, int64_t{world.size.width});
    meta->bind(3, int64_t{world.size.height});
    meta->bind(4, int64_t{world.size.depth});
    if (Status done = run(*meta, db); !done) return done;

    Result<Inserts> put = prepare_inserts(db);
    if (!put) return put.error();
    for (const StoredType& type : world.types)
        if (Status done = insert_type(put->type, db, type); !done) return done;
    for (const StoredCell& cell : world.cells)
        if (Status done = insert_cell(put->cell, db, cell); !done) return done;
    if (world.player)
        if (Status done = insert_player(put->player, db, *world.player); !done) return done;
    for (const StoredNamedPlayer& player : world.players)
        if (Status done = insert_named_player(put->named_player, db, player); !done) return done;
    return db.exec("COMMIT");
}

// --- The file system ---------------------------------------------------------------------

// Moves `from` to `to` unless `to` exists; 0 or the errno.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifndef _WIN32
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without it: a hard link cannot replace a name either.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return errno;
#endif
    std::error_code error;
    if (std::filesystem::exists(to, error)) return EEXIST;
    std::filesystem::rename(from, to, error);
    return error.value();
}

// Makes a rename durable: the folder's entry reaches the disk too.
void sync_folder(const std::filesystem::path& file) {
#ifndef _WIN32
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
#else
    (void)file;
#endif
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

}  // namespace

// --- Reading a whole file ----------------------------------------------------------------

Result<StoredWorld> read_world_file(const std::filesystem::path& path) {
    std::error_code error;
    if (const uintmax_t bytes = std::filesystem::file_size(path, error);
        !error && bytes < SQLITE_HEADER_BYTES && bytes > 0 && starts_like_sqlite(path)) {
        return damaged("the file ends inside its header");
    }
    SqlFailure failure;
    Result<Database> db = Database::open(path, SQLITE_OPEN_READONLY, &failure);
    if (!db) return describe(failure, path);

    Result<int64_t> marker = db->query_integer("PRAGMA application_id");
    if (!marker) return describe(db->failure(), path);
    if (*marker != WORLD_APPLICATION_ID) return make_error("not a world file");
    Result<int64_t> version = db->query_integer("PRAGMA user_version");
    if (!version) return describe(db->failure(), path);
    if (*version > WORLD_FORMAT_VERSION) {
        return make_error("written by a newer game (world format " + std::to_string(*version) +
                          "; this game reads up to format " + std::to_string(WORLD_FORMAT_VERSION) + ")");
    }
    if (*version < 1) return damaged("no format version");

    Result<Statement> check = db->prepare("PRAGMA quick_check(1)");  // the first problem is enough
    if (!check) return describe(db->failure(), path);
    if (check->step() != SQLITE_ROW) return describe(db->failure(), path);
    if (std::string verdict = check->text(0); verdict != "ok") {
        // SQLite's report may span lines ("*** in database main ***\nPage 4: ..."): keep it to one.
        constexpr std::string_view HEADING = "*** in database main ***\n";
        if (verdict.starts_with(HEADING)) verdict.erase(0, HEADING.size());
        std::replace(verdict.begin(), verdict.end(), '\n', ' ');
        return damaged(verdict);
    }

    StoredWorld world;
    if (Status read = read_world_row(*db, world, path); !read) return read.error();
    if (Status read = read_types(*db, world, path); !read) return read.error();
    if (Status read = read_cells(*db, world, path); !read) return read.error();
    if (Status read = read_player(*db, world, path); !read) return read.error();
    if (*version >= FIRST_FORMAT_WITH_PLAYERS)
        if (Status read = read_named_players(*db, world, path); !read) return read.error();
    return world;
}

// --- Writing a new file ------------------------------------------------------------------

void remove_side_files(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(with_suffix(path, "-wal"), ignored);
    std::filesystem::remove(with_suffix(path, "-shm"), ignored);
}

SideFiles side_files_of(const std::filesystem::path& path) {
    std::error_code error;
    return {std::filesystem::exists(with_suffix(path, "-wal"), error),
            std::filesystem::exists(with_suffix(path, "-shm"), error)};
}

void remove_side_files_made_since(const std::filesystem::path& path, SideFiles before) {
    std::error_code error;
    const std::filesystem::path wal = with_suffix(path, "-wal");
    if (!before.wal && std::filesystem::file_size(wal, error) == 0 && !error)
        std::filesystem::remove(wal, error);
    if (!before.shm) std::filesystem::remove(with_suffix(path, "-shm"), error);
}

Status write_world_file(const std::filesystem::path& path, const StoredWorld& world) {
#ifndef _WIN32
    const std::filesystem::path temporary = with_suffix(path, (".new-" + std::to_string(getpid())).c_str());
#else
    const std::filesystem::path temporary = with_suffix(path, ".new");
#endif
    auto discard = [&] {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        remove_side_files(temporary);
    };
    discard();  // left by a game killed while creating, with the same process id

#ifndef _WIN32
    // Made here rather than by SQLite, whose report of a refused file names the
    // last of its attempts, not the cause.
    if (const int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644); fd >= 0) {
        ::close(fd);
    } else {
        return make_error(std::string("cannot create it: ") + std::strerror(errno));
    }
#endif
    {
        SqlFailure failure;
        Result<Database> db = Database::open(temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &failure);
        if (!db) return make_error("cannot create it: " + db.error().message);
        if (Status filled = fill_new_file(*db, world); !filled) {
            db->close();
            discard();
            return make_error("cannot create it: " + filled.error().message);
        }
        // Closing folds the log into the file, which is then complete on its own.
    }
    if (const int error = rename_no_replace(temporary, path); error != 0) {
        discard();
        if (error == EEXIST) return make_error("another game created it at the same moment");
        return make_error(std::string("cannot create it: ") + std::strerror(error));
    }
    remove_side_files(temporary);
    sync_folder(path);
    return Ok{};
}

// --- The live connection -----------------------------------------------------------------

Result<LiveFile> LiveFile::open(const std::filesystem::path& path) {
    SqlFailure failure;
    Result<Database> db = Database::open(path, SQLITE_OPEN_READWRITE, &failure);
    if (!db) return describe(failure, path);
    LiveFile file;
    file.path_ = path;
    file.db_ = std::move(db.value());
    // Until the first commit, closing must not fold an old log into the file.
    file.db_.keep_log_on_close(true);
    // SQLite quietly opens a write-protected file read-only.
    if (file.db_.is_read_only()) return make_error("cannot write to it: the file is read-only");
    // Exclusive: the lock, once taken, is held until close, and the log's index
    // lives in this process's memory instead of a -shm file. NORMAL: a commit
    // reaches the operating system before it returns, so killing the game loses
    // nothing committed; only a power cut may lose the last few.
    if (Status set = file.db_.exec("PRAGMA locking_mode = EXCLUSIVE; PRAGMA synchronous = NORMAL"); !set)
        return set.error();
    // An empty exclusive transaction takes the lock now (writing nothing), so a
    // second game is refused from the start and not at our first edit.
    if (Status locked = file.db_.exec("BEGIN EXCLUSIVE; COMMIT"); !locked)
        return describe(file.db_.failure(), path, "cannot open it for writing: ");
    Result<int64_t> format = file.db_.query_integer("PRAGMA user_version");
    if (!format) return describe(file.db_.failure(), path);
    file.format_ = *format;
    Result<Statement> mode = file.db_.prepare("PRAGMA journal_mode");
    if (!mode || mode->step() != SQLITE_ROW) return describe(file.db_.failure(), path);
    file.wal_ = mode->text(0) == "wal";
    // A -shm file left by the read-only check of a crashed world serves nobody
    // now that this process holds the only way in.
    std::error_code ignored;
    std::filesystem::remove(with_suffix(path, "-shm"), ignored);

    auto prepare = [&](Statement& into, std::string_view sql) -> Status {
        Result<Statement> stmt = file.db_.prepare(sql);
        if (!stmt) return stmt.error();
        into = std::move(stmt.value());
        return Ok{};
    };
    for (auto [into, sql] : {std::pair<Statement*, std::string_view>{&file.begin_, "BEGIN"},
                             {&file.commit_, "COMMIT"},
                             {&file.rollback_, "ROLLBACK"},
                             {&file.put_type_, PUT_TYPE},
                             {&file.put_cell_, PUT_CELL},
                             {&file.drop_cell_, DROP_CELL},
                             {&file.put_player_, PUT_PLAYER}}) {
        if (Status prepared = prepare(*into, sql); !prepared) return prepared.error();
    }
    if (file.format_ >= FIRST_FORMAT_WITH_PLAYERS)
        if (Status prepared = prepare(file.put_named_player_, PUT_NAMED_PLAYER); !prepared)
            return prepared.error();
#ifndef _WIN32
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return make_error(std::string("cannot read it: ") + std::strerror(errno));
    file.device_ = static_cast<uint64_t>(info.st_dev);
    file.inode_ = static_cast<uint64_t>(info.st_ino);
#endif
    return file;
}

Status LiveFile::begin() {
    // A file someone turned to another journal mode goes back to the log that
    // makes each commit cheap and safe.
    if (!wal_) {
        if (Status set = db_.exec("PRAGMA journal_mode = WAL"); !set) return set;
        wal_ = true;
    }
    if (Status began = run(begin_, db_); !began) return began;
    if (format_ >= WORLD_FORMAT_VERSION) return Ok{};
    // An older file gains what this format adds inside the first transaction that
    // writes to it: either all of it lands with that write, or none of it.
    const std::string upgrade =
        std::string(PLAYERS_SCHEMA) + "PRAGMA user_version = " + std::to_string(WORLD_FORMAT_VERSION) + ";";
    if (Status upgraded = db_.exec(upgrade.c_str()); !upgraded) return upgraded;
    Result<Statement> put = db_.prepare(PUT_NAMED_PLAYER);
    if (!put) return put.error();
    put_named_player_ = std::move(put.value());
    upgrading_ = true;
    return Ok{};
}

Status LiveFile::commit() {
    if (Status done = run(commit_, db_); !done) return done;
    if (upgrading_) format_ = WORLD_FORMAT_VERSION;
    upgrading_ = false;
    if (!wrote_) db_.keep_log_on_close(false);  // from now on a clean close folds the log in
    wrote_ = true;
    return Ok{};
}

void LiveFile::rollback() {
    rollback_.step();
    rollback_.reset();
    if (upgrading_) put_named_player_ = {};  // its table went with the transaction
    upgrading_ = false;
}

Status LiveFile::put_type(const StoredType& type) {
    return insert_type(put_type_, db_, type);
}

Status LiveFile::put_cell(const StoredCell& cell) {
    return insert_cell(put_cell_, db_, cell);
}

Status LiveFile::drop_cell(int32_t x, int32_t y, int32_t z) {
    drop_cell_.bind(1, int64_t{x});
    drop_cell_.bind(2, int64_t{y});
    drop_cell_.bind(3, int64_t{z});
    return run(drop_cell_, db_);
}

Status LiveFile::put_player(const StoredPlayer& player) {
    return insert_player(put_player_, db_, player);
}

Status LiveFile::put_named_player(const StoredNamedPlayer& player) {
    return insert_named_player(put_named_player_, db_, player);
}

bool LiveFile::still_at_path() const {
#ifndef _WIN32
    struct stat info;
    if (::stat(path_.c_str(), &info) != 0) return false;
    return static_cast<uint64_t>(info.st_dev) == device_ && static_cast<uint64_t>(info.st_ino) == inode_;
#else
    return true;  // Windows refuses to remove or replace a file that is open
#endif
}

void LiveFile::close() {
    begin_ = {};
    commit_ = {};
    rollback_ = {};
    put_type_ = {};
    put_cell_ = {};
    drop_cell_ = {};
    put_player_ = {};
    put_named_player_ = {};
    db_.close();
}

}  // namespace vellmora::store
