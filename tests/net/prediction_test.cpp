// A player's prediction of its edits and the server's authority agree, case by
// case: random worlds, poses, other players and requests, judged once by the
// authority as the server runs it and once by the player's prediction from
// what the player knows. The accepted edits go into both worlds, so later
// requests meet the same cells.
#include <random>

#include <gtest/gtest.h>

#include "authority/authority.h"
#include "client/client.h"
#include "net_fixtures.h"

namespace vellmora::net_test {
namespace {

TEST(Prediction, AgreesWithTheServersJudgementCaseByCase) {
    const Atlas& atlas = game_atlas();
    std::mt19937 rng(31);
    const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto coord = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const int types = static_cast<int>(atlas.block_count());
    size_t refused = 0, accepted = 0;
    for (int round = 0; round < 30; ++round) {
        VoxelWorld world(2, 2, 2);
        for (int i = 0; i < 3000; ++i)
            world.store_block(uniform(0, 31), uniform(0, 31), uniform(0, 31),
                              uniform(0, 2) == 0 ? AIR : static_cast<BlockId>(uniform(2, types - 1)));
        VoxelWorld replica = world;
        WorldAuthority authority(std::move(world), atlas, Rules::server(), 100);

        constexpr ActorId ME = FIRST_PLAYER_ACTOR;
        Pose me;
        me.position = {coord(2, 30), coord(2, 30), coord(2, 30)};
        authority.enter(ME, me.position);
        std::map<PlayerId, RemotePlayer> others;
        for (PlayerId id = 1; id <= uniform(0, 4); ++id) {
            const glm::vec3 near = me.position + glm::vec3(coord(-3, 3), coord(-2, 2), coord(-3, 3));
            others[id] = {"p" + std::to_string(id), {id, near, 0.0f, 0.0f, false}};
            authority.enter(ME + id, near);
        }
        Allowance allowance = full_allowance(Rules::server(), authority.now());
        for (int i = 0; i < 200; ++i) {
            if (uniform(0, 9) == 0) authority.advance(uniform(1, 5));
            const glm::ivec3 at = glm::ivec3(me.position) + glm::ivec3(uniform(-8, 8), uniform(-8, 8), uniform(-8, 8));
            const BlockPos cell{at.x, at.y, at.z};
            const CommandKind kind = uniform(0, 1) == 0 ? CommandKind::Break : CommandKind::Place;
            const BlockId block = static_cast<BlockId>(uniform(0, types + 1));  // some beyond the content

            const std::optional<Refusal> foreseen =
                predict_edit(replica, atlas, me, others, allowance, authority.now(), kind, cell, block);
            const WorldAuthority::Outcome judged = authority.submit(ME, kind, cell, block);
            ASSERT_EQ(foreseen, judged.refusal) << "round " << round << " request " << i;
            if (judged.change) replica.store_block(cell.x, cell.y, cell.z, judged.change->after);
            (judged.refusal ? refused : accepted) += 1;
        }
        ASSERT_EQ(world_hash(replica), world_hash(authority.world())) << "round " << round;
    }
    // Both kinds of answer were met often enough to mean something.
    EXPECT_GT(refused, 500u);
    EXPECT_GT(accepted, 150u);
}

}  // namespace
}  // namespace vellmora::net_test
