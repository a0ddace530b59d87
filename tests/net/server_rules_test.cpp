// The server's rules in this process, on an injected clock (server_harness.h).
// Saving is the world file's own, in a folder of the test's.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include <glm/common.hpp>

#include "server_harness.h"

namespace vellmora::net_test {
namespace {

struct InProcessServer : ::testing::Test, ServerHarness {};

TEST_F(InProcessServer, EditsAreJudgedOnceAndEveryoneHearsTheSameAnswer) {
    join(1, "Ann");
    join(2, "Bob");
    const uint32_t broken = edit(1, EditKind::Break, {129, 4, 128});
    const uint32_t into_bob = edit(1, EditKind::Place, {128, 5, 128}, glass);  // Ann stands there
    const uint32_t beyond = edit(2, EditKind::Break, {10, 4, 10});
    batch();
    const std::vector<EditApplied> ann = heard_of<EditApplied>(1), bob = heard_of<EditApplied>(2);
    ASSERT_EQ(ann.size(), 1u);
    ASSERT_EQ(bob.size(), 1u);
    EXPECT_EQ(encode(ann[0]), encode(bob[0]));
    EXPECT_EQ(ann[0].seq, broken);
    EXPECT_EQ(server->world().get_block(129, 4, 128), AIR);
    const std::vector<EditRefused> refusals = heard_of<EditRefused>(1);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].seq, into_bob);
    EXPECT_EQ(refusals[0].why, EditRefusal::InPlayer);
    ASSERT_EQ(heard_of<EditRefused>(2).size(), 1u);
    EXPECT_EQ(heard_of<EditRefused>(2)[0].seq, beyond);
    EXPECT_EQ(heard_of<EditRefused>(2)[0].why, EditRefusal::OutOfReach);
}

TEST_F(InProcessServer, NewPlayersStartApartNearTheSpawnFacingAsAGameOfOnesOwn) {
    constexpr int PLAYERS = 12;
    std::vector<Pose> starts;
    for (PeerHandle peer = 1; peer <= PLAYERS; ++peer) {
        join(peer, "P" + std::to_string(peer));
        const std::vector<Welcome> welcome = heard_of<Welcome>(peer);
        ASSERT_EQ(welcome.size(), 1u) << peer;
        EXPECT_FALSE(welcome[0].has_pose);
        starts.push_back(welcome[0].pose);
    }
    EXPECT_EQ(starts[0].position, glm::vec3(128.5f, 5.0f, 128.5f)) << "the first stands on the spawn column";
    EXPECT_EQ(starts[1].position, glm::vec3(128.5f, 5.0f, 130.5f)) << "the next in front of them, in view";
    for (size_t a = 0; a < starts.size(); ++a) {
        SCOPED_TRACE("player " + std::to_string(a + 1));
        const glm::vec3 p = starts[a].position;
        EXPECT_EQ(starts[a].yaw, START_YAW);
        EXPECT_EQ(starts[a].pitch, 0.0f);
        EXPECT_EQ(p.y, 5.0f) << "on the ground";
        EXPECT_LE(std::abs(p.x - 128.5f), 6.0f) << "near the spawn";
        EXPECT_LE(std::abs(p.z - 128.5f), 6.0f) << "near the spawn";
        for (size_t b = 0; b < a; ++b) {
            const glm::vec3 d = glm::abs(p - starts[b].position);
            // Boxes 0.6 wide: at least a block between centres leaves room to step aside.
            EXPECT_GE(std::max(d.x, d.z), 1.0f) << "inside player " << b + 1;
        }
    }

    // A place left is taken again by the next one to come.
    server->disconnected(1, now);
    batch();
    join(PLAYERS + 1, "Late");
    ASSERT_EQ(heard_of<Welcome>(PLAYERS + 1).size(), 1u);
    EXPECT_EQ(heard_of<Welcome>(PLAYERS + 1)[0].pose.position, starts[0].position);
}

#ifndef _WIN32
// The soft file-size limit of this process, lowered while it lives: a write
// that would grow a file fails with EFBIG, as on a full disk.
class FullDisk {
public:
    FullDisk() {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(InProcessServer, WhileSavingFailsNoEditIsAcknowledgedOrBroadcastAndPlayResumesAfter) {
    join(1, "Ann");
    join(2, "Bob");
    edit(1, EditKind::Break, {129, 4, 128});
    batch();
    ASSERT_EQ(heard_of<EditApplied>(2).size(), 1u);
    heard.clear();
    {
        FullDisk full;
        std::vector<uint32_t> asked;
        // A write that cannot grow the file, then more edits within and after the retry period.
        for (int i = 0; i < 3; ++i) {
            asked.push_back(edit(1, EditKind::Place, {127, 5, 126 - i}, glass));
            batch();
            now += std::chrono::milliseconds(600);
        }
        EXPECT_TRUE(heard_of<EditApplied>(1).empty());
        EXPECT_TRUE(heard_of<EditApplied>(2).empty()) << "a change the file lacks was broadcast";
        const std::vector<EditRefused> refused = heard_of<EditRefused>(1);
        ASSERT_EQ(refused.size(), asked.size());
        for (size_t i = 0; i < refused.size(); ++i) {
            EXPECT_EQ(refused[i].seq, asked[i]);
            EXPECT_EQ(refused[i].why, EditRefusal::NotSaved);
            EXPECT_EQ(refused[i].block, AIR) << "the asker is told the cell as the file holds it";
        }
        for (int i = 0; i < 3; ++i) EXPECT_EQ(server->world().get_block(127, 5, 126 - i), AIR);
    }
    heard.clear();
    now += WRITE_RETRY_PERIOD;
    const uint32_t after = edit(1, EditKind::Place, {127, 5, 123}, glass);
    batch();
    ASSERT_EQ(heard_of<EditApplied>(2).size(), 1u);
    EXPECT_EQ(heard_of<EditApplied>(1)[0].seq, after);
    server->stop("server stopped");
    batch();
    ASSERT_TRUE(store->close());
    store.reset();

    // The file holds the edit before the failure and the one after it, and no other.
    Result<WorldStore> reopened =
        WorldStore::open(dir / "world.vmw", {WORLD_WIDTH, WORLD_HEIGHT, WORLD_DEPTH}, 7, messages, now);
    ASSERT_TRUE(reopened) << reopened.error().message;
    VoxelWorld world = flat_world(stone, dirt);
    (void)reopened->restore(world, atlas);
    EXPECT_EQ(world.get_block(129, 4, 128), AIR);
    EXPECT_EQ(world.get_block(127, 5, 123), glass);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(world.get_block(127, 5, 126 - i), AIR);
}
#endif

}  // namespace
}  // namespace vellmora::net_test
