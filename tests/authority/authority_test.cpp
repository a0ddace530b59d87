// The world authority on an injected clock: the one judge's refusals, the rate
// and its refill, actors racing for a cell, the events and what they carry, and
// a world of one's own keeping exactly the game's edit rules.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authority/authority.h"
#include "play/play_fixtures.h"
#include "targeting/targeting.h"

namespace vellmora::authority_test {
namespace {

using namespace play_test;

constexpr ActorId ANN = FIRST_PLAYER_ACTOR, BOB = FIRST_PLAYER_ACTOR + 1;

struct Recorder final : WorldListener {
    std::vector<CellChange> changes;
    void cell_changed(const CellChange& change) override { changes.push_back(change); }
};

// A floor of stone at y = 9 over 32 x 32 cells, with a bedrock cell; Ann stands at (5.5, 10, 5.5).
struct ServerWorld : ::testing::Test {
    Atlas atlas = make_atlas();
    WorldAuthority authority{VoxelWorld{2, 2, 2}, atlas, Rules::server(), 1000};
    Recorder recorder;

    ServerWorld() {
        VoxelWorld& world = authority.derived();
        fill(world, {0, 9, 0}, {31, 9, 31}, STONE);
        world.set_block(6, 9, 5, BEDROCK);
        authority.enter(ANN, {5.5f, 10.0f, 5.5f});
        authority.subscribe(recorder);
    }
};

TEST_F(ServerWorld, EachRuleRefusesWithItsReason) {
    authority.enter(BOB, {9.5f, 10.0f, 5.5f});
    struct Case {
        std::string name;
        CommandKind kind;
        BlockPos cell;
        BlockId block;
        std::optional<Refusal> expected;
    };
    const std::vector<Case> cases = {
        {"break within reach", CommandKind::Break, {5, 9, 6}, AIR, std::nullopt},
        {"place within reach", CommandKind::Place, {4, 10, 7}, STONE, std::nullopt},
        {"beyond the side wall", CommandKind::Break, {-1, 9, 5}, AIR, Refusal::OutsideWorld},
        {"above the world", CommandKind::Place, {5, 32, 5}, STONE, Refusal::OutsideWorld},
        {"far away", CommandKind::Break, {20, 9, 20}, AIR, Refusal::OutOfReach},
        {"just beyond reach and margin", CommandKind::Break, {13, 9, 5}, AIR, Refusal::OutOfReach},
        {"an unknown type", CommandKind::Place, {4, 10, 4}, UNKNOWN, Refusal::UnknownBlock},
        {"an unbreakable type", CommandKind::Place, {4, 10, 4}, BEDROCK, Refusal::UnknownBlock},
        {"air", CommandKind::Place, {4, 10, 4}, AIR, Refusal::UnknownBlock},
        {"breaking bedrock", CommandKind::Break, {6, 9, 5}, AIR, Refusal::Unbreakable},
        {"breaking air", CommandKind::Break, {5, 12, 5}, AIR, Refusal::Unbreakable},
        {"into stone", CommandKind::Place, {5, 9, 4}, GLASS, Refusal::Occupied},
        {"into the asker", CommandKind::Place, {5, 11, 5}, STONE, Refusal::InPlayer},
        {"into another player", CommandKind::Place, {9, 10, 5}, STONE, Refusal::InPlayer},
        {"picking stone", CommandKind::Pick, {5, 9, 5}, AIR, std::nullopt},
        {"picking bedrock", CommandKind::Pick, {6, 9, 5}, AIR, Refusal::Unbreakable},
    };
    for (const Case& c : cases) {
        const WorldAuthority::Outcome out = authority.submit(ANN, c.kind, c.cell, c.block);
        EXPECT_EQ(out.refusal, c.expected) << c.name;
        EXPECT_EQ(out.change.has_value(), !c.expected && c.kind != CommandKind::Pick) << c.name;
        authority.advance(1);  // keeps the rate out of the way
    }
    EXPECT_EQ(recorder.changes.size(), 2u);
}

TEST_F(ServerWorld, TheRateRefusesTheEditBeyondTheBurstAndAllowsOneMoreATickLater) {
    // Break the floor cell by cell, all in one tick.
    // (The bedrock among them is refused for itself, but spends its share too.)
    int judged = 0;
    std::optional<Refusal> last;
    for (int i = 0; i < 25; ++i) {
        const WorldAuthority::Outcome out = authority.submit(ANN, CommandKind::Break, {3 + i % 5, 9, 3 + i / 5});
        if (out.refusal != Refusal::TooFast) ++judged;
        last = out.refusal;
    }
    EXPECT_EQ(judged, static_cast<int>(EDITS_PER_SECOND));
    EXPECT_EQ(last, Refusal::TooFast);
    // Refused edits spend nothing more: still refused in the same tick.
    EXPECT_EQ(authority.submit(ANN, CommandKind::Break, {8, 9, 8}).refusal, Refusal::TooFast);
    authority.advance(1);
    EXPECT_EQ(authority.submit(ANN, CommandKind::Break, {8, 9, 8}).refusal, std::nullopt);
    EXPECT_EQ(authority.submit(ANN, CommandKind::Break, {8, 9, 7}).refusal, Refusal::TooFast);
    // A second's ticks give the whole burst back, no more.
    authority.advance(10 * TICKS_PER_SECOND);
    int again = 0;
    for (int i = 0; i < 25; ++i)
        if (authority.submit(ANN, CommandKind::Place, {3 + i % 5, 9, 3 + i / 5}, STONE).refusal != Refusal::TooFast)
            ++again;
    EXPECT_EQ(again, static_cast<int>(EDITS_PER_SECOND));
    // Picks read the world and are not edits: never over the rate.
    EXPECT_EQ(authority.submit(ANN, CommandKind::Pick, {5, 9, 5}).refusal, std::nullopt);
}

TEST_F(ServerWorld, EventsCarryTickActorCauseBeforeAndAfter) {
    authority.advance(7);
    ASSERT_FALSE(authority.submit(ANN, CommandKind::Break, {5, 9, 6}).refusal);
    authority.advance(1);
    ASSERT_FALSE(authority.submit(ANN, CommandKind::Place, {5, 9, 6}, GLASS).refusal);
    authority.apply(CONSOLE_ACTOR, Cause::Console, {5, 9, 6}, STONE);
    const std::vector<CellChange> expected = {
        {1007, ANN, Cause::Player, {5, 9, 6}, STONE, AIR},
        {1008, ANN, Cause::Player, {5, 9, 6}, AIR, GLASS},
        {1008, CONSOLE_ACTOR, Cause::Console, {5, 9, 6}, GLASS, STONE},
    };
    EXPECT_EQ(recorder.changes, expected);
    EXPECT_EQ(authority.world().get_block(5, 9, 6), STONE);
}

TEST_F(ServerWorld, TwoActorsRacingForOneCellOneWins) {
    authority.enter(BOB, {3.5f, 10.0f, 5.5f});
    const BlockPos cell{4, 10, 7};
    const WorldAuthority::Outcome first = authority.submit(BOB, CommandKind::Place, cell, GLASS);
    const WorldAuthority::Outcome second = authority.submit(ANN, CommandKind::Place, cell, STONE);
    EXPECT_FALSE(first.refusal);
    EXPECT_EQ(second.refusal, Refusal::Occupied);
    // Both break what is there: the first takes it, the second finds air.
    EXPECT_FALSE(authority.submit(ANN, CommandKind::Break, cell).refusal);
    EXPECT_EQ(authority.submit(BOB, CommandKind::Break, cell).refusal, Refusal::Unbreakable);
    ASSERT_EQ(recorder.changes.size(), 2u);
    EXPECT_EQ(recorder.changes[0].actor, BOB);
    EXPECT_EQ(recorder.changes[1].actor, ANN);
    EXPECT_EQ(recorder.changes[1].before, GLASS);
}

TEST_F(ServerWorld, ActorsOutsideTheWorldAreRefusedAndTheConsoleHasNoReachOrRate) {
    EXPECT_EQ(authority.submit(BOB, CommandKind::Break, {5, 9, 6}).refusal, Refusal::UnknownActor);
    authority.leave(ANN);
    EXPECT_EQ(authority.submit(ANN, CommandKind::Break, {5, 9, 6}).refusal, Refusal::UnknownActor);
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE(authority.submit(CONSOLE_ACTOR, CommandKind::Break, {i, 9, 30}).refusal) << i;
    EXPECT_EQ(recorder.changes.back().cause, Cause::Console);
}

TEST_F(ServerWorld, AListenerMayLeaveWhileBeingTold) {
    struct Once final : WorldListener {
        WorldAuthority* authority;
        int told = 0;
        void cell_changed(const CellChange&) override {
            ++told;
            authority->unsubscribe(*this);
        }
    } once;
    once.authority = &authority;
    authority.subscribe(once);
    ASSERT_FALSE(authority.submit(ANN, CommandKind::Break, {5, 9, 6}).refusal);
    ASSERT_FALSE(authority.submit(ANN, CommandKind::Break, {5, 9, 4}).refusal);
    EXPECT_EQ(once.told, 1);
    EXPECT_EQ(recorder.changes.size(), 2u);
}

// In a world of one's own the authority keeps the game's own edit rules
// exactly: the same cells change, and only those, as with the plain edits, for
// random worlds, boxes and commands.
TEST(SinglePlayer, KeepsTheGamesEditRulesExactly) {
    const Atlas atlas = make_atlas();
    std::mt19937 rng(20261217);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 40; ++round) {
        VoxelWorld plain(1, 1, 1);
        for (int i = 0; i < 600; ++i)
            plain.set_block(pick(0, 15), pick(0, 15), pick(0, 15), static_cast<BlockId>(pick(0, BLOCK_COUNT - 1)));
        WorldAuthority authority(plain, atlas, Rules::single_player());
        const glm::vec3 body{pick(0, 160) / 10.0f, pick(0, 160) / 10.0f, pick(0, 160) / 10.0f};
        authority.enter(FIRST_PLAYER_ACTOR, body);
        SilentSound silent;
        for (int i = 0; i < 300; ++i) {
            const BlockPos cell{pick(-2, 17), pick(-2, 17), pick(-2, 17)};
            const bool breaking = pick(0, 1) == 0;
            const BlockId block = static_cast<BlockId>(pick(1, BLOCK_COUNT - 1));
            if (breaking) {
                break_block(plain, cell.x, cell.y, cell.z, atlas, silent);
            } else {
                place_block(plain, cell.x, cell.y, cell.z, block, box_at(body), silent);
            }
            const WorldAuthority::Outcome out =
                authority.submit(FIRST_PLAYER_ACTOR, breaking ? CommandKind::Break : CommandKind::Place, cell, block);
            ASSERT_EQ(world_hash(plain), world_hash(authority.world()))
                << "round " << round << " command " << i << (breaking ? " break " : " place ") << cell.x << ","
                << cell.y << "," << cell.z;
            ASSERT_EQ(out.change.has_value(), !out.refusal);
        }
    }
}

}  // namespace
}  // namespace vellmora::authority_test
