// Players editing one server's world: concurrent edits, races on one cell, and
// refused edits end with every replica equal to the server's world.
#include "net_fixtures.h"

namespace vellmora {
namespace {

using namespace net_test;

TEST(NetPlay, ConcurrentEditsEndWithEveryoneHoldingTheServersWorld) {
    TempFolder dir;
    ServerProcess server({"--world", (dir / "w.vmw").string(), "--seed", "20261216"});
    ASSERT_TRUE(server.running());
    NetClient a = join(settings_for(server.port(), "ann"));
    NetClient b = join(settings_for(server.port(), "bob"));
    ASSERT_EQ(a.stage(), ClientStage::Playing);
    ASSERT_EQ(b.stage(), ClientStage::Playing);
    ASSERT_EQ(world_hash(a.world()), world_hash(b.world()));

    const std::vector<Cell> air = cells_near(a, false, 8);
    const std::vector<Cell> solid = cells_near(a, true, 8);
    ASSERT_GE(air.size(), 6u);
    ASSERT_GE(solid.size(), 6u);
    const BlockId stone = block_named("stone"), planks = block_named("oak_planks");

    // Apart: each edits cells of its own.
    for (int i = 0; i < 3; ++i) {
        a.edit(EditKind::Break, solid[i], AIR);
        b.edit(EditKind::Place, air[i], stone);
    }
    // Together, before either hears of the other: two places into one air cell,
    // two breaks of one block, and a place racing a break of the same cell.
    const Cell both_place = air[3], both_break = solid[3], mixed = air[4];
    const uint32_t a_place = a.edit(EditKind::Place, both_place, stone);
    const uint32_t b_place = b.edit(EditKind::Place, both_place, planks);
    a.edit(EditKind::Break, both_break, AIR);
    b.edit(EditKind::Break, both_break, AIR);
    b.edit(EditKind::Place, mixed, planks);
    a.edit(EditKind::Break, mixed, AIR);
    EXPECT_NE(block_at(a, both_place), block_at(b, both_place)) << "each predicted its own block";

    ASSERT_TRUE(pump({&a, &b}, [&] { return a.pending_edits() == 0 && b.pending_edits() == 0; }));
    pump_for({&a, &b}, 300ms);

    // The server's order won the race on both_place: the first place stood, the
    // second was refused and its asker shows the winner's block.
    auto refused = [](const NetClient& c, uint32_t seq) {
        return std::any_of(c.refusals().begin(), c.refusals().end(),
                           [&](const EditRefused& r) { return r.seq == seq; });
    };
    ASSERT_NE(refused(a, a_place), refused(b, b_place)) << "exactly one of the two places stands";
    const BlockId winner = refused(a, a_place) ? planks : stone;
    EXPECT_EQ(block_at(a, both_place), winner);
    EXPECT_EQ(block_at(b, both_place), winner) << "the refused place was reverted on its asker";
    EXPECT_EQ(block_at(a, both_break), AIR);
    EXPECT_EQ(block_at(a, mixed), block_at(b, mixed));

    const uint64_t hash_a = world_hash(a.world()), hash_b = world_hash(b.world());
    EXPECT_EQ(hash_a, hash_b);
    a.close();
    b.close();
    const std::optional<uint64_t> server_hash = server.stop();
    ASSERT_TRUE(server_hash.has_value()) << server.output();
    EXPECT_EQ(*server_hash, hash_a) << "the players' replicas equal the server's world";
}

TEST(NetPlay, PosesReachTheOthersAndTooFastMovesAreSentBack) {
    TempFolder dir;
    ServerProcess server({"--world", (dir / "w.vmw").string(), "--seed", "1"});
    ASSERT_TRUE(server.running());
    NetClient a = join(settings_for(server.port(), "ann"));
    NetClient b = join(settings_for(server.port(), "bob"));
    ASSERT_EQ(b.stage(), ClientStage::Playing);
    ASSERT_TRUE(pump({&a, &b}, [&] { return b.others().size() == 1; }));

    Pose moved = a.pose();
    moved.position += glm::vec3(1.5f, 0.0f, -0.75f);
    moved.yaw = 1.0f;
    a.set_pose(moved);
    ASSERT_TRUE(pump({&a, &b}, [&] {
        const PlayerPose& seen = b.others().at(a.id()).pose;
        return std::abs(seen.position.x - moved.position.x) < 0.01f &&
               std::abs(seen.position.z - moved.position.z) < 0.01f;
    })) << "b sees where a went";

    Pose jump = moved;
    jump.position.x += 60.0f;  // sixty blocks in a pose period
    a.set_pose(jump);
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.stats().corrections > 0; }));
    EXPECT_EQ(a.pose().position, moved.position) << "sent back to where the server last had it";
    pump_for({&a, &b}, 200ms);
    EXPECT_LT(std::abs(b.others().at(a.id()).pose.position.x - moved.position.x), 0.01f)
        << "the others never saw the jump";
}

}  // namespace
}  // namespace vellmora
