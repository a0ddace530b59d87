// The headless client against a hostile server: a scripted server on loopback
// (the client's one way in is its transport) sends what no honest server would.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net_fixtures.h"

namespace vellmora::net_test {
namespace {

// A server that says only what the test makes it say.
struct ScriptedServer {
    Host host;
    PeerHandle player = 0;

    static ScriptedServer listen() {
        Result<Host> host = Host::listen(0, 4, "127.0.0.1");
        if (!host) std::abort();
        return {std::move(host.value())};
    }

    // Serves until `done` holds or `timeout` passes, polling the client too.
    bool serve(NetClient& client, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = 20s) {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            while (std::optional<NetEvent> e = host.service(1))
                if (e->kind == NetEvent::Kind::Connected) player = e->peer;
            client.poll(1);
        }
        return true;
    }
    void send(const Message& m) {
        host.send(player, Channel::Reliable, encode(m));
        host.flush();
    }
};

Welcome honest_welcome() {
    Welcome w;
    w.you = 1;
    w.seed = 7;
    w.width = WORLD_WIDTH;
    w.height = WORLD_HEIGHT;
    w.depth = WORLD_DEPTH;
    for (const BlockDef& def : game_atlas().block_defs)
        w.block_names.push_back(def.name.namespace_ + ":" + def.name.path);
    w.changes = compress_changes({});
    w.pose.position = {128.5f, 40.0f, 128.5f};
    return w;
}

// Connects a client named Ann and waits until the server has it.
NetClient connect_to(ScriptedServer& server) {
    Result<NetClient> client = NetClient::connect(settings_for(server.host.port(), "Ann"), game_atlas());
    if (!client) std::abort();
    NetClient c = std::move(client.value());
    if (!server.serve(c, [&] { return server.player != 0 && c.stage() == ClientStage::Joining; }))
        std::abort();
    return c;
}

TEST(ClientDefence, AHostileWelcomeIsRefusedWithAReasonBeforeAnythingIsReserved) {
    struct Case {
        const char* what;
        void (*spoil)(Welcome&);
        const char* reason_holds;
    };
    const Case cases[] = {
        {"the largest extent the protocol carries",
         [](Welcome& w) { w.width = w.height = w.depth = MAX_EXTENT_CHUNKS; }, "4096 x 4096 x 4096 chunks"},
        {"an extent one chunk wider", [](Welcome& w) { w.width += 1; }, "this game's is 16 x 4 x 16"},
        {"more changes than the world has cells",
         [](Welcome& w) { w.change_count = static_cast<uint32_t>(MAX_CHANGES); },
         "stored changes, more than"},
    };
    ScriptedServer server = ScriptedServer::listen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetClient client = connect_to(server);
        Welcome welcome = honest_welcome();
        c.spoil(welcome);
        server.send(welcome);
        ASSERT_TRUE(server.serve(client, [&] { return client.stage() == ClientStage::Closed; }));
        EXPECT_FALSE(client.building_world()) << "the terrain was started for it";
        ASSERT_TRUE(client.ended().has_value());
        EXPECT_EQ(client.ended()->code, DisconnectCode::Malformed);
        EXPECT_NE(client.ended()->reason.find(c.reason_holds), std::string::npos) << client.ended()->reason;
        server.player = 0;
    }
}

// A frame of a few bytes that declares far more than it holds is refused
// before what it declares is reserved.
TEST(ClientDefence, ChangesThatDeclareMoreThanTheirBytesCanHoldAreRefused) {
    const Cell extent{WORLD_WIDTH * CHUNK_SIZE, WORLD_HEIGHT * CHUNK_SIZE, WORLD_DEPTH * CHUNK_SIZE};
    const auto cells = static_cast<uint32_t>(extent.x * extent.y * extent.z);
    // The raw form of one change at the first cell, block 1.
    ByteWriter raw;
    raw.i32(extent.x);
    raw.i32(extent.y);
    raw.i32(extent.z);
    raw.u8(0);
    raw.u8(1);
    // A zstd frame by hand: magic, a descriptor saying "one segment, an 8-byte
    // content size", the size it claims, then one last raw block of what it holds.
    const auto frame_of = [&](uint64_t claimed) {
        ByteWriter frame;
        frame.u32(0xFD2FB528);
        frame.u8(0xE0);
        frame.u64(claimed);
        const auto block = static_cast<uint32_t>(raw.bytes().size() << 3 | 1);
        frame.u8(static_cast<uint8_t>(block));
        frame.u16(static_cast<uint16_t>(block >> 8));
        frame.raw(raw.bytes());
        return frame.take();
    };
    const Result<std::vector<CellBlock>> honest =
        decompress_changes(frame_of(raw.bytes().size()), 1, extent, 4);
    ASSERT_TRUE(honest.ok()) << honest.error().message;
    EXPECT_EQ(honest->at(0), (CellBlock{{0, 0, 0}, 1}));
    const Result<std::vector<CellBlock>> claims = decompress_changes(frame_of(50u << 20), cells, extent, 4);
    ASSERT_FALSE(claims.ok());
    EXPECT_EQ(claims.error().message, "the changes declare more than their bytes can hold");
}

TEST(ClientDefence, WhatTheClientKeepsOfChatAndEditsIsBounded) {
    ScriptedServer server = ScriptedServer::listen();
    NetClient client = connect_to(server);
    server.send(honest_welcome());
    ASSERT_TRUE(server.serve(
        client, [&] { return client.stage() == ClientStage::Playing; }, 60s));
    const size_t lines = CLIENT_CHAT_KEPT + 50, edits = CLIENT_APPLIED_KEPT + 50;
    for (size_t i = 0; i < lines; ++i) server.send(ChatRelay{"Bob", "line " + std::to_string(i)});
    for (size_t i = 0; i < edits; ++i)
        server.send(EditApplied{2, static_cast<uint32_t>(i), {static_cast<int32_t>(i % 256), 60, 0}, 0});
    ASSERT_TRUE(server.serve(
        client, [&] { return client.applied_heard() == edits; }, 60s))
        << client.applied_heard() << " edits arrived";
    EXPECT_EQ(client.chat_heard(), lines);
    EXPECT_EQ(client.chat().size(), CLIENT_CHAT_KEPT);
    EXPECT_EQ(client.chat().back().text, "line " + std::to_string(lines - 1)) << "the newest are kept";
    EXPECT_EQ(client.chat().front().text, "line 50");
    EXPECT_EQ(client.applied().size(), CLIENT_APPLIED_KEPT);
    EXPECT_EQ(client.applied().back().seq, edits - 1);
}

}  // namespace
}  // namespace vellmora::net_test
