// Format 3: the journal, the world's age and the actors' ids; format 4: the
// server's players' activity. Older files (format 1, from before the server;
// format 2, from before the journal; format 3, from before the activity) open
// unchanged and become the newest format with their first write, in that
// write's transaction, keeping their changes and players; their journal starts
// with that write if they had none.
#include <sqlite3.h>

#include "store_fixtures.h"

namespace vellmora {
namespace {

using namespace store_test;
using namespace std::chrono_literals;

// A default-made time point is the clock's epoch. The saves below are given times counted from it,
// such as T0 + 1s, so the time a save is told does not depend on when the test runs.
const WorldStore::Clock::time_point T0{};

// A world file as an older format laid it out: seed 77, the SMALL extent, one
// stored cell (glass at 3, 8, 3), the game's player and, from format 2 on, the
// server's player "ada". Made as this game makes a world, then taken back to
// that format (its tables are the format's, word for word).
void write_old_format(const fs::path& path, int format) {
    std::ostringstream messages;
    {
        Result<WorldStore> made = WorldStore::open(path, SMALL, 77, messages);
        // ASSERT_TRUE leaves only this helper, so after a failure here the calling test still runs
        // on. The scope around the store ends it before run_sql opens the same file.
        ASSERT_TRUE(made) << made.error().message;
        VoxelWorld world = generated_world(saving_atlas());
        (void)made->restore(world, saving_atlas());
    }
    // The whole step back is one transaction, the version number included. None of formats 1 to 3
    // has the activity table, so it goes whatever the format. The block type is inserted before
    // the cell, whose last value, 1, is that type's number.
    std::string sql = "BEGIN;\nDROP TABLE activity;\n";
    if (format < 3) sql += "DROP TABLE clock;\nDROP TABLE actors;\nDROP TABLE journal;\n";
    sql += R"(
INSERT INTO block_types VALUES (1, 'vellmora', 'glass');
INSERT INTO cells VALUES (3, 8, 3, 1);
INSERT INTO player VALUES (0, 4.5, 5.0, 6.5, 0.5, 0.25, 'vellmora', 'dirt', 0, 0);
)";
    if (format == 1) {
        sql += "DROP TABLE players;\n";
    } else {
        // These values must agree with `ada` in the upgrade test, which is compared as a whole:
        // position, the two angles, the lamp, then flying as 1 and fast as 0.
        sql += "INSERT INTO players VALUES ('ada', 9.5, 5.0, 9.5, 1.0, 0.5, 'vellmora', 'lamp', 1, 0);\n";
    }
    sql += "PRAGMA user_version = " + std::to_string(format) + ";\nCOMMIT;";
    run_sql(path, sql);
}

// Reads one integer past the store, over a read-only connection of its own, so it sees what has
// been committed to the file. A statement that does not prepare or gives no row yields -1, which
// no count or version expected here equals.
int64_t integer_of(const fs::path& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    // SQLite refuses to close a connection that still has unfinalized statements, so the statement
    // goes first; finalizing a null one does nothing.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

TEST(WorldFormat, AnOlderFileOpensAsItIsAndIsUpgradedByItsFirstWrite) {
    const Atlas atlas = saving_atlas();
    const PlayerState ada{{9.5f, 5.0f, 9.5f}, 1.0f, 0.5f, id_of(atlas, "lamp"), true, false};
    for (const int format : {1, 2, 3}) {
        SCOPED_TRACE("format " + std::to_string(format));
        TempFolder dir;
        const fs::path path = dir / "old.vmw";
        write_old_format(path, format);
        const std::string before = read_bytes(path);
        std::ostringstream messages;
        {
            Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
            ASSERT_TRUE(store) << store.error().message;
            EXPECT_EQ(store->age(), 0u);
            // Being in the players table gives nobody an actor id: formats 2 and 3 hold "ada"
            // here, yet the first id is still free.
            EXPECT_EQ(store->actor_name(FIRST_PLAYER_ACTOR), std::nullopt);
            VoxelWorld world = generated_world(atlas);
            EXPECT_EQ(store->restore(world, atlas).stored_changes, 1u);
            EXPECT_EQ(world.get_block(3, 8, 3), id_of(atlas, "glass"));
            ASSERT_TRUE(store->stored_player(atlas).has_value());
            // Closing with the very player the file holds leaves nothing new to write, which the
            // byte comparison below relies on.
            ASSERT_TRUE(store->close(atlas, *store->stored_player(atlas)));
        }
        EXPECT_TRUE(read_bytes(path) == before) << "opening and closing wrote something";
        // Formats 1 and 2 have no journal table at all; the reader has to give an empty list for
        // them, not an error.
        Result<JournalRead> journal = read_journal(path, SMALL, atlas);
        ASSERT_TRUE(journal) << journal.error().message;
        EXPECT_TRUE(journal->changes.empty());

        // The actor is filled in later because its id comes from the opened store. The cell is not
        // the one with the glass, so digging it adds a second stored row instead of replacing the
        // first.
        CellChange broken{.tick = 40, .cell = {1, 4, 1}, .before = id_of(atlas, "dirt"), .after = AIR};
        {
            Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
            ASSERT_TRUE(store) << store.error().message;
            VoxelWorld world = generated_world(atlas);
            (void)store->restore(world, atlas);
            broken.actor = store->actor_of("bo");
            broken.cause = Cause::Player;
            store->record({&broken, 1}, atlas);
            store->stage_named_player("bo", {{2.5f, 5.0f, 2.5f}, 0.0f, 0.0f, AIR, false, false}, atlas);
            ASSERT_TRUE(store->save_edits(T0 + 1s));
            // Checked while the store is still open, so the upgrade must have come with
            // save_edits() and not with the close() below.
            EXPECT_EQ(integer_of(path, "PRAGMA user_version"), WORLD_FORMAT_VERSION)
                << "upgraded with the first write";
            // Set after the save, so the age can reach the file only through close(). That call is
            // given no player, so the game's own row must stay as it was.
            store->set_age(41);
            ASSERT_TRUE(store->close());
        }
        // Format 1 had no players table to carry over, so only "bo" is there; formats 2 and 3 end
        // with "ada" and "bo".
        EXPECT_EQ(integer_of(path, "SELECT count(*) FROM players"), format == 1 ? 1 : 2);

        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(atlas);
        EXPECT_EQ(store->restore(world, atlas).stored_changes, 2u);
        EXPECT_EQ(world.get_block(3, 8, 3), id_of(atlas, "glass")) << "the older change is kept";
        EXPECT_EQ(world.get_block(1, 4, 1), AIR);
        EXPECT_EQ(store->named_player("ada", atlas), format == 1 ? std::nullopt : std::optional(ada));
        EXPECT_TRUE(store->named_player("bo", atlas).has_value());
        const std::optional<PlayerState> own = store->stored_player(atlas);
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(own->position, glm::vec3(4.5f, 5.0f, 6.5f)) << "the game's own player is left as it was";
        EXPECT_EQ(store->age(), 41u);
        EXPECT_EQ(store->actor_of("bo"), broken.actor);
        journal = read_journal(path, SMALL, atlas);
        ASSERT_TRUE(journal) << journal.error().message;
        // The glass counts among the two stored changes but has no journal entry, since it was
        // placed before there was a journal to hold it. For an upgraded file like this one,
        // replaying the journal alone does not rebuild the stored world.
        EXPECT_EQ(journal->changes, std::vector<CellChange>{broken}) << "the journal starts with the upgrade";
        EXPECT_EQ(messages.str(), "");
    }
}

TEST(WorldFormat, ANewFileIsTheNewestFormatAndKeepsNamedPlayersApartFromTheGamesOwn) {
    TempFolder dir;
    const fs::path path = dir / "new.vmw";
    const Atlas atlas = saving_atlas();
    std::ostringstream messages;
    const PlayerState own{{1.5f, 5.0f, 1.5f}, 0.0f, 0.0f, id_of(atlas, "dirt"), false, false};
    {
        Result<WorldStore> store = WorldStore::open(path, SMALL, 5, messages);
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);
        store->stage_named_player("Jürgen", {{7.0f, 6.0f, 8.0f}, 2.0f, -1.0f, AIR, false, true}, atlas);
        ASSERT_TRUE(store->close(atlas, own));
    }
    EXPECT_EQ(integer_of(path, "PRAGMA user_version"), WORLD_FORMAT_VERSION);
    Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->stored_player(atlas), own);
    const std::optional<PlayerState> named = store->named_player("Jürgen", atlas);
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->position, glm::vec3(7.0f, 6.0f, 8.0f));
    EXPECT_TRUE(named->fast);
    // Only ASCII letters differ in case between the two spellings; the ü is the same small letter
    // in both, so this shows nothing about matching ü with Ü.
    EXPECT_EQ(store->named_player("jüRGEN", atlas), named) << "a name is one whatever its letters' case";
}

TEST(WorldFormat, EachFormatIsReadOnlyWithExactlyItsOwnTables) {
    struct Case {
        const char* name;
        const char* sql;
        std::string cause;
    };
    // The cases start from a world in the newest format and change its tables, its version number
    // or both. The first one has several tables too many for format 2, yet the expected cause
    // names the clock alone: a refusal reports one finding.
    const Case cases[] = {
        {"format 2 holding format 3's tables", "PRAGMA user_version = 2",
         "altered by another program: it holds a table \"clock\", which worlds do not have"},
        {"format 1 holding the players",
         "DROP TABLE activity; DROP TABLE clock; DROP TABLE actors; DROP TABLE journal; "
         "PRAGMA user_version = 1",
         "altered by another program: it holds a table \"players\", which worlds do not have"},
        {"format 4 without its journal", "DROP TABLE journal",
         "altered by another program: it lacks the table \"journal\""},
        {"format 3 holding format 4's activity", "PRAGMA user_version = 3",
         "altered by another program: it holds a table \"activity\", which worlds do not have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path path = dir / "world.vmw";
        make_world(path, 10);
        run_sql(path, c.sql);
        const std::string before = read_bytes(path);
        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
        ASSERT_FALSE(store) << "opened";
        // open() puts the path before the cause, while read_journal() gives the cause bare, as the
        // last check of this loop expects.
        EXPECT_EQ(store.error().message, path.string() + ": " + c.cause);
        EXPECT_TRUE(read_bytes(path) == before) << "the file changed";
        Result<JournalRead> journal = read_journal(path, SMALL, saving_atlas());
        ASSERT_FALSE(journal) << "its journal was read";
        EXPECT_EQ(journal.error().message, c.cause);
    }
}

}  // namespace
}  // namespace vellmora
