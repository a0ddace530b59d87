// World files made by someone else's program: anything beyond the format's own
// tables is refused with one line and the file's bytes unchanged; a stored player
// the game cannot stand anywhere sensible is put at the spawn with one warning
// line, and the world itself still opens. Opening a file never hangs: whatever
// the file holds, the schema check refuses it before a row is read, and every
// statement runs under a step budget (tested on its own below).
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "player/player.h"
#include "store/database.h"
#include "store/world_file.h"
#include "store_fixtures.h"

namespace vellmora {
namespace {

using namespace store_test;

// A statement that never ends, for views and triggers that would stall a reader.
constexpr const char* ENDLESS =
    "WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r";

// Sets one column of the stored player through SQLite's own binding of a double.
void set_player(const fs::path& path, const std::string& column, double value) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // A column name cannot be a bound parameter, so it is joined into the text. The value is
    // bound, which carries infinity and 1e300 as doubles with no decimal text in between.
    const std::string sql = "UPDATE player SET " + column + " = ?1";
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_double(stmt, 1, value);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// Puts a NaN into the stored player's pitch as a program writing the file's bytes
// would: SQLite itself stores a NaN as NULL, which the table refuses.
void nan_pitch(const fs::path& path) {
    // The mark is stored first so that its eight bytes can be found in the file. It has a fraction
    // because SQLite may store a whole-valued real in a shorter integer form, and then these bytes
    // would not be there.
    constexpr double MARK = 0.123456789;
    set_player(path, "pitch", MARK);
    std::string bytes = read_bytes(path);
    char mark[8], nan[8];
    uint64_t bits;
    std::memcpy(&bits, &MARK, 8);
    // In IEEE 754 an exponent of all ones with a nonzero fraction is a NaN; here the top fraction
    // bit is the one set, which makes it a quiet NaN.
    const uint64_t nan_bits = 0x7FF8000000000000ull;
    for (int i = 0; i < 8; ++i) {  // records hold doubles big-endian
        // Shifting takes the bytes from the value and not from memory, so their order is right on
        // any host. For the NaN, i = 0 shifts by 56 and gives 0x7F, i = 1 shifts by 48 and gives
        // 0xF8, and the rest are zero.
        mark[i] = static_cast<char>(bits >> (56 - 8 * i));
        nan[i] = static_cast<char>(nan_bits >> (56 - 8 * i));
    }
    const size_t at = bytes.find(std::string(mark, 8));
    ASSERT_NE(at, std::string::npos);
    // The replacement is exactly as long as the mark, so nothing else in the file moves and the
    // sizes kept in its records and pages stay true.
    bytes.replace(at, 8, std::string(nan, 8));
    write_bytes(path, bytes);
}

// One alteration of a good world and the reason expected for its refusal. The reason is compared
// in full, so a file refused on other grounds fails its case as well.
struct Refused {
    const char* name;
    std::function<void(const fs::path&)> alter;
    std::string cause;  // what follows "<path>: "
};

TEST(WorldStoreHostileFiles, AnythingBeyondTheFormatsTablesIsRefusedUntouched) {
    const std::string altered = "altered by another program: ";
    const Refused cases[] = {
        {"a view in place of the cells table, endless",
         [](const fs::path& p) {
             // The view bears the table's name and four columns, so a plain SELECT from cells
             // would prepare as usual and then run without end. Only a look at the kind of object
             // tells the two apart before that.
             run_sql(p,
                     std::string(
                         "DROP TABLE cells; CREATE VIEW cells (x, y, z, block) AS SELECT 0, 0, 0, n FROM (") +
                         ENDLESS + ")");
         },
         altered + "\"cells\" is a view, where worlds have a table"},
        {"a view in place of the player table",
         [](const fs::path& p) {
             run_sql(p, "DROP TABLE player; CREATE VIEW player AS SELECT 0 AS id, 1.0 AS x");
         },
         altered + "\"player\" is a view, where worlds have a table"},
        {"a trigger that stalls the first saved edit",
         [](const fs::path& p) {
             // Nothing sets this trigger off while the file is merely opened; it would run with
             // the first row inserted into cells. It therefore has to be found in the schema, not
             // by trying the tables.
             run_sql(p,
                     std::string("CREATE TRIGGER stall AFTER INSERT ON cells BEGIN SELECT count(*) FROM (") +
                         ENDLESS + "); END");
         },
         altered + "it holds a trigger \"stall\", which worlds do not have"},
        {"an extra table", [](const fs::path& p) { run_sql(p, "CREATE TABLE notes (text TEXT)"); },
         altered + "it holds a table \"notes\", which worlds do not have"},
        {"an extra index", [](const fs::path& p) { run_sql(p, "CREATE INDEX by_block ON cells (block)"); },
         altered + "it holds an index \"by_block\", which worlds do not have"},
        {"an index on the journal",
         [](const fs::path& p) { run_sql(p, "CREATE INDEX by_actor ON journal (actor)"); },
         altered + "it holds an index \"by_actor\", which worlds do not have"},
        {"statistics from ANALYZE", [](const fs::path& p) { run_sql(p, "ANALYZE"); },
         altered + "it holds a table \"sqlite_stat1\", which worlds do not have"},
        {"a column added to a table",
         [](const fs::path& p) { run_sql(p, "ALTER TABLE player ADD COLUMN note TEXT"); },
         altered + "its table \"player\" is not made as a world's"},
        {"a table made without its checks",
         [](const fs::path& p) {
             // The rebuilt table also gets a row, so it is not refused for being empty: the
             // expected cause is about how the table is declared, not about what it holds.
             run_sql(p,
                     "DROP TABLE world; CREATE TABLE world (id INTEGER PRIMARY KEY, seed INTEGER NOT NULL, "
                     "width INTEGER NOT NULL, height INTEGER NOT NULL, depth INTEGER NOT NULL); "
                     "INSERT INTO world VALUES (0, 42, 2, 1, 2)");
         },
         altered + "its table \"world\" is not made as a world's"},
        {"a table missing", [](const fs::path& p) { run_sql(p, "DROP TABLE player"); },
         altered + "it lacks the table \"player\""},
        {"a name that would break the line",
         [](const fs::path& p) { run_sql(p, "CREATE TABLE \"two\nlines\" (a)"); },
         altered + "it holds a table \"two?lines\", which worlds do not have"},
        {"a log that makes it larger than any world of this size (sparse)",
         [](const fs::path& p) {
             // Resizing extends the empty log without writing data, which costs little disk where
             // sparse files are supported. The log alone is as large as the limit, so together
             // with the world file it is over. The expected line still shows the same number
             // twice, because the small excess is lost when the shift by 20 rounds down to whole
             // megabytes.
             const fs::path log = p.string() + "-wal";
             write_bytes(log, "");
             fs::resize_file(log, store::max_world_file_bytes(SMALL));
         },
         "not a world file: " + std::to_string((store::max_world_file_bytes(SMALL)) >> 20) +
             " MB, more than a world of this game can take (" +
             std::to_string(store::max_world_file_bytes(SMALL) >> 20) + " MB)"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path path = dir / "world.vmw";
        make_world(path, 50);
        c.alter(path);
        const std::string before = read_bytes(path);
        // One case brings its own log, so what is checked later is that the log's presence has not
        // changed, not that there is none. SQLite can create the -wal and -shm files just by
        // opening a database in WAL mode, so both are looked for.
        const bool log = fs::exists(dir / "world.vmw-wal");
        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages, {});
        ASSERT_FALSE(store) << "opened";
        EXPECT_EQ(store.error().message, path.string() + ": " + c.cause);
        EXPECT_EQ(store.error().exit_status, 1);
        EXPECT_TRUE(read_bytes(path) == before) << "the file changed";
        EXPECT_EQ(fs::exists(dir / "world.vmw-wal"), log) << "a log was made or taken away";
        EXPECT_FALSE(fs::exists(dir / "world.vmw-shm")) << "an index was left beside it";
    }
}

struct AtSpawn {
    const char* name;
    std::function<void(const fs::path&)> alter;
    std::string problem;  // what the warning says of the stored player
};

TEST(WorldStoreHostileFiles, AStoredPlayerOutsideTheWorldOrLookingPastVerticalStartsAtTheSpawn) {
    // The untouched coordinates in the messages show where the stored player stood: (1, 6, 1). The
    // world is 16 high, and 16 + 65 = 81 is refused while the next test accepts 16 + 63 = 79, so
    // the margin's edge lies between them. A pitch of 2.0 radians is 2 * 180 / pi = 114.592
    // degrees.
    const AtSpawn cases[] = {
        {"far outside the world", [](const fs::path& p) { set_player(p, "x", 1e6); },
         "stands outside the world, at (1e+06, 6, 1)"},
        {"below the world", [](const fs::path& p) { set_player(p, "y", -500); },
         "stands outside the world, at (1, -500, 1)"},
        {"above the world past the margin", [](const fs::path& p) { set_player(p, "y", 16 + 65); },
         "stands outside the world, at (1, 81, 1)"},
        {"pitch beyond 90 degrees", [](const fs::path& p) { set_player(p, "pitch", 2.0); },
         "looks past straight up or down (pitch 114.592 degrees)"},
        {"a NaN pitch", nan_pitch, "holds no usable position or view"},
        {"an infinite yaw",
         [](const fs::path& p) { set_player(p, "yaw", std::numeric_limits<double>::infinity()); },
         "holds no usable position or view"},
        {"a yaw too large for a float", [](const fs::path& p) { set_player(p, "yaw", 1e300); },
         "holds no usable position or view"},
        {"text for a position", [](const fs::path& p) { run_sql(p, "UPDATE player SET z = 'here'"); },
         "holds no usable position or view"},
        {"a flight flag of 7", [](const fs::path& p) { run_sql(p, "UPDATE player SET flying = 7"); },
         "holds no block or flight state"},
    };
    const Atlas atlas = saving_atlas();
    for (const AtSpawn& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path path = dir / "world.vmw";
        make_world(path, 50);
        c.alter(path);
        const std::string before = read_bytes(path);
        std::ostringstream messages;
        {
            Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages, {});
            ASSERT_TRUE(store) << store.error().message;
            // An empty optional is how the caller learns that there is no usable player. It is not
            // an error of the file: the store stays open and restores its 50 changes.
            EXPECT_FALSE(store->stored_player(atlas).has_value()) << "the player was put back as stored";
            VoxelWorld world = generated_world(atlas);
            EXPECT_EQ(store->restore(world, atlas).stored_changes, 50u) << "the world itself is good";
        }
        // The whole text is compared, so a second warning or any other message fails the case too.
        // The store has gone out of scope without close() by now, and the bytes must still be as
        // they were.
        EXPECT_EQ(messages.str(), "vellmora: the world file " + path.string() + ": the stored player " +
                                      c.problem + "; the player starts at the spawn point\n");
        EXPECT_TRUE(read_bytes(path) == before) << "the file changed";
    }
}

TEST(WorldStoreHostileFiles, APlayerJustOutsideTheWallsOrAtTheSteepestPitchIsPutBackAsStored) {
    // Each case replaces one column and leaves the rest of the stored player good. The positions
    // lie within the margin, 63 past the top or the far wall, where the test above goes 65 past
    // the top. The pitches sit exactly on the limit, so the limit itself has to be accepted.
    struct Case {
        const char* column;
        double value;
    };
    // Flight goes through the side walls and above the world; the game stops the
    // pitch just short of vertical.
    for (const Case& c : {Case{"x", -10.0}, Case{"z", 32.0 + 63.0}, Case{"y", 16.0 + 63.0},
                          Case{"pitch", double(PITCH_LIMIT)}, Case{"pitch", -double(PITCH_LIMIT)}}) {
        SCOPED_TRACE(std::string(c.column) + " = " + std::to_string(c.value));
        TempFolder dir;
        const fs::path path = dir / "world.vmw";
        make_world(path, 5);
        set_player(path, c.column, c.value);
        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages, {});
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_TRUE(store->stored_player(saving_atlas()).has_value());
        EXPECT_EQ(messages.str(), "");
    }
}

// --- The connection's own guards ---------------------------------------------------------

TEST(WorldStoreHostileFiles, AStepBudgetStopsAStatementThatNeverEndsAndEveryOneAfterIt) {
    Result<store::Database> db =
        store::Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db) << db.error().message;
    constexpr uint64_t BUDGET = 2'000'000;
    db->limit_steps(BUDGET);
    // count(*) gives its single row only once the inner query has ended. A plain SELECT would hand
    // over its first row at once, and the query could seem to have succeeded.
    const std::string endless = std::string("SELECT count(*) FROM (") + ENDLESS + ")";
    Result<int64_t> count = db->query_integer(endless.c_str());
    ASSERT_FALSE(count) << "the endless statement ended";
    // This code marks a statement that was stopped while running, which tells the budget's work
    // from a syntax error or a lack of memory.
    EXPECT_EQ(db->failure().code, SQLITE_INTERRUPT);
    EXPECT_GT(db->steps_taken(), BUDGET);
    // The count is looked at once a period and not at each step, so a statement may run over by up
    // to one period. With a period of 1000, for example, it would have to stop between 2,000,001
    // and 2,001,000 steps.
    EXPECT_LE(db->steps_taken(), BUDGET + store::Database::STEP_CHECK_PERIOD);
    constexpr const char* LONG =
        "WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r WHERE n < 10000) SELECT count(*) "
        "FROM r";
    // This statement ends by itself: n runs from 0 to 10000, which makes 10001 rows. It fails here
    // because the steps already spent stay counted. Once the limit is lifted the same text gives
    // 10001, so the budget alone was what stopped it.
    EXPECT_FALSE(db->query_integer(LONG)) << "the budget is for everything after it too";
    db->unlimit_steps();
    EXPECT_EQ(db->query_integer(LONG).value(), 10001);
}

TEST(WorldStoreHostileFiles, ConnectionsRunWithSQLitesDefensiveSettings) {
    TempFolder dir;
    Result<store::Database> db =
        store::Database::open(dir / "plain.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db) << db.error().message;
    // Creating the view and the trigger has to succeed; it is their use that is blocked. Had the
    // trigger fired, the inserted 1 would have brought a 99 with it and the count below would be
    // more than 1.
    ASSERT_TRUE(
        db->exec("CREATE TABLE t (a); CREATE VIEW v AS SELECT a FROM t; "
                 "CREATE TRIGGER doubled AFTER INSERT ON t BEGIN INSERT INTO t VALUES (99); END; "
                 "INSERT INTO t VALUES (1)"));
    EXPECT_EQ(db->query_integer("SELECT count(*) FROM t").value(), 1) << "a trigger fired";
    EXPECT_FALSE(db->query_integer("SELECT count(*) FROM v")) << "a view was read";
    // With this setting off, views, triggers and other parts of a file's schema cannot call SQL
    // functions that are not marked as innocuous.
    EXPECT_EQ(db->query_integer("PRAGMA trusted_schema").value(), 0);
    EXPECT_FALSE(db->query_integer("SELECT load_extension('libm.so.6')")) << "an extension loaded";
    // The failure of either statement is enough for exec to fail. In SQLite's defensive mode,
    // turning writable_schema on has no effect, so the UPDATE of the schema table is refused.
    EXPECT_FALSE(db->exec("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'x' WHERE name = 't'"))
        << "the schema was written as a table";
    // An in-memory database needs no file, so the refusal cannot come from a path that is missing
    // or not writable.
    EXPECT_FALSE(db->exec("ATTACH ':memory:' AS other")) << "a second database was attached";
}

}  // namespace
}  // namespace vellmora
