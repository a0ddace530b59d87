// Players who send garbage, cut messages short, speak out of turn or ask for
// edits the rules refuse hurt only themselves: the others play on.
#include "net_fixtures.h"

namespace vellmora {
namespace {

using namespace net_test;

TEST(NetDefence, MisbehavingPlayersOnlyHurtThemselves) {
    TempFolder dir;
    ServerProcess server({"--world", (dir / "w.vmw").string(), "--seed", "3"});
    ASSERT_TRUE(server.running());
    NetClient good = join(settings_for(server.port(), "good"));
    ASSERT_EQ(good.stage(), ClientStage::Playing);

    const std::vector<uint8_t> garbage = {0xFF, 0x00, 0x13, 0x37};
    const std::vector<uint8_t> edit = encode(EditRequest{1, EditKind::Break, {128, 30, 128}, 0});
    const std::vector<uint8_t> truncated(edit.begin(), edit.begin() + 6);
    const std::vector<uint8_t> server_only = encode(ChatRelay{"ann", "hi"});
    const std::vector<uint8_t> second_hello = encode(Hello{PROTOCOL_VERSION, game_content(), "again"});
    struct Dropped {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string reason;
    };
    const Dropped dropped[] = {
        {"garbage", garbage, "malformed message: unknown message type 255"},
        {"truncated", truncated, "malformed message: truncated EditRequest"},
        {"a server's message", server_only,
         "malformed message: a server's message (ChatRelay) from a player"},
        {"out of order", second_hello, "malformed message: a second Hello"},
    };
    for (const Dropped& d : dropped) {
        SCOPED_TRACE(d.what);
        NetClient bad = join(settings_for(server.port(), "bad"));
        ASSERT_EQ(bad.stage(), ClientStage::Playing);
        bad.send_raw(d.bytes);
        ASSERT_TRUE(pump({&bad, &good}, [&] { return bad.stage() == ClientStage::Closed; }));
        ASSERT_TRUE(bad.ended().has_value());
        EXPECT_EQ(bad.ended()->code, DisconnectCode::Malformed);
        EXPECT_EQ(bad.ended()->reason, d.reason);
    }

    // Edits the rules refuse are refused, the cell's true block comes back, and
    // the asker plays on.
    NetClient odd = join(settings_for(server.port(), "odd"));
    ASSERT_EQ(odd.stage(), ClientStage::Playing);
    struct Refused {
        const char* what;
        EditKind kind;
        Cell cell;
        BlockId block;
        EditRefusal why;
    };
    const Cell far = {odd.pose().position.x < 64 ? 250 : 5, 20, 5};
    const Refused refused[] = {
        {"outside the world", EditKind::Break, {-3, 20, 40}, AIR, EditRefusal::OutsideWorld},
        {"below the world", EditKind::Place, {40, -1, 40}, block_named("stone"), EditRefusal::OutsideWorld},
        {"far out of reach", EditKind::Break, far, AIR, EditRefusal::OutOfReach},
        {"air as a block", EditKind::Place, cells_near(odd, false, 1).at(0), AIR, EditRefusal::UnknownBlock},
        {"bedrock as a block", EditKind::Place, cells_near(odd, false, 1).at(0), block_named("bedrock"),
         EditRefusal::UnknownBlock},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        const BlockId before = block_at(odd, r.cell);
        const uint32_t seq = odd.edit(r.kind, r.cell, r.block);
        ASSERT_TRUE(pump({&odd, &good}, [&] { return odd.pending_edits() == 0; }));
        ASSERT_FALSE(odd.refusals().empty());
        EXPECT_EQ(odd.refusals().back().seq, seq);
        EXPECT_EQ(odd.refusals().back().why, r.why);
        EXPECT_EQ(block_at(odd, r.cell), before);
        EXPECT_EQ(odd.stage(), ClientStage::Playing);
    }

    // The others played on all along.
    const Cell cell = cells_near(good, true, 1).at(0);
    good.edit(EditKind::Break, cell, AIR);
    ASSERT_TRUE(pump({&good, &odd}, [&] { return good.pending_edits() == 0 && block_at(odd, cell) == AIR; }));
    EXPECT_EQ(good.stats().edits_applied, 1u);
    EXPECT_EQ(good.stage(), ClientStage::Playing);
}

TEST(NetDefence, MoreThanTwentyEditsASecondAreRefused) {
    TempFolder dir;
    ServerProcess server({"--world", (dir / "w.vmw").string(), "--seed", "3"});
    ASSERT_TRUE(server.running());
    NetClient fast = join(settings_for(server.port(), "fast"));
    ASSERT_EQ(fast.stage(), ClientStage::Playing);
    const Cell cell = cells_near(fast, false, 1).at(0);
    // Place and break one cell 30 times at once: the first 20 stand.
    for (int i = 0; i < 30; ++i)
        fast.edit(i % 2 == 0 ? EditKind::Place : EditKind::Break, cell, block_named("stone"));
    ASSERT_TRUE(pump({&fast}, [&] { return fast.pending_edits() == 0; }));
    EXPECT_GE(fast.stats().edits_applied, 20u);
    EXPECT_LE(fast.stats().edits_applied, 21u) << "a second's worth, and what refilled meanwhile";
    EXPECT_TRUE(std::any_of(fast.refusals().begin(), fast.refusals().end(),
                            [](const EditRefused& r) { return r.why == EditRefusal::TooFast; }));
}

}  // namespace
}  // namespace vellmora
