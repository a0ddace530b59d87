// The server's life: killed while players edit, it comes back holding every edit
// it had acknowledged and puts returning players where they left; stopped by a
// signal, it tells everyone and saves; its console lists, kicks and speaks.
#include <sstream>

#include "net_fixtures.h"
#include "store/store.h"

namespace vellmora {
namespace {

using namespace net_test;

TEST(NetLifecycle, AKilledServerKeepsEveryAcknowledgedEditAndWhereThePlayersWere) {
    TempFolder dir;
    const std::string world = (dir / "w.vmw").string();
    std::map<std::tuple<int32_t, int32_t, int32_t>, uint16_t> acknowledged;  // cell -> the server's block
    Pose left_at;
    {
        ServerProcess server({"--world", world, "--seed", "18446744073709551615"});
        ASSERT_TRUE(server.running());
        NetClient a = join(settings_for(server.port(), "ann"));
        NetClient b = join(settings_for(server.port(), "bob"));
        ASSERT_EQ(b.stage(), ClientStage::Playing);

        // Ann steps aside and stands there longer than the server waits between saves of moved players.
        left_at = a.pose();
        left_at.position += glm::vec3(1.25f, 0.0f, 0.5f);
        left_at.yaw = 0.75f;
        left_at.flying = true;
        a.set_pose(left_at);
        pump_for({&a, &b}, 1500ms);

        // Both edit without waiting for answers; the server dies mid-stream.
        std::vector<Cell> cells = cells_near(b, true, 12);
        const std::vector<Cell> air = cells_near(b, false, 12);
        cells.insert(cells.end(), air.begin(), air.end());
        ASSERT_GE(cells.size(), 16u);
        for (int round = 0; round < 6; ++round) {
            for (size_t i = 0; i < cells.size(); ++i) {
                NetClient& who = (i + round) % 2 == 0 ? a : b;
                const bool air_now = block_at(who, cells[i]) == AIR;
                who.edit(air_now ? EditKind::Place : EditKind::Break, cells[i], block_named("cobblestone"));
            }
            pump_for({&a, &b}, 40ms);
            if (round == 3) server.kill(SIGKILL);
        }
        // What the server had said before it died, in its order.
        for (const EditApplied& e : a.applied()) acknowledged[{e.cell.x, e.cell.y, e.cell.z}] = e.block;
        ASSERT_GT(acknowledged.size(), 0u);
    }

    ServerProcess server({"--world", world});
    ASSERT_TRUE(server.running());
    NetClient back = join(settings_for(server.port(), "ann"));
    ASSERT_EQ(back.stage(), ClientStage::Playing);
    EXPECT_TRUE(back.had_saved_pose());
    EXPECT_EQ(back.pose().position, left_at.position) << "ann is where she left";
    EXPECT_EQ(back.pose().yaw, left_at.yaw);
    EXPECT_TRUE(back.pose().flying);
    size_t lost = 0;
    for (const auto& [cell, block] : acknowledged) {
        const auto [x, y, z] = cell;
        if (back.world().get_block(x, y, z) != block) ++lost;
    }
    EXPECT_EQ(lost, 0u) << "of " << acknowledged.size() << " acknowledged cells";
}

TEST(NetLifecycle, SigtermTellsEveryoneAndSavesTheWorld) {
    TempFolder dir;
    const std::string world = (dir / "w.vmw").string();
    Cell broken;
    uint64_t hash = 0;
    {
        ServerProcess server({"--world", world, "--seed", "9"});
        ASSERT_TRUE(server.running());
        NetClient a = join(settings_for(server.port(), "ann"));
        NetClient b = join(settings_for(server.port(), "bob"));
        ASSERT_EQ(b.stage(), ClientStage::Playing);
        broken = cells_near(a, true, 1).at(0);
        a.edit(EditKind::Break, broken, AIR);
        ASSERT_TRUE(pump({&a, &b}, [&] { return a.pending_edits() == 0; }));
        hash = world_hash(a.world());

        EXPECT_EQ(server.kill(SIGTERM), 0);
        ASSERT_TRUE(pump(
            {&a, &b}, [&] { return a.stage() == ClientStage::Closed && b.stage() == ClientStage::Closed; }));
        for (const NetClient* c : {&a, &b}) {
            ASSERT_TRUE(c->ended().has_value());
            EXPECT_EQ(c->ended()->code, DisconnectCode::ServerStopped);
            EXPECT_EQ(c->ended()->reason, "server stopped");
        }
        EXPECT_EQ(ServerProcess::hash_in(server.read_line_with("world hash", 5s)), hash);
    }
    {
        // The edit is in the world file's journal, as its player's.
        const WorldSize size{WORLD_WIDTH, WORLD_HEIGHT, WORLD_DEPTH};
        Result<JournalRead> journal = read_journal(world, size, game_atlas());
        ASSERT_TRUE(journal) << journal.error().message;
        ASSERT_EQ(journal->changes.size(), 1u);
        const CellChange& change = journal->changes[0];
        EXPECT_EQ(change.cell, (BlockPos{broken.x, broken.y, broken.z}));
        EXPECT_NE(change.before, AIR);
        EXPECT_EQ(change.after, AIR);
        std::ostringstream messages;
        Result<WorldStore> store = WorldStore::open(world, size, std::nullopt, messages);
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_EQ(store->actor_name(change.actor), "ann");
    }
    ServerProcess again({"--world", world});
    ASSERT_TRUE(again.running());
    NetClient c = join(settings_for(again.port(), "cy"));
    ASSERT_EQ(c.stage(), ClientStage::Playing);
    EXPECT_EQ(block_at(c, broken), AIR);
    EXPECT_EQ(world_hash(c.world()), hash);
}

TEST(NetLifecycle, TheConsoleListsKicksAndSpeaks) {
    TempFolder dir;
    // A relative world lives in the data folder, which is made when missing.
    ServerProcess server({"--world", "w.vmw", "--data-dir", (dir / "data").string(), "--seed", "4"});
    ASSERT_TRUE(server.running());
    NetClient a = join(settings_for(server.port(), "ann"));
    NetClient b = join(settings_for(server.port(), "bob"));
    ASSERT_EQ(b.stage(), ClientStage::Playing);

    server.command("list");
    EXPECT_NE(server.read_line_with("2 players online", 5s), "");
    EXPECT_NE(server.read_line_with("ann (", 5s), "");
    EXPECT_NE(server.read_line_with("bob (", 5s), "");

    server.command("say hello, everyone");
    ASSERT_TRUE(pump({&a, &b}, [&] { return !a.chat().empty() && !b.chat().empty(); }));
    EXPECT_EQ(a.chat().back().text, "hello, everyone");
    EXPECT_EQ(a.chat().back().from, "");

    b.say("hi\nann");
    ASSERT_TRUE(pump({&a, &b}, [&] { return a.chat().size() == 2; }));
    EXPECT_EQ(a.chat().back().from, "bob");
    EXPECT_EQ(a.chat().back().text, "hi ann") << "no line of chat forges a line of the log";

    server.command("kick bob");
    ASSERT_TRUE(pump({&a, &b}, [&] { return b.stage() == ClientStage::Closed && a.others().empty(); }));
    EXPECT_EQ(b.ended()->code, DisconnectCode::Kicked);
    server.command("kick nobody");
    EXPECT_NE(server.read_line_with("nobody called nobody is playing", 5s), "");
    EXPECT_EQ(a.stage(), ClientStage::Playing);
    EXPECT_TRUE(server.stop().has_value());
    EXPECT_TRUE(fs::exists(dir / "data" / "w.vmw"));
}

}  // namespace
}  // namespace vellmora
