/*
 * Tests the folder of saved worlds: which names are allowed, what the list shows, and how worlds
 * are renamed, deleted and dated. Most tests work on real files, which make_world creates through
 * WorldStore and closes again, so that the calls under test find what a finished game leaves
 * behind. The entries that list_worlds returns are then handed to rename_world and delete_world.
 * Two tests need no folder and check plain functions.
 */
#include "worlds/worlds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "atlas/atlas.h"
#include "store/store.h"
#include "voxel/voxel.h"

namespace vellmora {
namespace {

namespace fs = std::filesystem;

constexpr WorldSize SIZE{2, 1, 2};

// Each test gets a folder named after itself. It is emptied before the test rather than after, so
// leftovers of an aborted run do no harm and the files of a failed test can still be looked at.
class WorldsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::path(VM_BINARY_DIR) / "test-worlds" / info->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // A real world file with `seed`, written and closed as a game would.
    void make_world(const std::string& name, uint64_t seed) {
        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(world_path(folder, name), SIZE, seed, messages);
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // and fails at its own checks.
        ASSERT_TRUE(store.ok()) << store.error().message;
        Atlas atlas;
        atlas.block_defs = {BlockDef{{"vellmora", "air"}, {}, AIR, false, true, false, true},
                            BlockDef{{"vellmora", "barrier"}, {}, BARRIER, true, true, false, true}};
        VoxelWorld world(SIZE.width, SIZE.height, SIZE.depth);
        store->restore(world, atlas);
        ASSERT_TRUE(store->close(atlas, PlayerState{}).ok());
    }
    // Sets the file's time back by age, so that the order by time does not depend on how quickly
    // the files were written.
    void touch(const std::string& name, std::chrono::seconds age) {
        fs::last_write_time(world_path(folder, name), fs::file_time_type::clock::now() - age);
    }

    fs::path folder;
};

TEST(WorldNames, AcceptedAndRefused) {
    struct Case {
        std::string name;
        bool ok;
    };
    // Names must work as file names on Windows too, hence the refused separators, trailing dots
    // and spaces, and device names. Those are refused in any case and with an extension, as in
    // "con.txt", while "CONSOLE" merely begins like one. The two names of repeated letters sit on
    // either side of the length limit.
    const Case cases[] = {
        {"Island", true},
        {"My world 2", true},
        {"Burg Überlingen", true},
        {"世界", true},
        {std::string(MAX_WORLD_NAME, 'a'), true},
        {std::string(MAX_WORLD_NAME + 1, 'a'), false},
        {"", false},
        {"../escape", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:", false},
        {"what?", false},
        {"tab\there", false},
        {"new\nline", false},
        {".hidden", false},
        {" leading", false},
        {"trailing.", false},
        {"trailing ", false},
        {"CON", false},
        {"con.txt", false},
        {"Lpt9", false},
        {"CONSOLE", true},
        {"\xc3\x28", false},      // broken UTF-8
        {"\xed\xa0\x80", false},  // a surrogate
        {"\xc0\xaf", false},      // overlong '/'
    };
    for (const Case& c : cases) {
        Result<std::string> checked = check_world_name(c.name);
        EXPECT_EQ(checked.ok(), c.ok) << '"' << c.name << '"';
        if (c.ok && checked.ok()) {
            // An accepted name comes back unchanged, not trimmed or cleaned up.
            EXPECT_EQ(*checked, c.name);
        }
    }
}

TEST_F(WorldsFolder, ListShowsSeedChangesAndProblemsNewestFirst) {
    make_world("Old", 11);
    make_world("New", 22);
    std::ofstream(world_path(folder, "Broken"), std::ios::binary) << "not a world at all";
    std::ofstream(folder / "notes.txt") << "not listed";
    touch("Old", std::chrono::hours(48));
    touch("Broken", std::chrono::hours(24));
    ASSERT_FALSE(fs::exists(folder / "Old.vmw-wal")) << "a closed world keeps no log";
    // Taken after touch, which itself changes the time.
    const auto before = fs::last_write_time(world_path(folder, "Old"));

    const std::vector<WorldEntry> worlds = list_worlds(folder, SIZE);
    // New was just written, Broken is a day old and Old two days, which gives the order below. The
    // damaged file keeps its place in the list and carries a problem text; notes.txt is left out.
    ASSERT_EQ(worlds.size(), 3u);
    EXPECT_EQ(worlds[0].name, "New");
    EXPECT_EQ(worlds[0].seed, 22u);
    EXPECT_EQ(worlds[0].stored_changes, 0u);
    EXPECT_TRUE(worlds[0].problem.empty());
    EXPECT_EQ(worlds[1].name, "Broken");
    EXPECT_FALSE(worlds[1].problem.empty());
    EXPECT_EQ(worlds[2].name, "Old");
    EXPECT_EQ(worlds[2].seed, 11u);
    // Listing reads only: the file and its time stay, and no side files are left.
    EXPECT_EQ(fs::last_write_time(world_path(folder, "Old")), before);
    EXPECT_FALSE(fs::exists(folder / "Old.vmw-wal"));
    EXPECT_FALSE(fs::exists(folder / "Old.vmw-shm"));
}

TEST_F(WorldsFolder, AWorldOpenInAGameIsListedInUseAndCannotBeDeletedOrRenamed) {
    std::ostringstream messages;
    // This store stays open until the end of the test, and that is what makes the world count as
    // in use.
    Result<WorldStore> open = WorldStore::open(world_path(folder, "Busy"), SIZE, 5, messages);
    ASSERT_TRUE(open.ok());
    const std::vector<WorldEntry> worlds = list_worlds(folder, SIZE);
    ASSERT_EQ(worlds.size(), 1u);
    EXPECT_TRUE(worlds[0].in_use) << worlds[0].problem;
    EXPECT_FALSE(delete_world(worlds[0]).ok());
    EXPECT_FALSE(rename_world(worlds[0], "Other").ok());
    EXPECT_TRUE(fs::exists(world_path(folder, "Busy")));
}

TEST_F(WorldsFolder, NextNameSkipsTakenOnes) {
    EXPECT_EQ(next_world_name(folder), "World 1");
    make_world("World 1", 1);
    make_world("world 2", 2);  // the same file as "World 2" where case does not count
    EXPECT_EQ(next_world_name(folder), "World 3");
}

TEST_F(WorldsFolder, RenameKeepsTheWorldAndRefusesTakenOrBadNames) {
    make_world("First", 7);
    make_world("Second", 8);
    std::vector<WorldEntry> worlds = list_worlds(folder, SIZE);
    // The two files were written moments apart, so their order in the list is not relied on; the
    // entry is picked by name.
    const WorldEntry first = worlds[0].name == "First" ? worlds[0] : worlds[1];

    EXPECT_FALSE(rename_world(first, "second").ok());  // taken, in another case
    EXPECT_FALSE(rename_world(first, "../Second").ok());
    EXPECT_TRUE(fs::exists(first.path));

    ASSERT_TRUE(rename_world(first, "first").ok());  // only the case changes
    // The entry in first still holds the path from before the rename, so the folder is listed
    // again. With two worlds in it, the wanted one is either the last or the first.
    ASSERT_TRUE(rename_world(list_worlds(folder, SIZE).back().name == "first" ? list_worlds(folder, SIZE).back()
                                                                        : list_worlds(folder, SIZE).front(),
                             "Renamed")
                    .ok());
    Result<WorldSummary> summary = read_world_summary(world_path(folder, "Renamed"), SIZE);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    // Seed 7 shows that this is the world once called First and not Second, which has 8.
    EXPECT_EQ(summary->seed, 7u);
    EXPECT_FALSE(fs::exists(world_path(folder, "First")));
}

TEST_F(WorldsFolder, DeleteTakesTheSideFilesToo) {
    make_world("Gone", 3);
    // Written after the store was closed, to stand for the log of a game that did not shut down
    // properly. An empty folder at the end proves that it went along with the world.
    std::ofstream(folder / "Gone.vmw-wal") << "left by a crash";
    const std::vector<WorldEntry> worlds = list_worlds(folder, SIZE);
    ASSERT_EQ(worlds.size(), 1u);
    ASSERT_TRUE(delete_world(worlds[0]).ok());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(WorldsFolder, PrepareFolderMakesItAndTellsAReadOnlyOne) {
    EXPECT_TRUE(prepare_folder(folder / "a" / "b").ok());
    EXPECT_TRUE(fs::is_directory(folder / "a" / "b"));
    EXPECT_TRUE(fs::is_empty(folder / "a" / "b"));  // the probe file is gone
    // Root writes into folders without write permission; an immutable one refuses even root.
    const std::string target = (folder / "a" / "b").string();
    // Permission bits do not stop root, so root needs the immutable flag instead. Not every file
    // system or container allows that, in which case the test is skipped.
    const bool root = geteuid() == 0;
    if (root && std::system(("chattr +i '" + target + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no read-only folder can be made here";
    if (!root) fs::permissions(target, fs::perms::owner_read | fs::perms::owner_exec);
    const Status status = prepare_folder(target);
    // Write access is restored before the checks, because a failed ASSERT would otherwise leave a
    // folder that the next run cannot remove. The flag has to go first: while it is set, the
    // permissions cannot be changed.
    if (root) (void)std::system(("chattr -i '" + target + "'").c_str());
    fs::permissions(target, fs::perms::owner_all);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find("read-only"), std::string::npos) << status.error().message;
}

TEST(LastPlayed, TodayYesterdayOrTheDate) {
    // The text depends on the local time zone, so it is fixed to UTC to give the same clock times
    // on every machine. tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t now = 1'797'500'000;  // 2026-12-17 09:33:20 UTC
    EXPECT_EQ(last_played_text(now - 60, now), "today 09:32");
    // Only ten hours back, but past midnight: the calendar day decides, not whether 24 hours have
    // gone by.
    EXPECT_EQ(last_played_text(now - 10 * 3600, now), "yesterday 23:33");
    EXPECT_EQ(last_played_text(now - 3 * 24 * 3600, now), "2026-12-14");
}

}  // namespace
}  // namespace vellmora
