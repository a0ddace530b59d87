// The journal, the world's age and the actors' ids. Every change the store is
// given lands in the journal in the transaction of its cell's row, so the
// journal replayed on the generated terrain gives the stored world; the journal
// keeps the world's last changes and is never read at opening; ids and the age
// outlive the process.
#include <sstream>

#include "store/world_file.h"
#include "store_fixtures.h"

namespace vellmora {
namespace {

using namespace store_test;
using namespace std::chrono_literals;

// The clock's epoch. Saves are given times counted from it, in whole seconds that grow from save
// to save, so the tests need no waiting.
const WorldStore::Clock::time_point T0{};

// What the world authority does with one edit: the block goes into the world,
// and the change as applied is what the store is given.
CellChange apply(VoxelWorld& world, Tick tick, ActorId actor, BlockPos cell, BlockId block) {
    // The old block has to be read before set_block() replaces it; the other way round, `before`
    // would equal `after` and the change would look like none. The replay test depends on this
    // value for every entry.
    const CellChange change{tick, actor, Cause::Player, cell, world.get_block(cell.x, cell.y, cell.z), block};
    world.set_block(cell.x, cell.y, cell.z, block);
    return change;
}

// The world as the file holds it: the generated terrain with its rows restored.
uint64_t stored_hash(const fs::path& path, const Atlas& atlas) {
    std::ostringstream messages;
    Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
    // ASSERT macros return without a value and so cannot be used in a function that returns one.
    // ADD_FAILURE marks the test as failed, and the 0 only lets the caller go on to its
    // comparison.
    if (!store) {
        ADD_FAILURE() << store.error().message;
        return 0;
    }
    VoxelWorld world = generated_world(atlas);
    (void)store->restore(world, atlas);
    return world_hash(world);
}

TEST(WorldJournal, ReplayedOnTheGeneratedTerrainItGivesTheStoredWorld) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas atlas = saving_atlas();
    const BlockId stone = id_of(atlas, "stone"), dirt = id_of(atlas, "dirt"), glass = id_of(atlas, "glass"),
                  lamp = id_of(atlas, "lamp");
    std::vector<CellChange> made;  // every change, in the order it was applied
    std::ostringstream messages;
    // Two sessions of the same world: the journal goes on across them.
    for (int session = 0; session < 2; ++session) {
        // Each session starts from fresh terrain, and open_restored() has to put the stored rows
        // back into it. If it did not, the `before` values taken in the second session would not
        // follow on from the first, and the replay below would stop at them.
        VoxelWorld world = generated_world(atlas);
        std::optional<WorldStore> store = open_restored(path, world, atlas, messages, 9);
        ASSERT_TRUE(store);
        const ActorId ann = store->actor_of("ann"), bo = store->actor_of("bo");
        // The first session runs ticks 100 to 105 and the second 200 to 205, each with one more
        // change at its sixth tick after the start, so ticks rise across the whole journal.
        const Tick start = 100 * static_cast<Tick>(session + 1);
        for (Tick t = start; t < start + 6; ++t) {
            std::vector<CellChange> tick;
            // Ann's depth follows the tick: tick 100 has k = 0 and digs y = 4, tick 103 has k = 3
            // and digs y = 1, and tick 104 is back at y = 4.
            const auto k = static_cast<int32_t>(t % 4);
            // Ann digs a column down and fills it again; Bo builds and rebuilds
            // one cell, and both touch the same surface cell.
            tick.push_back(apply(world, t, ann, {3, 4 - k, 3}, AIR));
            tick.push_back(apply(world, t, bo, {6, 6, 6}, t % 2 ? glass : lamp));
            tick.push_back(apply(world, t, t % 2 ? ann : bo, {9, 4, 9}, t % 3 ? AIR : dirt));
            // True at ticks 101, 104, 200 and 203. The refill comes after the dig of the same
            // tick, so one cell can change twice within a tick and the journal has to keep the
            // order inside a tick as well.
            if (t % 3 == 2)
                for (int32_t y = 1; y <= 4; ++y)
                    tick.push_back(apply(world, t, ann, {3, y, 3}, y < 4 ? stone : dirt));
            // Some edits put back what is already there: tick 100 sets (9, 4, 9) to air and so
            // does tick 101. Such entries go before the store and `made` get the list, so both
            // hold real changes only.
            std::erase_if(tick, [](const CellChange& c) { return c.before == c.after; });
            store->record(tick, atlas);
            made.insert(made.end(), tick.begin(), tick.end());
            store->set_age(t + 1);
            // Every tick is saved on its own, a second after the last, so the journal is built
            // from many transactions and not from one at the end.
            ASSERT_TRUE(store->save_edits(T0 + std::chrono::seconds(t)));
        }
        // Last of all, Bo's cell back to the terrain's air: its row goes, its changes stay.
        const CellChange back = apply(world, start + 6, bo, {6, 6, 6}, AIR);
        // Left unsaved by save_edits(), so it is close() that has to write this change.
        store->record({&back, 1}, atlas);
        made.push_back(back);
        ASSERT_TRUE(store->close());
    }
    // Guards the test itself: if the filter above dropped nearly everything, the comparisons below
    // would pass while showing little.
    ASSERT_GT(made.size(), 30u);

    Result<JournalRead> journal = read_journal(path, SMALL, atlas);
    ASSERT_TRUE(journal) << journal.error().message;
    EXPECT_EQ(journal->missing_blocks, 0u);
    // Compares order as well as content, over both sessions, so the reader must give the changes
    // in the order they were recorded.
    EXPECT_EQ(journal->changes, made);

    VoxelWorld replayed = generated_world(atlas);
    for (size_t i = 0; i < journal->changes.size(); ++i) {
        const CellChange& c = journal->changes[i];
        // Checking the old block at every step finds a missing or misplaced entry where it
        // happens. The final hash alone could miss one whose cell was written again later.
        ASSERT_EQ(replayed.get_block(c.cell.x, c.cell.y, c.cell.z), c.before) << "change " << i;
        replayed.set_block(c.cell.x, c.cell.y, c.cell.z, c.after);
    }
    // Two separate ways to the same world: one from the journal's entries, the other from the rows
    // restored by a newly opened store. Bo's cell, back to air, has entries in the journal but
    // must look like plain terrain in both.
    EXPECT_EQ(world_hash(replayed), stored_hash(path, atlas));
    EXPECT_NE(world_hash(replayed), world_hash(generated_world(atlas))) << "the changes changed nothing";
    EXPECT_EQ(messages.str(), "");
}

TEST(WorldJournal, ItNamesBlocksByTheFilesNumbersAndReadsThemUnderAnyContent) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas saving = saving_atlas();
    std::ostringstream messages;
    {
        VoxelWorld world = generated_world(saving);
        std::optional<WorldStore> store = open_restored(path, world, saving, messages, 9);
        ASSERT_TRUE(store);
        const ActorId ann = store->actor_of("ann");
        // The elements of a braced list are evaluated from left to right, so the second apply()
        // already finds the glass the first one placed. That gives the chain air, glass, lamp for
        // one cell, then a dig in the terrain.
        const CellChange changes[] = {apply(world, 1, ann, {5, 5, 5}, id_of(saving, "glass")),
                                      apply(world, 2, ann, {5, 5, 5}, id_of(saving, "lamp")),
                                      apply(world, 3, ann, {7, 2, 7}, AIR)};
        store->record(changes, saving);
        ASSERT_TRUE(store->close());
    }
    // The journal holds the file's numbers for the blocks, each name once in the file.
    {
        Result<store::Database> db = store::Database::open(path, SQLITE_OPEN_READONLY);
        ASSERT_TRUE(db) << db.error().message;
        // The count is 3 only if both block columns of all three rows hold integers; a name stored
        // as text in either column would lower it.
        EXPECT_EQ(db->query_integer("SELECT count(*) FROM journal WHERE typeof(block_before) = 'integer' AND "
                                    "typeof(block_after) = 'integer'")
                      .value(),
                  3);
        EXPECT_EQ(db->query_integer("SELECT count(*) FROM block_types WHERE name = 'lamp'").value(), 1);
    }

    const Atlas renumbered = renumbered_atlas();
    Result<JournalRead> journal = read_journal(path, SMALL, renumbered);
    ASSERT_TRUE(journal) << journal.error().message;
    ASSERT_EQ(journal->changes.size(), 3u);
    // The journal was written under the other atlas, so the expected ids are looked up in the one
    // given to the reader. The file's number leads to a name, and the name to the reader's own id.
    EXPECT_EQ(journal->changes[1].before, id_of(renumbered, "glass"));
    EXPECT_EQ(journal->changes[1].after, id_of(renumbered, "lamp"));
    EXPECT_EQ(journal->changes[2].before, id_of(renumbered, "stone"));
    EXPECT_EQ(journal->missing_blocks, 0u);

    const Atlas shrunk = shrunk_atlas();  // without glass and lamp
    journal = read_journal(path, SMALL, shrunk);
    ASSERT_TRUE(journal) << journal.error().message;
    // A block the atlas no longer has reads as air and is counted; the reading does not fail. The
    // second change thus becomes air to air, and a caller has to look at missing_blocks to tell it
    // from a change that did nothing.
    EXPECT_EQ(journal->changes[0].after, AIR);
    EXPECT_EQ(journal->changes[1].before, AIR);
    EXPECT_EQ(journal->changes[1].after, AIR);
    EXPECT_EQ(journal->changes[2].before, id_of(shrunk, "stone"));
    // Glass is the new block of the first change and the old block of the second, and lamp is the
    // new block of the second. Uses are counted, not different names.
    EXPECT_EQ(journal->missing_blocks, 3u) << "glass twice, lamp once";
}

TEST(WorldJournal, ItKeepsTheWorldsLastChangesAsManyAsTheWorldHasCells) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas atlas = saving_atlas();
    const uint64_t kept = store::max_journal_changes(SMALL);
    // The ticks run from 0 to kept + 149. With `kept` of them left, ticks 0 to 149 must be gone
    // and the first one remaining is 150, which is total - kept.
    const uint64_t total = kept + 150;
    std::ostringstream messages;
    {
        VoxelWorld world = generated_world(atlas);
        std::optional<WorldStore> store = open_restored(path, world, atlas, messages, 9);
        ASSERT_TRUE(store);
        const ActorId ann = store->actor_of("ann");
        // A lamp switched with glass over and over, in batches of 1000 changes.
        for (Tick t = 0; t < total; ++t) {
            // Even ticks place a lamp and odd ones glass, so each change differs from the one
            // before and none could be left out as a change of nothing. They all hit one cell, so
            // the journal grows while the cells table does not.
            const CellChange change =
                apply(world, t, ann, {1, 8, 1}, id_of(atlas, t % 2 == 0 ? "lamp" : "glass"));
            store->record({&change, 1}, atlas);
            // Saves come at t = 999, 1999 and so on, and close() takes the remainder. The oldest
            // entries must therefore go from a journal spread over many transactions.
            if (t % 1000 == 999) {
                ASSERT_TRUE(store->save_edits(T0 + std::chrono::seconds(t)));
            }
        }
        ASSERT_TRUE(store->close());
    }
    Result<JournalRead> journal = read_journal(path, SMALL, atlas);
    ASSERT_TRUE(journal) << journal.error().message;
    ASSERT_EQ(journal->changes.size(), kept);
    EXPECT_EQ(journal->changes.front().tick, total - kept) << "the oldest went first";
    EXPECT_EQ(journal->changes.back().tick, total - 1);
    // The limit that opening a world applies to its size must leave room for a full journal, or a
    // world edited long enough could no longer be opened.
    EXPECT_LE(fs::file_size(path), store::max_world_file_bytes(SMALL));
}

TEST(WorldJournal, ActorIdsLastAreNeverReusedAndTheGamesOwnPlayerHasItsOwn) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    std::ostringstream messages;
    ActorId ann = 0, bo = 0, own = 0;
    {
        Result<WorldStore> store = WorldStore::open(path, SMALL, 9, messages);
        ASSERT_TRUE(store) << store.error().message;
        ann = store->actor_of("ann");
        bo = store->actor_of("bo");
        // The empty name stands for the game's own player, and it gets an id from the same series
        // as the named ones.
        own = store->actor_of("");
        EXPECT_EQ(store->actor_of("ann"), ann);
        EXPECT_EQ(ann, FIRST_PLAYER_ACTOR);
        EXPECT_EQ(std::set<ActorId>({ann, bo, own}).size(), 3u);
        EXPECT_EQ(store->actor_of("Ann"), ann) << "a name is one whatever its letters' case";
        ASSERT_TRUE(store->close());  // the ids alone make a transaction at exit
    }
    for (int round = 0; round < 2; ++round) {
        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_EQ(store->actor_name(ann), "ann");
        EXPECT_EQ(store->actor_name(own), "");
        EXPECT_EQ(store->actor_of("bo"), bo);
        EXPECT_EQ(store->actor_of(""), own);
        // The system and the console are known by fixed constants and have no name in the file, so
        // asking for one gives nothing and not an empty string, which would mean the game's own
        // player.
        EXPECT_EQ(store->actor_name(SYSTEM_ACTOR), std::nullopt);
        EXPECT_EQ(store->actor_name(CONSOLE_ACTOR), std::nullopt);
        // A new name after the highest id the file ever gave.
        const ActorId cy = store->actor_of("cy" + std::to_string(round));
        // The empty name took bo + 1, so the first new name gets bo + 2 in round 0 and the next bo
        // + 3 in round 1. Asking for the name of the id after it gives nothing, which shows that a
        // lookup hands out no id.
        EXPECT_EQ(cy, bo + 2 + static_cast<ActorId>(round));
        EXPECT_EQ(store->actor_name(cy + 1), std::nullopt);
        ASSERT_TRUE(store->close());
    }
}

TEST(WorldJournal, TheAgeTravelsWithTheNextTransactionAndOutlivesTheProcess) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas atlas = saving_atlas();
    std::ostringstream messages;
    {
        Result<WorldStore> store = WorldStore::open(path, SMALL, 9, messages);
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_EQ(store->age(), 0u);
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);
        store->set_age(70);
        const CellChange change = apply(world, 70, store->actor_of("ann"), {2, 4, 2}, AIR);
        store->record({&change, 1}, atlas);
        ASSERT_TRUE(store->save_edits(T0 + 1s));
        // No change goes with this age, so the save that follows succeeds without writing it. As
        // the store is then dropped without close(), the next opening finds 70 and not 90.
        store->set_age(90);
        ASSERT_TRUE(store->save_edits(T0 + 2s)) << "the age alone is no transaction";
        // Gone without close, as when the process is killed.
    }
    {
        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_EQ(store->age(), 70u);
        // Too large for 32 bits, so an age cut down anywhere on its way to the file or back would
        // show.
        store->set_age(uint64_t{1} << 40);
        ASSERT_TRUE(store->close()) << "written at exit";
    }
    Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->age(), uint64_t{1} << 40);
}

TEST(WorldJournal, AChangeOutsideTheWorldIsReportedOnceAndLeftOut) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas atlas = saving_atlas();
    std::ostringstream messages;
    VoxelWorld world = generated_world(atlas);
    std::optional<WorldStore> store = open_restored(path, world, atlas, messages, 9);
    ASSERT_TRUE(store);
    // The valid x run from 0 to 31 and the lowest y is 0, so the two cells lie one step outside,
    // past the upper end and below the lower one.
    const CellChange outside[] = {{1, SYSTEM_ACTOR, Cause::System, {32, 5, 0}, AIR, id_of(atlas, "lamp")},
                                  {1, SYSTEM_ACTOR, Cause::System, {0, -1, 0}, AIR, id_of(atlas, "lamp")}};
    store->record(outside, atlas);
    // Both changes were refused but only the first is named: the store reports this once and
    // leaves out later ones without a word.
    EXPECT_EQ(messages.str(),
              "vellmora: the world file " + path.string() +
                  ": a change outside the world or before its restore was not recorded (32, 5, "
                  "0)\n");
    EXPECT_EQ(store->stored_changes(), 0u);
    ASSERT_TRUE(store->close());
    Result<JournalRead> journal = read_journal(path, SMALL, atlas);
    ASSERT_TRUE(journal) << journal.error().message;
    EXPECT_TRUE(journal->changes.empty());
}

struct Damaged {
    const char* name;
    std::string sql;
    std::string cause;
};

TEST(WorldJournal, ItIsNeverReadAtOpeningAndItsReaderRefusesWhatTheGameCannotHaveWritten) {
    // Rows as another program could put them, each refused by the reader alone.
    const std::string put =
        "INSERT INTO journal (tick, actor, cause, x, y, z, block_before, block_after) VALUES ";
    // The last case counts n from 0 up to the maximum, both included, which makes one row more
    // than the world keeps. Its rows are otherwise good, so their number is the only fault.
    const Damaged cases[] = {
        {"a cell outside the world", put + "(1, 2, 2, 0, 16, 0, 1, 1)",
         "damaged: a journalled change lies outside the world"},
        {"a block type the file lacks", put + "(1, 2, 2, 0, 0, 0, 1, 99)",
         "damaged: a journalled change names no block type"},
        {"a cause no game has", put + "(1, 2, 7, 0, 0, 0, 1, 1)",
         "damaged: a journalled change has no tick, actor or cause"},
        {"a negative tick", put + "(-1, 2, 2, 0, 0, 0, 1, 1)",
         "damaged: a journalled change has no tick, actor or cause"},
        {"text for an actor", put + "(1, 'ann', 2, 0, 0, 0, 1, 1)",
         "damaged: a journalled change has no tick, actor or cause"},
        {"more changes than the world keeps",
         "WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r WHERE n < " +
             std::to_string(store::max_journal_changes(SMALL)) + ") " +
             "INSERT INTO journal (tick, actor, cause, x, y, z, block_before, block_after) "
             "SELECT n, 2, 2, 0, 0, 0, 1, 1 FROM r",
         "damaged: its journal holds more changes than a world of its size keeps"},
    };
    const Atlas atlas = saving_atlas();
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path path = dir / "world.vmw";
        make_world(path, 20);
        run_sql(path, c.sql);
        const std::string before = read_bytes(path);
        Result<JournalRead> journal = read_journal(path, SMALL, atlas);
        ASSERT_FALSE(journal) << "read";
        EXPECT_EQ(journal.error().message, c.cause);
        EXPECT_TRUE(read_bytes(path) == before) << "the file changed";
        // The reader refuses the journal without changing the file or leaving a log beside it, so
        // the opening below starts from the file exactly as it was damaged.
        EXPECT_FALSE(fs::exists(path.string() + "-wal")) << "a log was left beside it";

        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages);
        ASSERT_TRUE(store) << "the world itself is good: " << store.error().message;
        VoxelWorld world = generated_world(atlas);
        // The same damaged file still gives all 20 of its changes, since the world is restored
        // from its rows and the journal is not consulted.
        EXPECT_EQ(store->restore(world, atlas).stored_changes, 20u);
    }
}

}  // namespace
}  // namespace vellmora
