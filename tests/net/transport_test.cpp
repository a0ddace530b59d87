// The transport seam on its own: two hosts in this process over loopback.
#include "net/transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vellmora {
namespace {

using Clock = std::chrono::steady_clock;

// A packet of many datagrams (a join's world) can be followed while it arrives,
// and arrives whole.
TEST(Transport, APacketOfManyFragmentsCanBeFollowedWhileItArrives) {
    Result<Host> server = Host::listen(0, 4, "127.0.0.1");
    ASSERT_TRUE(server.ok()) << server.error().message;
    Result<Host> client = Host::connect("127.0.0.1", server->port());
    ASSERT_TRUE(client.ok()) << client.error().message;

    // Zero stands for "not connected yet": the loop runs until the server has reported a peer
    // handle and the client its own connection. Both hosts live on this thread, so they are
    // serviced in turn for the handshake to move on.
    PeerHandle player = 0;
    bool connected = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while ((!connected || player == 0) && Clock::now() < deadline) {
        if (auto e = server->service(1); e && e->kind == NetEvent::Kind::Connected) player = e->peer;
        if (auto e = client->service(1); e && e->kind == NetEvent::Kind::Connected) connected = true;
    }
    ASSERT_TRUE(connected && player != 0);
    // With nothing under way the pair is {0, 0}, fragments arrived and fragments expected, which
    // is the reading the test looks for again at the end.
    EXPECT_EQ(client->incoming_fragments(SERVER_PEER), (std::pair<uint32_t, uint32_t>{0, 0}));

    // 2 MiB, filled with bytes that go 7, 138, 13 and so on, so that lost or misplaced pieces tend
    // to show when the whole is compared.
    std::vector<uint8_t> big(2 << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 131 + 7);
    server->send(player, Channel::Reliable, big);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    std::optional<std::vector<uint8_t>> arrived;
    // The first deadline is extended rather than restarted, so time the connection did not use is
    // added to these 20 seconds.
    while (!arrived && Clock::now() < deadline + std::chrono::seconds(20)) {
        server->service(0);
        if (auto e = client->service(1); e && e->kind == NetEvent::Kind::Received) arrived = e->data;
        const auto progress = client->incoming_fragments(SERVER_PEER);
        // A reading is kept when it differs from the last one kept, so two entries below prove
        // that the count moved during the arrival.
        if (progress.second > 0 && (seen.empty() || seen.back() != progress)) seen.push_back(progress);
    }
    ASSERT_TRUE(arrived.has_value()) << "the packet did not arrive";
    EXPECT_EQ(*arrived, big);
    ASSERT_GE(seen.size(), 2u) << "the arrival was not seen under way";
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_GT(seen[i].second, 1u);
        EXPECT_LE(seen[i].first, seen[i].second);
        if (i > 0) {
            EXPECT_GE(seen[i].first, seen[i - 1].first) << "the count of fragments went back";
        }
    }
    EXPECT_EQ(client->incoming_fragments(SERVER_PEER), (std::pair<uint32_t, uint32_t>{0, 0}));
}

}  // namespace
}  // namespace vellmora
