// Writes that fail while playing: reported once, kept in memory, retried every
// WRITE_RETRY_PERIOD until they work, and nothing stored before is lost. The
// failures are real: a file-size limit makes the disk refuse to grow the log, the
// file is removed under the game, and its folder is made read-only.
#include <sys/resource.h>

#include <csignal>
#include <sstream>

#include "store/world_file.h"
#include "store_fixtures.h"

namespace vellmora {
namespace {

using namespace store_test;
using namespace std::chrono_literals;

// Makes edits while a size limit, a removed file or a read-only folder stands in the way, then
// clears the obstacle, saves again and closes. Results are read back from the closed file in two
// forms: the blocks a new store restores, and the journal's changes in order. Some tests save
// whole frames with a player, others record batches and call save_edits, which returns whether the
// save worked. Retry times are offsets from T0, so nothing waits on a real clock.
const WorldStore::Clock::time_point T0{};
const PlayerState PLAYER{{1.0f, 5.0f, 1.0f}, 0, 0, 2, false, false};

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// One frame that puts `name` at (x, 6, 1), saved at `now`.
void edit_frame(WorldStore& store, VoxelWorld& world, const Atlas& atlas, int32_t x, const std::string& name,
                WorldStore::Clock::time_point now) {
    // Callers use a new x for each frame, so in the journal x alone tells which frame a change
    // came from.
    world.set_block(x, 6, 1, id_of(atlas, name));
    record_frame(store, world, atlas);
    // No result is returned here; a failed write shows up through write_problem and the message
    // stream.
    store.save_frame(atlas, PLAYER, now);
    end_frame(world);
}

// The x of each journalled change, oldest first: edit_frame's changes are at (x, 6, 1).
std::vector<int32_t> journalled_xs(const fs::path& path, const Atlas& atlas) {
    // Reads the file without opening a store, so it sees only what was written and nothing held in
    // memory.
    Result<JournalRead> journal = read_journal(path, SMALL, atlas);
    if (!journal) {
        // ASSERT macros need a function returning void, so the failure is added by hand. The empty
        // list then also fails the caller's comparison.
        ADD_FAILURE() << journal.error().message;
        return {};
    }
    std::vector<int32_t> xs;
    for (const CellChange& change : journal->changes) xs.push_back(change.cell.x);
    return xs;
}

// Reopens the world and lists what it holds at (x, 6, 1) for the given x.
std::vector<BlockId> stored_row(const fs::path& path, const Atlas& atlas, std::initializer_list<int32_t> xs) {
    std::ostringstream ignored;
    Result<WorldStore> store = WorldStore::open(path, SMALL, 1, ignored, T0);
    if (!store) {
        ADD_FAILURE() << store.error().message;
        return {};
    }
    // The stored changes are laid over newly generated terrain, so a cell without a row shows its
    // generated block, which is air in this row.
    VoxelWorld world = generated_world(atlas);
    (void)store->restore(world, atlas);
    std::vector<BlockId> ids;
    // The ids come out in the order of the requested x values, which callers rely on when
    // comparing lists.
    for (int32_t x : xs) ids.push_back(world.get_block(x, 6, 1));
    return ids;
}

// The soft file-size limit of this process, lowered for the length of a scope:
// a write that would grow a file fails with EFBIG, as on a full disk.
class FileSizeLimit {
public:
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges. The limit covers the whole process, not just the world file.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // The signal must be ignored before the limit drops, because its default action ends the
        // process.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);  // the failed write is enough; no signal
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Restores the limit even when a failed ASSERT leaves the test early.
    ~FileSizeLimit() { lift(); }
    void lift() {
        // An explicit lift is followed by the destructor's, and the second must do nothing.
        if (lifted_) return;
        // The reverse of the constructor's order: the limit rises while the signal is still
        // ignored, so no write can meet the low limit with the old handler in place.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
        lifted_ = true;
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
    bool lifted_ = false;
};

TEST(WorldStoreWriteFailure, AFullDiskIsReportedOnceAndRetriedUntilItWorks) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas atlas = saving_atlas();
    std::ostringstream messages;
    {
        Result<WorldStore> store = WorldStore::open(path, SMALL, 1, messages, T0);
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);
        // Saved before the disk fills, so the end of the test can show that earlier data survives
        // the failures.
        edit_frame(*store, world, atlas, 1, "glass", T0 + 1s);
        EXPECT_EQ(store->write_problem(), "");

        FileSizeLimit full_disk(1);
        edit_frame(*store, world, atlas, 2, "lamp", T0 + 2s);
        EXPECT_NE(store->write_problem(), "") << "the HUD shows nothing";
        // Half a period after the failure at 2s no retry is due, so this edit only joins the one
        // already waiting.
        edit_frame(*store, world, atlas, 3, "lamp", T0 + 2s + WRITE_RETRY_PERIOD / 2);  // waits for the retry
        edit_frame(*store, world, atlas, 4, "glass", T0 + 2s + WRITE_RETRY_PERIOD);  // retried, fails again
        EXPECT_NE(store->write_problem(), "");
        // Two attempts have failed by now, yet there is only one line.
        EXPECT_EQ(count_of(messages.str(), "cannot save the world file " + path.string()), 1u)
            << messages.str();

        full_disk.lift();
        // The last attempt was at 3s with a period of one second, so a retry is due now. It writes
        // the waiting edits at x 2, 3 and 4 together with this one.
        edit_frame(*store, world, atlas, 5, "stone", T0 + 4s);
        EXPECT_EQ(store->write_problem(), "");
        EXPECT_EQ(count_of(messages.str(), "is saved again"), 1u) << messages.str();
        // Two lines in all: one for the failure and one for the recovery.
        EXPECT_EQ(count_of(messages.str(), "\n"), 2u) << messages.str();
        ASSERT_TRUE(store->close(atlas, PLAYER));
    }
    EXPECT_EQ(stored_row(path, atlas, {1, 2, 3, 4, 5}),
              (std::vector<BlockId>{id_of(atlas, "glass"), id_of(atlas, "lamp"), id_of(atlas, "lamp"),
                                    id_of(atlas, "glass"), id_of(atlas, "stone")}));
    // Each change once, in its order: the failed transactions left nothing behind.
    EXPECT_EQ(journalled_xs(path, atlas), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST(WorldStoreWriteFailure, WhileWritesFailTheJournalWaitsInMemoryAsTheFileWouldKeepIt) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas atlas = saving_atlas();
    const uint64_t kept = store::max_journal_changes(SMALL);
    // The total must be even: the last tick is then odd and leaves glass, as the final check
    // expects.
    const uint64_t total = kept * 3 / 2;  // past what memory holds between its trims
    std::ostringstream messages;
    {
        VoxelWorld world = generated_world(atlas);
        std::optional<WorldStore> store = open_restored(path, world, atlas, messages, 1);
        ASSERT_TRUE(store);
        const ActorId ann = store->actor_of("ann");
        FileSizeLimit full_disk(1);
        // One server batch a tick, every one failing: a lamp switched with glass.
        for (Tick t = 0; t < total; ++t) {
            const BlockId block = id_of(atlas, t % 2 == 0 ? "lamp" : "glass");
            // The old block is read from the world before set_block changes it. Tick 0 replaces
            // air, tick 1 a lamp, tick 2 glass, so each change is a real one.
            const CellChange change{t, ann, Cause::Player, {2, 6, 1}, world.get_block(2, 6, 1), block};
            world.set_block(2, 6, 1, block);
            store->record({&change, 1}, atlas);
            // Tried again once every WRITE_RETRY_PERIOD of 1000 ticks.
            EXPECT_FALSE(store->save_edits(T0 + 1ms * t)) << "tick " << t;
        }
        full_disk.lift();
        // The last attempt came no later than total - 1 milliseconds, so one period past total is
        // due wherever the retries fell.
        ASSERT_TRUE(store->save_edits(T0 + 1ms * total + WRITE_RETRY_PERIOD));
        ASSERT_TRUE(store->close());
    }
    Result<JournalRead> journal = read_journal(path, SMALL, atlas);
    ASSERT_TRUE(journal) << journal.error().message;
    // Ticks rise by one per change, so size, first and last tick fix the range. With 1000 kept out
    // of 1500, ticks 500 to 1499 remain.
    ASSERT_EQ(journal->changes.size(), kept);
    EXPECT_EQ(journal->changes.front().tick, total - kept) << "the newest are kept";
    EXPECT_EQ(journal->changes.back().tick, total - 1);
    EXPECT_EQ(stored_row(path, atlas, {2}), std::vector<BlockId>{id_of(atlas, "glass")});
}

TEST(WorldStoreWriteFailure, ABatchTheFileCouldNotKeepCanBeTakenBackAndIsNeverWritten) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas atlas = saving_atlas();
    const BlockId glass = id_of(atlas, "glass"), lamp = id_of(atlas, "lamp"), stone = id_of(atlas, "stone");
    std::ostringstream messages;
    {
        VoxelWorld world = generated_world(atlas);
        std::optional<WorldStore> store = open_restored(path, world, atlas, messages, 1);
        ASSERT_TRUE(store);
        const ActorId ann = store->actor_of("ann");
        auto at = [](int32_t x) { return BlockPos{x, 6, 1}; };
        const CellChange kept{1, ann, Cause::Player, at(1), AIR, glass};
        store->record({&kept, 1}, atlas);
        ASSERT_TRUE(store->save_edits(T0));
        {
            FileSizeLimit full_disk(1);
            // The batch covers two cases to undo: a cell that already has a row must return to
            // glass, and a cell without one must lose its new row.
            const CellChange lost[] = {{2, ann, Cause::Player, at(1), glass, lamp},
                                       {2, ann, Cause::Player, at(2), AIR, stone}};
            store->record(lost, atlas);
            // stored_block answers with recorded changes before they reach the file.
            EXPECT_EQ(store->stored_block(at(1)), lamp);
            ASSERT_FALSE(store->save_edits(T0 + 1s));
            store->discard_changes();
            EXPECT_EQ(store->stored_block(at(1)), glass) << "the cell as the file holds it";
            EXPECT_EQ(store->stored_block(at(2)), AIR);
            // Only the first glass remains; with the stone still staged the count would be 2.
            EXPECT_EQ(store->stored_changes(), 1u);
        }
        const CellChange after{3, ann, Cause::Player, at(3), AIR, stone};
        store->record({&after, 1}, atlas);
        // One period after the failed save, so that a write is due again.
        ASSERT_TRUE(store->save_edits(T0 + 1s + WRITE_RETRY_PERIOD));
        ASSERT_TRUE(store->close());
    }
    EXPECT_EQ(stored_row(path, atlas, {1, 2, 3}), (std::vector<BlockId>{glass, AIR, stone}));
    // If the discarded batch had been written, this would read 1, 1, 2, 3.
    EXPECT_EQ(journalled_xs(path, atlas), (std::vector<int32_t>{1, 3}));
}

TEST(WorldStoreWriteFailure, AFileRemovedWhilePlayingIsWrittenAnewWithEverything) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas atlas = saving_atlas();
    std::ostringstream messages;
    {
        Result<WorldStore> store = WorldStore::open(path, SMALL, 1, messages, T0);
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);
        edit_frame(*store, world, atlas, 1, "glass", T0 + 1s);
        // On POSIX systems an open file stays writable after its name is removed, so plain writes
        // could succeed and still be lost. The store has to notice that the path is gone.
        fs::remove(path);
        edit_frame(*store, world, atlas, 2, "lamp", T0 + 2s);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(store->write_problem(), "");
        EXPECT_EQ(count_of(messages.str(), "written anew"), 1u) << messages.str();
        // A further edit shows that saving goes on in the new file.
        edit_frame(*store, world, atlas, 3, "dirt", T0 + 3s);
        ASSERT_TRUE(store->close(atlas, PLAYER));
    }
    // The block at x = 1 must come back although its first file is gone, so the new file needs the
    // earlier cells too and not just the latest frame.
    EXPECT_EQ(stored_row(path, atlas, {1, 2, 3}),
              (std::vector<BlockId>{id_of(atlas, "glass"), id_of(atlas, "lamp"), id_of(atlas, "dirt")}));
    // The first frame's change went with the removed file; the rest is kept.
    EXPECT_EQ(journalled_xs(path, atlas), (std::vector<int32_t>{2, 3}));
}

TEST(WorldStoreWriteFailure, AFileRemovedFromAReadOnlyFolderWaitsUntilTheFolderIsWritable) {
    TempFolder dir;
    const fs::path folder = dir / "worlds";
    fs::create_directories(folder);
    const fs::path path = folder / "world.vmw";
    const Atlas atlas = saving_atlas();
    // The checks return text instead of using test macros, whose failures in a child process would
    // not reach the parent. An empty string means success.
    const std::string failure = in_child([&]() -> std::string {
        // Root ignores permission bits, so with its powers the read-only folder would refuse
        // nothing.
        if (!drop_file_powers()) return "cannot drop root's file powers";
        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(path, SMALL, 1, messages, T0);
        if (!store) return store.error().message;
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);
        edit_frame(*store, world, atlas, 1, "glass", T0 + 1s);

        // Removing a file needs write permission on its folder, so this must come before the
        // folder is made read-only.
        fs::remove(path);
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        edit_frame(*store, world, atlas, 2, "lamp", T0 + 2s);
        if (store->write_problem().empty()) return "writing into a read-only folder did not fail";
        // A second attempt, one full period after the first, which must fail without another line.
        edit_frame(*store, world, atlas, 3, "lamp", T0 + 2s + WRITE_RETRY_PERIOD);
        if (count_of(messages.str(), "cannot save") != 1)
            return "reported other than once: " + messages.str();

        fs::permissions(folder, fs::perms::owner_all);
        // The last attempt was at 3s, so at 5s a retry is due and writes the edits that waited.
        edit_frame(*store, world, atlas, 4, "dirt", T0 + 5s);
        if (!store->write_problem().empty()) return "still failing: " + store->write_problem();
        if (Status closed = store->close(atlas, PLAYER); !closed) return closed.error().message;
        return {};
    });
    // Stops here if the child failed, since the file may then be missing or incomplete.
    ASSERT_EQ(failure, "");
    EXPECT_EQ(stored_row(path, atlas, {1, 2, 3, 4}),
              (std::vector<BlockId>{id_of(atlas, "glass"), id_of(atlas, "lamp"), id_of(atlas, "lamp"),
                                    id_of(atlas, "dirt")}));
    // Staged while the file could not be written anew, and all written once it could.
    EXPECT_EQ(journalled_xs(path, atlas), (std::vector<int32_t>{2, 3, 4}));
}

}  // namespace
}  // namespace vellmora
