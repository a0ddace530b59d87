// The world file's write-ahead log and lock: the log is folded into the file by
// the checkpointer's thread, not by a frame's commit; a world only looked at
// keeps its bytes and gets no side file; the lock refuses a second game in this
// very process too.
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "store/world_file.h"
#include "store_fixtures.h"

namespace vellmora {
namespace {

using namespace store_test;
using namespace std::chrono_literals;

// The cells of a batch: 400 random cells in the world's air (y 5..15).
std::vector<store::StoredCell> batch_cells(int batch) {
    std::mt19937 random(static_cast<unsigned>(batch));
    std::vector<store::StoredCell> cells;
    for (int i = 0; i < 400; ++i)
        cells.push_back({int32_t(random() % 32), int32_t(5 + random() % 11), int32_t(random() % 32), 1});
    return cells;
}

TEST(WorldStoreLog, TheCheckpointerFoldsTheLogIntoTheFileWhileTheGameWrites) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    make_world(path, 0);
    Result<store::GameLock> lock = store::GameLock::take(path);
    ASSERT_TRUE(lock) << lock.error().message;
    Result<store::LiveFile> file = store::LiveFile::open(path, std::move(lock.value()), {});
    ASSERT_TRUE(file) << file.error().message;

    // Commits, each a few dozen pages, until the log is long enough to be folded in.
    const fs::path log = path.string() + "-wal";
    int batches = 0;
    auto commit_batch = [&] {
        ASSERT_TRUE(file->begin());
        if (batches == 0) {
            ASSERT_TRUE(file->put_type({1, {"vellmora", "glass"}}));
        }
        for (const store::StoredCell& cell : batch_cells(batches)) ASSERT_TRUE(file->put_cell(cell));
        ASSERT_TRUE(file->commit());
        ++batches;
    };
    while (fs::file_size(log) < uintmax_t{store::CHECKPOINT_PAGES} * 4096) commit_batch();
    commit_batch();  // its commit reports the log's length past the mark
    ASSERT_NE(file->checkpointer(), nullptr) << "no checkpointer after the first commit";
    ASSERT_TRUE(file->checkpointer()->wait_for(1, 60s)) << "no checkpoint came";
    EXPECT_EQ(file->take_checkpoint_failure(), "");

    // The world file alone, without its log, holds the batches committed before
    // the checkpoint was asked for: they were copied into it.
    const fs::path copy = dir / "copy.vmw";
    fs::copy_file(path, copy);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM cells", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    std::set<std::tuple<int32_t, int32_t, int32_t>> early;
    for (int b = 0; b < batches - 1; ++b)
        for (const store::StoredCell& cell : batch_cells(b)) early.insert({cell.x, cell.y, cell.z});
    EXPECT_GE(sqlite3_column_int64(count, 0), int64_t(early.size()));
    sqlite3_finalize(count);
    sqlite3_close(db);

    // Closing folds the rest in and takes the side files away.
    file->close();
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(path.string() + "-shm"));
}

TEST(WorldStoreLog, AWorldOnlyLookedAtKeepsItsBytesAndGetsNoSideFile) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas atlas = saving_atlas();
    {
        std::ostringstream messages;
        Result<WorldStore> made = WorldStore::open(path, SMALL, 3, messages, {});
        ASSERT_TRUE(made) << made.error().message;
        VoxelWorld world = generated_world(atlas);
        (void)made->restore(world, atlas);
        // Gone without a change: the new world is whole without its log.
    }
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    EXPECT_FALSE(fs::exists(path.string() + "-shm"));

    // A world with edits and a player, played without a change and closed.
    fs::remove(path);
    make_world(path, 20);
    const std::string before = read_bytes(path);
    std::ostringstream messages;
    {
        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages, {});
        ASSERT_TRUE(store) << store.error().message;
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);
        const PlayerState player = store->stored_player(atlas).value();
        store->save_frame(atlas, player, WorldStore::Clock::time_point{} + 10s);
        ASSERT_TRUE(store->close(atlas, player));
    }
    EXPECT_TRUE(read_bytes(path) == before) << "the file changed";
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    EXPECT_FALSE(fs::exists(path.string() + "-shm"));
}

TEST(WorldStoreLog, ASecondOpenInTheSameProcessIsRefused) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    make_world(path, 10);
    std::ostringstream messages;
    Result<WorldStore> first = WorldStore::open(path, SMALL, std::nullopt, messages, {});
    ASSERT_TRUE(first) << first.error().message;
    Result<WorldStore> second = WorldStore::open(path, SMALL, std::nullopt, messages, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, path.string() + ": " + store::IN_USE);
    first = make_error("closed");
    EXPECT_TRUE(WorldStore::open(path, SMALL, std::nullopt, messages, {})) << "the lock outlived its game";
}

}  // namespace
}  // namespace vellmora
