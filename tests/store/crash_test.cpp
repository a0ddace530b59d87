// Crash safety: a child process plays frames of edits on a world file and reports
// each frame once save_frame has returned; it is killed with SIGKILL at a random
// moment, over and over, each round going on from the world the last one left.
// Every reopened world must pass SQLite's integrity check and hold exactly the
// edits of every frame up to the last one reported, or of one frame more (the
// one in flight may have committed before it could be reported): never a part of
// a frame, never less.
#include <poll.h>
#include <sys/wait.h>

#include <csignal>
#include <random>
#include <sstream>

#include <sqlite3.h>

#include "generator/noise.h"
#include "store/database.h"
#include "store_fixtures.h"

namespace vellmora {
namespace {

using namespace store_test;
using namespace std::chrono_literals;

constexpr int ROUNDS = 40;
constexpr int MAX_KILL_DELAY_US = 30'000;
// The cells the frames edit: 8 x 4 x 8 around the surface (y = 3..6).
constexpr int32_t REGION_X = 8, REGION_Y = 4, REGION_Z = 8, REGION_Y0 = 3;
constexpr int32_t REGION_CELLS = REGION_X * REGION_Y * REGION_Z;

struct Edit {
    BlockPos pos;
    BlockId id;
};

// A frame's edits, from its number alone: 1 to 4 cells, each set to air,
// stone, dirt, glass or lamp (so rows appear, change and vanish again).
std::vector<Edit> frame_edits(int64_t frame) {
    SplitMix64 random(static_cast<uint64_t>(frame) * 7919 + 17);
    std::vector<Edit> edits(1 + random.next_u64() % 4);
    for (Edit& edit : edits) {
        const auto cell = static_cast<int32_t>(random.next_u64() % REGION_CELLS);
        edit.pos = {cell % REGION_X, REGION_Y0 + cell / REGION_X % REGION_Y, cell / (REGION_X * REGION_Y)};
        edit.id = static_cast<BlockId>(std::array<BlockId, 5>{AIR, 2, 3, 4, 5}[random.next_u64() % 5]);
    }
    return edits;
}

// The player of a frame: its yaw is the frame number (exact in a float), so the
// stored player names the last frame that committed.
PlayerState frame_player(int64_t frame) {
    return {{1.0f, 5.0f, 1.0f}, static_cast<float>(frame), 0.0f, 2, false, false};
}

using Region = std::vector<BlockId>;

Region read_region(const VoxelWorld& world) {
    Region region;
    for (int32_t z = 0; z < REGION_Z; ++z)
        for (int32_t y = REGION_Y0; y < REGION_Y0 + REGION_Y; ++y)
            for (int32_t x = 0; x < REGION_X; ++x) region.push_back(world.get_block(x, y, z));
    return region;
}

void apply(VoxelWorld& world, int64_t frame) {
    for (const Edit& edit : frame_edits(frame)) world.set_block(edit.pos.x, edit.pos.y, edit.pos.z, edit.id);
}

// The child: opens the world, then plays frames from `first` on until killed.
[[noreturn]] void play_until_killed(const fs::path& path, int64_t first, int report_fd) {
    const Atlas atlas = saving_atlas();
    std::ostringstream messages;
    Result<WorldStore> store = WorldStore::open(path, SMALL, 1, messages, {});
    if (!store) _exit(3);
    VoxelWorld world = generated_world(atlas);
    (void)store->restore(world, atlas);
    end_frame(world);
    for (int64_t frame = first; frame < first + 1'000'000; ++frame) {
        apply(world, frame);
        // Six seconds a frame after the opening (at time zero): the player is due
        // in every frame's transaction, the first one included.
        record_frame(*store, world, atlas);
        store->save_frame(atlas, frame_player(frame), WorldStore::Clock::time_point{} + (frame + 1) * 6s);
        if (!store->write_problem().empty()) _exit(4);
        end_frame(world);
        if (write(report_fd, &frame, sizeof frame) != sizeof frame) _exit(5);
    }
    _exit(6);
}

std::string integrity_of(const fs::path& path) {
    Result<store::Database> db = store::Database::open(path, SQLITE_OPEN_READONLY);
    if (!db) return db.error().message;
    Result<store::Statement> check = db->prepare("PRAGMA integrity_check");
    if (!check || check->step() != SQLITE_ROW) return "integrity_check did not run";
    return check->text(0);
}

TEST(WorldStoreCrash, KilledAtRandomMomentsItKeepsEveryReportedFrameAndNoPartOfOne) {
    TempFolder dir;
    const fs::path path = dir / "world.vmw";
    const Atlas atlas = saving_atlas();
    const VoxelWorld terrain = generated_world(atlas);

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("kill delays from seed " + std::to_string(seed));

    {
        std::ostringstream messages;
        Result<WorldStore> created = WorldStore::open(path, SMALL, 1, messages, {});
        ASSERT_TRUE(created) << created.error().message;
    }
    Region durable = read_region(terrain);  // the region after the last frame known committed
    int64_t next_frame = 0;                 // the first frame not known committed
    int rounds_with_progress = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            play_until_killed(path, next_frame, fds[1]);
        }
        close(fds[1]);
        // Three rounds in four count their delay from the first frame reported, so
        // that a busy machine cannot starve the test of commits; the fourth counts
        // from the start, which lets the kill land while the world is opened.
        int64_t reported = next_frame - 1, frame;
        if (round % 4 != 0) {
            pollfd first{fds[0], POLLIN, 0};
            ASSERT_EQ(poll(&first, 1, 30'000), 1) << "round " << round << ": no frame within 30 s";
            ASSERT_EQ(read(fds[0], &frame, sizeof frame), ssize_t(sizeof frame));
            reported = frame;
        }
        usleep(std::uniform_int_distribution<int>(0, MAX_KILL_DELAY_US)(random));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child ended by itself with "
                                         << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        while (read(fds[0], &frame, sizeof frame) == sizeof frame) reported = frame;
        close(fds[0]);

        ASSERT_EQ(integrity_of(path), "ok") << "round " << round;
        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(path, SMALL, 1, messages, {});
        ASSERT_TRUE(store) << "round " << round << ": " << store.error().message;
        VoxelWorld world = generated_world(atlas);
        (void)store->restore(world, atlas);
        const std::optional<PlayerState> player = store->stored_player(atlas);

        // The stored player names the last frame that committed: it must be the
        // last reported or the one after it, and the edits must be exactly those
        // of the frames up to it.
        const int64_t committed = player ? static_cast<int64_t>(player->yaw) : -1;
        ASSERT_TRUE(committed == reported || committed == reported + 1)
            << "round " << round << ": frame " << reported << " was reported, the file holds frame "
            << committed;
        VoxelWorld expected = generated_world(atlas);
        for (int64_t f = 0; f <= committed; ++f) apply(expected, f);
        ASSERT_EQ(read_region(world), read_region(expected))
            << "round " << round << ": the edits are not those of frames 0.." << committed;
        if (committed >= next_frame) ++rounds_with_progress;
        durable = read_region(world);
        next_frame = committed + 1;
        // Dropped without close: the next round finds the log as this one left it.
    }
    // Every round that waited for a report committed something.
    EXPECT_GE(rounds_with_progress, ROUNDS * 3 / 4);
    EXPECT_GT(next_frame, ROUNDS) << "too few frames committed to mean anything";
    RecordProperty("frames", static_cast<int>(next_frame));
}

TEST(WorldStoreCrash, KilledWhileCreatingAWorldItLeavesNoneOrAWholeOne) {
    TempFolder dir;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("kill delays from seed " + std::to_string(seed));
    int whole = 0, none = 0;
    for (int round = 0; round < 12; ++round) {
        const fs::path path = dir / ("world" + std::to_string(round) + ".vmw");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::ostringstream messages;
            Result<WorldStore> store = WorldStore::open(path, SMALL, 77, messages, {});
            pause();
            _exit(0);
        }
        usleep(std::uniform_int_distribution<int>(0, 150'000)(random));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        if (!fs::exists(path)) {
            ++none;
            continue;
        }
        ++whole;
        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(path, SMALL, std::nullopt, messages, {});
        ASSERT_TRUE(store) << "round " << round << ": " << store.error().message;
        EXPECT_FALSE(store->created());
        EXPECT_EQ(store->seed(), 77u);
    }
    RecordProperty("whole", whole);
    RecordProperty("none", none);
}

}  // namespace
}  // namespace vellmora
