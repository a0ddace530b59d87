#include "store/world_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string_view>
#include <unordered_set>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vellmora::store {

namespace {

// What each format adds to the one before, word for word. Format 1: the world.
constexpr const char* TABLES_1 = R"(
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

// Format 2: the dedicated server's players by name (the game's own stays in `player`).
constexpr const char* TABLES_2 = R"(
CREATE TABLE players (
  name TEXT PRIMARY KEY NOT NULL,
  x REAL NOT NULL, y REAL NOT NULL, z REAL NOT NULL, yaw REAL NOT NULL, pitch REAL NOT NULL,
  selected_namespace TEXT NOT NULL, selected_name TEXT NOT NULL,
  flying INTEGER NOT NULL, fast INTEGER NOT NULL);
)";

// Format 3: the world's age, who acts on it, and every change as it was made.
// The journal has no checks of its own: it is only ever appended to by the game,
// and its reader checks every row.
constexpr const char* TABLES_3 = R"(
CREATE TABLE clock (
  id INTEGER PRIMARY KEY CHECK (id = 0),
  age INTEGER NOT NULL);
CREATE TABLE actors (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE);
CREATE TABLE journal (
  id INTEGER PRIMARY KEY,
  tick INTEGER NOT NULL, actor INTEGER NOT NULL, cause INTEGER NOT NULL,
  x INTEGER NOT NULL, y INTEGER NOT NULL, z INTEGER NOT NULL,
  block_before INTEGER NOT NULL REFERENCES block_types (id),
  block_after INTEGER NOT NULL REFERENCES block_types (id));
)";
// Format 4: when each of the server's players last played (the world's age)
// and whether they ever changed a block, so players who came once and left
// nothing can be forgotten.
constexpr const char* TABLES_4 = R"(
CREATE TABLE activity (
  actor INTEGER PRIMARY KEY,
  last_played INTEGER NOT NULL,
  edited INTEGER NOT NULL);
)";
// Never read, nor walked by the check, when a world is opened.
constexpr const char* JOURNAL_TABLE = "journal";

// Every format's tables, word for word, as what it adds to the format before: a
// new world is made from the additions up to its format, a file is read only if
// its schema is exactly those, and an older file is brought up to date by the
// additions it lacks (in the transaction of its first write). A new format is one
// more line here.
struct Format {
    int64_t version;
    const char* adds;
};
constexpr Format FORMATS[] = {
    {1, TABLES_1},
    {2, TABLES_2},
    {3, TABLES_3},
    {4, TABLES_4},
};

// The whole schema of a format: the additions of every format up to it.
std::string schema_of(int64_t version) {
    std::string schema;
    for (const Format& format : FORMATS)
        if (format.version <= version) schema += format.adds;
    return schema;
}
// What takes a file of format `from` to this game's.
std::string upgrade_from(int64_t from) {
    std::string sql;
    for (const Format& format : FORMATS)
        if (format.version > from) sql += format.adds;
    return sql + "PRAGMA user_version = " + std::to_string(WORLD_FORMAT_VERSION) + ";";
}
static_assert(std::size(FORMATS) == WORLD_FORMAT_VERSION &&
                  FORMATS[std::size(FORMATS) - 1].version == WORLD_FORMAT_VERSION,
              "one line per format, from 1 to the one this game writes");

constexpr std::string_view PUT_TYPE = "INSERT INTO block_types (id, namespace, name) VALUES (?1, ?2, ?3)";
constexpr std::string_view PUT_CELL = "INSERT OR REPLACE INTO cells (x, y, z, block) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view DROP_CELL = "DELETE FROM cells WHERE x = ?1 AND y = ?2 AND z = ?3";
constexpr std::string_view PUT_PLAYER =
    "INSERT OR REPLACE INTO player (id, x, y, z, yaw, pitch, selected_namespace, selected_name, flying, "
    "fast) "
    "VALUES (0, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view PUT_NAMED_PLAYER =
    "INSERT OR REPLACE INTO players (x, y, z, yaw, pitch, selected_namespace, selected_name, flying, fast, "
    "name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view PUT_ACTOR = "INSERT INTO actors (id, name) VALUES (?1, ?2)";
constexpr std::string_view PUT_AGE = "INSERT OR REPLACE INTO clock (id, age) VALUES (0, ?1)";
constexpr std::string_view PUT_CHANGE =
    "INSERT INTO journal (tick, actor, cause, x, y, z, block_before, block_after) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// The game numbers its rows one after the other: the newest `keep` are the
// highest `keep` ids. A seek at each end of the table.
constexpr std::string_view TRIM_JOURNAL =
    "DELETE FROM journal WHERE id <= (SELECT max(id) FROM journal) - ?1";
constexpr std::string_view PUT_ACTIVITY =
    "INSERT OR REPLACE INTO activity (actor, last_played, edited) VALUES (?1, ?2, ?3)";
constexpr std::string_view DROP_NAMED_PLAYER = "DELETE FROM players WHERE name = ?1";
constexpr std::string_view DROP_ACTOR = "DELETE FROM actors WHERE id = ?1";
constexpr std::string_view DROP_ACTIVITY = "DELETE FROM activity WHERE actor = ?1";
constexpr int64_t FIRST_FORMAT_WITH_PLAYERS = 2;
constexpr int64_t FIRST_FORMAT_WITH_JOURNAL = 3;
constexpr int64_t FIRST_FORMAT_WITH_ACTIVITY = 4;

// SQLite's file header: a file that starts like SQLite but is shorter was cut short.
constexpr uintmax_t SQLITE_HEADER_BYTES = 100;
// A stored cell takes about 15 bytes (see BENCHMARKS.md); pages filled in random
// order are two thirds full. Four times that, room for the rest of the file, and
// twice the longest log the checkpointer lets grow.
constexpr uintmax_t MAX_BYTES_PER_CELL = 64;
// A journalled change takes about 26 bytes, appended in order into full pages;
// twice that and more for long ticks, actor ids and coordinates.
constexpr uintmax_t MAX_BYTES_PER_JOURNAL_CHANGE = 64;
constexpr uintmax_t SPARE_FILE_BYTES = (uintmax_t{16} << 20) + uintmax_t{2} * LOG_LIMIT_PAGES * 4096;
// The step budget of an opening: reading a world takes a few of SQLite's
// instructions per byte of file; a file that needs many more is made to stall.
constexpr uint64_t BASE_STEPS = 10'000'000;
constexpr uint64_t STEPS_PER_BYTE = 16;
// A content folder holds at most this many block types (BlockId is 16 bits).
constexpr int64_t MAX_BLOCK_TYPES = 65536;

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
        case SQLITE_TOOBIG:
            return make_error("damaged: " + detail);
        case SQLITE_INTERRUPT:  // the step budget ran out
            return make_error("damaged: reading it takes far longer than any world of its size");
        default:
            return make_error(other + detail);
    }
}

Error damaged(const std::string& what) {
    return make_error("damaged: " + what);
}

// A name from the file, safe to put in a one-line message.
std::string printable(std::string_view name) {
    constexpr size_t MAX_SHOWN = 48;
    std::string shown;
    for (const char c : name.substr(0, MAX_SHOWN))
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    if (name.size() > MAX_SHOWN) shown += "...";
    return shown;
}

// The name in double quotes, made printable.
std::string in_quotes(std::string_view name) {
    std::string text(1, '"');
    text.append(printable(name)).push_back('"');
    return text;
}

// --- The schema -------------------------------------------------------------------------

struct SchemaObject {
    std::string type, name, table;
    std::optional<std::string> sql;  // none for the indexes SQLite makes itself
    bool operator==(const SchemaObject&) const = default;
};

Result<SchemaObject> schema_object(Statement& row) {
    if (!row.is_text(0) || !row.is_text(1) || !row.is_text(2) || !(row.is_text(3) || row.is_null(3)))
        return damaged("its schema lists an object that is not one");
    return SchemaObject{row.text(0), row.text(1), row.text(2),
                        row.is_null(3) ? std::nullopt : std::optional<std::string>(row.text(3))};
}

// Each format's objects, as SQLite records them once the format's text has made
// them (in an empty database in memory): the text exactly as a world holds it.
const std::vector<SchemaObject>* expected_schema(int64_t version) {
    static const std::vector<std::vector<SchemaObject>> schemas = [] {
        std::vector<std::vector<SchemaObject>> all;
        for (const Format& format : FORMATS) {
            std::vector<SchemaObject>& objects = all.emplace_back();
            Result<Database> db = Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            if (!db || !db->exec(schema_of(format.version).c_str()))
                continue;  // stays empty: every file is refused
            Result<Statement> row = db->prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema");
            while (row && row->step() == SQLITE_ROW)
                if (Result<SchemaObject> object = schema_object(*row)) objects.push_back(*object);
        }
        return all;
    }();
    if (version < 1 || version > static_cast<int64_t>(schemas.size())) return nullptr;
    return &schemas[static_cast<size_t>(version - 1)];
}

const char* article(const std::string& type) {
    return type == "index" ? "an" : "a";
}

Error altered(const std::string& what) {
    return make_error("altered by another program: " + what);
}

bool whole_and_in(const Statement& row, int column, int64_t lo, int64_t hi) {
    return row.is_integer(column) && row.integer(column) >= lo && row.integer(column) <= hi;
}

bool finite_real(const Statement& row, int column) {
    return row.is_real(column) && std::isfinite(row.real(column));
}

// --- Reading the tables --------------------------------------------------------------

Status read_world_row(Database& db, StoredWorld& out, WorldSize size, const std::filesystem::path& path) {
    Result<Statement> row = db.prepare("SELECT seed, width, height, depth FROM world WHERE id = 0");
    if (!row) return damaged(row.error().message);
    const int rc = row->step();
    if (rc == SQLITE_DONE) return damaged("the world record is missing");
    if (rc != SQLITE_ROW) return describe(db.failure(), path);
    if (!row->is_integer(0) || !whole_and_in(*row, 1, 1, INT32_MAX) || !whole_and_in(*row, 2, 1, INT32_MAX) ||
        !whole_and_in(*row, 3, 1, INT32_MAX)) {
        return damaged("the world record is not a seed and an extent");
    }
    // The seed's 64 bits travel in SQLite's signed integer unchanged.
    out.seed = static_cast<uint64_t>(row->integer(0));
    out.size = {static_cast<int32_t>(row->integer(1)), static_cast<int32_t>(row->integer(2)),
                static_cast<int32_t>(row->integer(3))};
    if (out.size != size) {
        return make_error("made for a world of " + std::to_string(out.size.width) + " x " +
                          std::to_string(out.size.height) + " x " + std::to_string(out.size.depth) +
                          " chunks; this game's world is " + std::to_string(size.width) + " x " +
                          std::to_string(size.height) + " x " + std::to_string(size.depth));
    }
    return Ok{};
}

Status read_types(Database& db, StoredWorld& out, const std::filesystem::path& path) {
    Result<Statement> row = db.prepare("SELECT id, namespace, name FROM block_types");
    if (!row) return damaged(row.error().message);
    int rc;
    while ((rc = row->step()) == SQLITE_ROW) {
        if (!whole_and_in(*row, 0, 1, INT64_MAX) || !row->is_text(1) || !row->is_text(2))
            return damaged("a block type is not an id and a name");
        if (static_cast<int64_t>(out.types.size()) == MAX_BLOCK_TYPES)
            return damaged("it names more block types than a game can hold");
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
    if (!count) return describe(db.failure(), path);
    // The count is real (SQLite counts the rows), but only cells inside the world
    // can be kept: no more room than the world has.
    out.cells.reserve(static_cast<size_t>(std::clamp<int64_t>(*count, 0, (wx + 1) * (wy + 1) * (wz + 1))));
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

// Why the stored player cannot be put back as it is, or "" if it can.
std::string player_problem(const Statement& row, WorldSize size) {
    // SQLite reads a stored NaN as NULL: that fails here too.
    for (int column = 0; column < 5; ++column)
        if (!finite_real(row, column) || std::abs(row.real(column)) > FLT_MAX)
            return "holds no usable position or view";
    const double extent[3] = {double(size.width) * CHUNK_SIZE, double(size.height) * CHUNK_SIZE,
                              double(size.depth) * CHUNK_SIZE};
    for (int axis = 0; axis < 3; ++axis) {
        if (row.real(axis) < -PLAYER_MARGIN || row.real(axis) > extent[axis] + PLAYER_MARGIN) {
            char where[96];
            std::snprintf(where, sizeof where, "stands outside the world, at (%g, %g, %g)", row.real(0),
                          row.real(1), row.real(2));
            return where;
        }
    }
    // A hair of slack: the game keeps pitch short of +-90 degrees, and a float of
    // pi/2 is a little more than pi/2.
    if (std::abs(row.real(4)) > std::numbers::pi / 2 + 1e-6) {
        char pitch[64];
        std::snprintf(pitch, sizeof pitch, "looks past straight up or down (pitch %g degrees)",
                      row.real(4) * 180.0 / std::numbers::pi);
        return pitch;
    }
    if (!row.is_text(5) || !row.is_text(6) || !whole_and_in(row, 7, 0, 1) || !whole_and_in(row, 8, 0, 1))
        return "holds no block or flight state";
    return {};
}

// The player of a row whose first nine columns player_problem found usable.
StoredPlayer player_of(const Statement& row) {
    auto f = [&](int column) { return static_cast<float>(row.real(column)); };
    return StoredPlayer{f(0),
                        f(1),
                        f(2),
                        f(3),
                        f(4),
                        ResourceId{row.text(5), row.text(6)},
                        row.integer(7) == 1,
                        row.integer(8) == 1};
}

constexpr std::string_view PLAYER_COLUMNS =
    "x, y, z, yaw, pitch, selected_namespace, selected_name, flying, fast";

// A stored player that cannot be put back leaves the player to the spawn, with
// the reason in `player_problem`: the world itself is still good.
Status read_player(Database& db, StoredWorld& out, const std::filesystem::path& path) {
    Result<Statement> row = db.prepare("SELECT " + std::string(PLAYER_COLUMNS) + " FROM player WHERE id = 0");
    if (!row) return damaged(row.error().message);
    const int rc = row->step();
    if (rc == SQLITE_DONE) return Ok{};  // a world killed before its first player write
    if (rc != SQLITE_ROW) return describe(db.failure(), path);
    out.player_problem = player_problem(*row, out.size);
    if (!out.player_problem.empty()) return Ok{};
    out.player = player_of(*row);
    return Ok{};
}

// The server's players; one that cannot be put back is left out and joins at the
// spawn, as the game's own would.
Status read_named_players(Database& db, StoredWorld& out, const std::filesystem::path& path) {
    Result<Statement> row = db.prepare("SELECT " + std::string(PLAYER_COLUMNS) + ", name FROM players");
    if (!row) return damaged(row.error().message);
    int rc;
    while ((rc = row->step()) == SQLITE_ROW) {
        if (!row->is_text(9)) return damaged("a player record has no name");
        if (!player_problem(*row, out.size).empty()) continue;
        out.players.push_back({row->text(9), player_of(*row)});
    }
    if (rc != SQLITE_DONE) return describe(db.failure(), path);
    return Ok{};
}

Status read_age(Database& db, StoredWorld& out, const std::filesystem::path& path) {
    Result<Statement> row = db.prepare("SELECT age FROM clock WHERE id = 0");
    if (!row) return damaged(row.error().message);
    const int rc = row->step();
    if (rc == SQLITE_DONE) return Ok{};  // never written: the world's clock has not started
    if (rc != SQLITE_ROW) return describe(db.failure(), path);
    if (!whole_and_in(*row, 0, 0, INT64_MAX)) return damaged("the world's age is not a count of ticks");
    out.age = static_cast<Tick>(row->integer(0));
    return Ok{};
}

Status read_actors(Database& db, StoredWorld& out, const std::filesystem::path& path) {
    Result<Statement> row = db.prepare("SELECT id, name FROM actors");
    if (!row) return damaged(row.error().message);
    int rc;
    while ((rc = row->step()) == SQLITE_ROW) {
        if (!whole_and_in(*row, 0, FIRST_PLAYER_ACTOR, MAX_ACTOR) || !row->is_text(1))
            return damaged("an actor is not a player's id and a name");
        out.actors.push_back({static_cast<ActorId>(row->integer(0)), row->text(1)});
    }
    if (rc != SQLITE_DONE) return describe(db.failure(), path);
    return Ok{};
}

Status read_activity(Database& db, StoredWorld& out, const std::filesystem::path& path) {
    Result<Statement> row = db.prepare("SELECT actor, last_played, edited FROM activity");
    if (!row) return damaged(row.error().message);
    int rc;
    while ((rc = row->step()) == SQLITE_ROW) {
        if (!whole_and_in(*row, 0, FIRST_PLAYER_ACTOR, MAX_ACTOR) || !whole_and_in(*row, 1, 0, INT64_MAX) ||
            !whole_and_in(*row, 2, 0, 1))
            return damaged("a player's activity is not a player's id, an age and a flag");
        out.activity.push_back({static_cast<ActorId>(row->integer(0)), static_cast<Tick>(row->integer(1)),
                                row->integer(2) != 0});
    }
    if (rc != SQLITE_DONE) return describe(db.failure(), path);
    return Ok{};
}

// The causes a file may name (events.h numbers them for files).
constexpr int64_t LAST_CAUSE = static_cast<int64_t>(Cause::Player);

Status read_journal_rows(Database& db, StoredJournal& out, WorldSize size,
                         const std::filesystem::path& path) {
    std::unordered_set<int64_t> known;
    for (const StoredType& type : out.types) known.insert(type.id);
    const int64_t wx = int64_t(size.width) * CHUNK_SIZE - 1, wy = int64_t(size.height) * CHUNK_SIZE - 1,
                  wz = int64_t(size.depth) * CHUNK_SIZE - 1;
    const auto most = static_cast<int64_t>(max_journal_changes(size));

    Result<int64_t> count = db.query_integer("SELECT count(*) FROM journal");
    if (!count) return describe(db.failure(), path);
    if (*count > most) return damaged("its journal holds more changes than a world of its size keeps");
    out.changes.reserve(static_cast<size_t>(std::max<int64_t>(*count, 0)));
    Result<Statement> row =
        db.prepare("SELECT tick, actor, cause, x, y, z, block_before, block_after FROM journal ORDER BY id");
    if (!row) return damaged(row.error().message);
    int rc;
    while ((rc = row->step()) == SQLITE_ROW) {
        if (static_cast<int64_t>(out.changes.size()) == most)
            return damaged("its journal holds more changes than a world of its size keeps");
        if (!whole_and_in(*row, 0, 0, INT64_MAX) || !whole_and_in(*row, 1, SYSTEM_ACTOR, MAX_ACTOR) ||
            !whole_and_in(*row, 2, 0, LAST_CAUSE))
            return damaged("a journalled change has no tick, actor or cause");
        if (!whole_and_in(*row, 3, 0, wx) || !whole_and_in(*row, 4, 0, wy) || !whole_and_in(*row, 5, 0, wz))
            return damaged("a journalled change lies outside the world");
        if (!row->is_integer(6) || !known.contains(row->integer(6)) || !row->is_integer(7) ||
            !known.contains(row->integer(7)))
            return damaged("a journalled change names no block type");
        out.changes.push_back({static_cast<Tick>(row->integer(0)), static_cast<ActorId>(row->integer(1)),
                               static_cast<Cause>(row->integer(2)), static_cast<int32_t>(row->integer(3)),
                               static_cast<int32_t>(row->integer(4)), static_cast<int32_t>(row->integer(5)),
                               row->integer(6), row->integer(7)});
    }
    if (rc != SQLITE_DONE) return describe(db.failure(), path);
    return Ok{};
}

// --- Writing ---------------------------------------------------------------------------

struct Inserts {
    Statement type, cell, player, named_player, actor, age, change, activity;
};

Result<Inserts> prepare_inserts(Database& db) {
    Inserts inserts;
    for (auto [into, sql] : {std::pair<Statement*, std::string_view>{&inserts.type, PUT_TYPE},
                             {&inserts.cell, PUT_CELL},
                             {&inserts.player, PUT_PLAYER},
                             {&inserts.named_player, PUT_NAMED_PLAYER},
                             {&inserts.actor, PUT_ACTOR},
                             {&inserts.age, PUT_AGE},
                             {&inserts.change, PUT_CHANGE},
                             {&inserts.activity, PUT_ACTIVITY}}) {
        Result<Statement> stmt = db.prepare(sql);
        if (!stmt) return stmt.error();
        *into = std::move(stmt.value());
    }
    return inserts;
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

// The player's nine columns, bound from index 1.
void bind_player(Statement& stmt, const StoredPlayer& p) {
    stmt.bind(1, double{p.x});
    stmt.bind(2, double{p.y});
    stmt.bind(3, double{p.z});
    stmt.bind(4, double{p.yaw});
    stmt.bind(5, double{p.pitch});
    stmt.bind(6, p.selected.namespace_);
    stmt.bind(7, p.selected.path);
    stmt.bind(8, int64_t{p.flying});
    stmt.bind(9, int64_t{p.fast});
}

Status insert_player(Statement& stmt, Database& db, const StoredPlayer& p) {
    bind_player(stmt, p);
    return run(stmt, db);
}

Status insert_named_player(Statement& stmt, Database& db, const StoredNamedPlayer& p) {
    bind_player(stmt, p.state);
    stmt.bind(10, p.name);
    return run(stmt, db);
}

Status insert_activity(Statement& stmt, Database& db, const StoredActivity& activity) {
    stmt.bind(1, int64_t{activity.actor});
    stmt.bind(2, static_cast<int64_t>(std::min<Tick>(activity.last_played, INT64_MAX)));
    stmt.bind(3, int64_t{activity.edited ? 1 : 0});
    return run(stmt, db);
}

Status insert_actor(Statement& stmt, Database& db, const StoredActor& actor) {
    stmt.bind(1, int64_t{actor.id});
    stmt.bind(2, actor.name);
    return run(stmt, db);
}

Status insert_age(Statement& stmt, Database& db, Tick age) {
    stmt.bind(1, static_cast<int64_t>(age));
    return run(stmt, db);
}

Status insert_change(Statement& stmt, Database& db, const StoredChange& change) {
    stmt.bind(1, static_cast<int64_t>(change.tick));
    stmt.bind(2, int64_t{change.actor});
    stmt.bind(3, int64_t{static_cast<uint8_t>(change.cause)});
    stmt.bind(4, int64_t{change.x});
    stmt.bind(5, int64_t{change.y});
    stmt.bind(6, int64_t{change.z});
    stmt.bind(7, change.before);
    stmt.bind(8, change.after);
    return run(stmt, db);
}

// Creates the schema and every row of `world` in one transaction.
Status fill_new_file(Database& db, const StoredWorld& world) {
    const std::string header =
        "PRAGMA journal_mode = WAL; PRAGMA application_id = " + std::to_string(WORLD_APPLICATION_ID) +
        "; PRAGMA user_version = " + std::to_string(WORLD_FORMAT_VERSION) + ";";
    if (Status set = db.exec(header.c_str()); !set) return set;
    if (Status began = db.exec("BEGIN"); !began) return began;
    if (Status made = db.exec(schema_of(WORLD_FORMAT_VERSION).c_str()); !made) return made;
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
    if (world.age != 0)
        if (Status done = insert_age(put->age, db, world.age); !done) return done;
    for (const StoredActor& actor : world.actors)
        if (Status done = insert_actor(put->actor, db, actor); !done) return done;
    for (const StoredChange& change : world.journal)
        if (Status done = insert_change(put->change, db, change); !done) return done;
    for (const StoredActivity& activity : world.activity)
        if (Status done = insert_activity(put->activity, db, activity); !done) return done;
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

uint64_t max_journal_changes(WorldSize size) {
    return uint64_t(uint32_t(size.width)) * uint32_t(size.height) * uint32_t(size.depth) * CHUNK_SIZE *
           CHUNK_SIZE * CHUNK_SIZE;  // one a cell
}

uintmax_t max_world_file_bytes(WorldSize size) {
    const uintmax_t cells = uint64_t(uint32_t(size.width)) * uint32_t(size.height) * uint32_t(size.depth) *
                            CHUNK_SIZE * CHUNK_SIZE * CHUNK_SIZE;
    return cells * MAX_BYTES_PER_CELL + max_journal_changes(size) * MAX_BYTES_PER_JOURNAL_CHANGE +
           SPARE_FILE_BYTES;
}

Status check_schema(Database& db, int64_t version, const std::filesystem::path& path) {
    const std::vector<SchemaObject>* expected = expected_schema(version);
    if (expected == nullptr || expected->empty()) return damaged("no schema is known for its format");
    Result<Statement> row = db.prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema");
    if (!row) return describe(db.failure(), path);  // SQLite could not even parse it
    std::vector<bool> seen(expected->size(), false);
    int rc;
    while ((rc = row->step()) == SQLITE_ROW) {
        Result<SchemaObject> object = schema_object(*row);
        if (!object) return object.error();
        const auto ours = std::find_if(expected->begin(), expected->end(),
                                       [&](const SchemaObject& o) { return o.name == object->name; });
        const std::string name = in_quotes(object->name);
        if (ours == expected->end())
            return altered("it holds " + std::string(article(object->type)) + " " + printable(object->type) +
                           " " + name + ", which worlds do not have");
        if (ours->type != object->type)
            return altered(name + " is " + article(object->type) + " " + printable(object->type) +
                           ", where worlds have " + article(ours->type) + " " + ours->type);
        if (*ours != *object) return altered("its " + ours->type + " " + name + " is not made as a world's");
        const auto index = static_cast<size_t>(ours - expected->begin());
        if (seen[index]) return damaged("its schema lists " + name + " twice");
        seen[index] = true;
    }
    if (rc != SQLITE_DONE) return describe(db.failure(), path);
    for (size_t i = 0; i < expected->size(); ++i)
        if (!seen[i])
            return altered("it lacks the " + (*expected)[i].type + " " + in_quotes((*expected)[i].name));
    return Ok{};
}

namespace {

// A file checked as a world of `size` up to its rows, through a read-only
// connection under the step budget.
struct CheckedFile {
    Database db;
    int64_t version = 0;
};

// SQLite's own check of each of the format's tables with its indexes (the first
// problem is enough): the journal's only when `with_journal`, since an opening
// never reads it and it may be far larger than the rest of the world.
Status quick_check(Database& db, int64_t version, const std::filesystem::path& path, bool with_journal) {
    for (const SchemaObject& object : *expected_schema(version)) {
        if (object.type != "table" || (!with_journal && object.name == JOURNAL_TABLE)) continue;
        Result<Statement> check = db.prepare("PRAGMA quick_check(" + object.name + ")");
        if (!check) return describe(db.failure(), path);
        if (check->step() != SQLITE_ROW) return describe(db.failure(), path);
        if (std::string verdict = check->text(0); verdict != "ok") {
            // SQLite's report may span lines ("*** in database main ***\nPage 4: ..."): keep it to one.
            constexpr std::string_view HEADING = "*** in database main ***\n";
            if (verdict.starts_with(HEADING)) verdict.erase(0, HEADING.size());
            std::replace(verdict.begin(), verdict.end(), '\n', ' ');
            return damaged(verdict);
        }
    }
    return Ok{};
}

Result<CheckedFile> open_checked(const std::filesystem::path& path, WorldSize size, bool with_journal) {
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(path, error);
    if (!error && bytes < SQLITE_HEADER_BYTES && bytes > 0 && starts_like_sqlite(path))
        return damaged("the file ends inside its header");
    // SQLite's checks and counts walk the whole file within one of its steps, where
    // the budget cannot stop them: the size must bound them first.
    std::error_code no_log;
    const uintmax_t log_bytes = std::filesystem::file_size(with_suffix(path, "-wal"), no_log);
    const uintmax_t total = (error ? 0 : bytes) + (no_log ? 0 : log_bytes);
    if (const uintmax_t most = max_world_file_bytes(size); total > most) {
        return make_error("not a world file: " + std::to_string(total >> 20) +
                          " MB, more than a world of this game can take (" + std::to_string(most >> 20) +
                          " MB)");
    }
    SqlFailure failure;
    Result<Database> db = Database::open(path, SQLITE_OPEN_READONLY, &failure);
    if (!db) return describe(failure, path);
    db->limit_steps(BASE_STEPS + STEPS_PER_BYTE * total);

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
    // Before SQLite's own check, which would run what a view or an index on an
    // expression names.
    if (Status ours = check_schema(*db, *version, path); !ours) return ours.error();
    if (Status checked = quick_check(*db, *version, path, with_journal); !checked) return checked.error();
    return CheckedFile{std::move(db.value()), *version};
}

}  // namespace

Result<StoredWorld> read_world_file(const std::filesystem::path& path, WorldSize size) {
    Result<CheckedFile> file = open_checked(path, size, false);
    if (!file) return file.error();
    Database& db = file->db;
    StoredWorld world;
    if (Status read = read_world_row(db, world, size, path); !read) return read.error();
    if (Status read = read_types(db, world, path); !read) return read.error();
    if (Status read = read_cells(db, world, path); !read) return read.error();
    if (Status read = read_player(db, world, path); !read) return read.error();
    if (file->version >= FIRST_FORMAT_WITH_PLAYERS)
        if (Status read = read_named_players(db, world, path); !read) return read.error();
    if (file->version >= FIRST_FORMAT_WITH_JOURNAL) {
        if (Status read = read_age(db, world, path); !read) return read.error();
        if (Status read = read_actors(db, world, path); !read) return read.error();
    }
    if (file->version >= FIRST_FORMAT_WITH_ACTIVITY)
        if (Status read = read_activity(db, world, path); !read) return read.error();
    return world;
}

Result<StoredJournal> read_journal_file(const std::filesystem::path& path, WorldSize size) {
    Result<CheckedFile> file = open_checked(path, size, true);
    if (!file) return file.error();
    StoredWorld world;
    if (Status read = read_world_row(file->db, world, size, path); !read) return read.error();
    if (Status read = read_types(file->db, world, path); !read) return read.error();
    StoredJournal journal;
    journal.types = std::move(world.types);
    if (file->version >= FIRST_FORMAT_WITH_JOURNAL)
        if (Status read = read_journal_rows(file->db, journal, size, path); !read) return read.error();
    return journal;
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

Result<LiveFile> LiveFile::open(const std::filesystem::path& path, GameLock lock, SideFiles before) {
    LiveFile file;
    file.path_ = path;
    file.lock_ = std::move(lock);
    file.side_files_before_ = before;
    SqlFailure failure;
    Result<Database> db = Database::open(path, SQLITE_OPEN_READWRITE, &failure);
    if (!db) return describe(failure, path);
    file.db_ = std::move(db.value());
    // Until the first commit, closing must not fold an old log into the file.
    file.db_.keep_log_on_close(true);
    // SQLite quietly opens a write-protected file read-only.
    if (file.db_.is_read_only()) return make_error("cannot write to it: the file is read-only");
    // NORMAL: a commit reaches the operating system before it returns, so killing
    // the game loses nothing committed; only a power cut may lose the last few.
    // No automatic checkpoint: it would run inside a frame's commit.
    // The wait is for the checkpointer's rare restarting checkpoint (see there).
    const std::string settings =
        "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0; PRAGMA busy_timeout = " +
        std::to_string(LOCK_WAIT_MS);
    if (Status set = file.db_.exec(settings.c_str()); !set)
        return describe(file.db_.failure(), path, "cannot open it for writing: ");

    // The schema once more, now that no other game can change the file: the one
    // read before may have been another file at this path.
    file.db_.limit_steps(BASE_STEPS);
    Result<int64_t> version = file.db_.query_integer("PRAGMA user_version");
    if (!version) return describe(file.db_.failure(), path);
    if (Status ours = check_schema(file.db_, *version, path); !ours) return ours.error();
    file.format_ = *version;
    Result<Statement> mode = file.db_.prepare("PRAGMA journal_mode");
    if (!mode || mode->step() != SQLITE_ROW) return describe(file.db_.failure(), path);
    file.wal_ = mode->text(0) == "wal";
    file.db_.unlimit_steps();

    if (Status prepared = file.prepare(0, file.format_); !prepared) return prepared.error();
    return file;
}

struct LiveFile::Wanted {
    Statement* into;
    std::string_view sql;
    int64_t format;  // the first format with its tables
};

std::array<LiveFile::Wanted, 16> LiveFile::statements() {
    return {{
        {&st_.begin, "BEGIN", 1},
        {&st_.commit, "COMMIT", 1},
        {&st_.rollback, "ROLLBACK", 1},
        {&st_.put_type, PUT_TYPE, 1},
        {&st_.put_cell, PUT_CELL, 1},
        {&st_.drop_cell, DROP_CELL, 1},
        {&st_.put_player, PUT_PLAYER, 1},
        {&st_.put_named_player, PUT_NAMED_PLAYER, FIRST_FORMAT_WITH_PLAYERS},
        {&st_.put_actor, PUT_ACTOR, FIRST_FORMAT_WITH_JOURNAL},
        {&st_.put_age, PUT_AGE, FIRST_FORMAT_WITH_JOURNAL},
        {&st_.put_change, PUT_CHANGE, FIRST_FORMAT_WITH_JOURNAL},
        {&st_.trim_journal, TRIM_JOURNAL, FIRST_FORMAT_WITH_JOURNAL},
        {&st_.put_activity, PUT_ACTIVITY, FIRST_FORMAT_WITH_ACTIVITY},
        {&st_.drop_named_player, DROP_NAMED_PLAYER, FIRST_FORMAT_WITH_ACTIVITY},
        {&st_.drop_actor, DROP_ACTOR, FIRST_FORMAT_WITH_ACTIVITY},
        {&st_.drop_activity, DROP_ACTIVITY, FIRST_FORMAT_WITH_ACTIVITY},
    }};
}

Status LiveFile::prepare(int64_t from, int64_t to) {
    for (const Wanted& w : statements()) {
        if (w.format <= from || w.format > to) continue;
        Result<Statement> stmt = db_.prepare(w.sql);
        if (!stmt) return stmt.error();
        *w.into = std::move(stmt.value());
    }
    return Ok{};
}

LiveFile& LiveFile::operator=(LiveFile&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        lock_ = std::move(other.lock_);
        db_ = std::move(other.db_);
        st_ = std::move(other.st_);
        format_ = other.format_;
        upgrading_ = other.upgrading_;
        checkpointer_ = std::move(other.checkpointer_);
        side_files_before_ = other.side_files_before_;
        checkpoint_failure_ = std::move(other.checkpoint_failure_);
        checkpointer_failed_ = other.checkpointer_failed_;
        wrote_ = other.wrote_;
        wal_ = other.wal_;
    }
    return *this;
}

LiveFile::~LiveFile() {
    close();
}

Status LiveFile::begin() {
    // A file someone turned to another journal mode goes back to the log that
    // makes each commit cheap and safe.
    if (!wal_) {
        if (Status set = db_.exec("PRAGMA journal_mode = WAL"); !set) return set;
        wal_ = true;
    }
    if (Status began = run(st_.begin, db_); !began) return began;
    if (format_ >= WORLD_FORMAT_VERSION) return Ok{};
    // An older file gains what the newer formats add inside the first transaction
    // that writes to it: all of it lands with that write, or none of it.
    if (Status upgraded = db_.exec(upgrade_from(format_).c_str()); !upgraded) return upgraded;
    upgrading_ = true;
    return prepare(format_, WORLD_FORMAT_VERSION);
}

Status LiveFile::commit() {
    if (Status done = run(st_.commit, db_); !done) return done;
    if (upgrading_) format_ = WORLD_FORMAT_VERSION;
    upgrading_ = false;
    if (!wrote_) db_.keep_log_on_close(false);  // from now on a clean close folds the log in
    wrote_ = true;
    // Started by the first commit: the file is surely in log mode by now, and a
    // world only looked at needs none.
    if (!checkpointer_ && !checkpointer_failed_) {
        Result<std::unique_ptr<Checkpointer>> started = Checkpointer::start(path_, db_);
        if (started) {
            checkpointer_ = std::move(started.value());
        } else {
            // The log must not grow for ever: SQLite's own checkpoint, in the frame, then.
            sqlite3_wal_autocheckpoint(db_.handle(), CHECKPOINT_PAGES);
            checkpointer_failed_ = true;
            checkpoint_failure_ = "cannot start folding the log in: " + started.error().message;
        }
    }
    return Ok{};
}

std::string LiveFile::take_checkpoint_failure() {
    if (!checkpoint_failure_.empty()) return std::exchange(checkpoint_failure_, {});
    return checkpointer_ ? checkpointer_->take_failure() : std::string();
}

void LiveFile::rollback() {
    st_.rollback.step();
    st_.rollback.reset();
    if (upgrading_) {
        // The newer formats' tables went with the transaction, and their statements with them.
        for (const Wanted& w : statements())
            if (w.format > format_) *w.into = {};
    }
    upgrading_ = false;
}

Status LiveFile::put_type(const StoredType& type) {
    return insert_type(st_.put_type, db_, type);
}

Status LiveFile::put_cell(const StoredCell& cell) {
    return insert_cell(st_.put_cell, db_, cell);
}

Status LiveFile::drop_cell(int32_t x, int32_t y, int32_t z) {
    st_.drop_cell.bind(1, int64_t{x});
    st_.drop_cell.bind(2, int64_t{y});
    st_.drop_cell.bind(3, int64_t{z});
    return run(st_.drop_cell, db_);
}

Status LiveFile::put_player(const StoredPlayer& player) {
    return insert_player(st_.put_player, db_, player);
}

Status LiveFile::put_named_player(const StoredNamedPlayer& player) {
    return insert_named_player(st_.put_named_player, db_, player);
}

Status LiveFile::put_actor(const StoredActor& actor) {
    return insert_actor(st_.put_actor, db_, actor);
}

Status LiveFile::put_age(Tick age) {
    return insert_age(st_.put_age, db_, age);
}

Status LiveFile::put_change(const StoredChange& change) {
    return insert_change(st_.put_change, db_, change);
}

Status LiveFile::trim_journal(uint64_t keep) {
    st_.trim_journal.bind(1, static_cast<int64_t>(std::min<uint64_t>(keep, INT64_MAX)));
    return run(st_.trim_journal, db_);
}

Status LiveFile::put_activity(const StoredActivity& activity) {
    return insert_activity(st_.put_activity, db_, activity);
}

Status LiveFile::forget_player(const std::string& name, ActorId actor) {
    st_.drop_named_player.bind(1, name);
    if (Status done = run(st_.drop_named_player, db_); !done) return done;
    st_.drop_actor.bind(1, int64_t{actor});
    if (Status done = run(st_.drop_actor, db_); !done) return done;
    st_.drop_activity.bind(1, int64_t{actor});
    return run(st_.drop_activity, db_);
}

bool LiveFile::still_at_path() const {
    return lock_.still_at(path_);
}

void LiveFile::close() {
    st_ = {};
    // The checkpoint under way finishes first; the game's connection, the last
    // one, then folds the rest of the log in as it closes.
    checkpointer_.reset();
    if (db_.is_open()) {
        db_.close();
        if (!wrote_) remove_side_files_made_since(path_, side_files_before_);
    }
    // Last: another game may have the file only once this one is done with it.
    lock_.release();
}

}  // namespace vellmora::store
