// The server's rules in this process, for many connections at once, on an
// injected clock: no socket, the messages a peer would send handed straight in,
// what the server queues read back per peer, and the disconnects it asks for
// carried out as the transport would once their packets are delivered. The
// server's log is captured too. Everything is deterministic: time moves only
// when a test moves it.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "net_fixtures.h"
#include "server/server.h"

namespace vellmora::net_test {

inline const Clock::time_point T0 = Clock::time_point{} + std::chrono::hours(1);
inline constexpr uint32_t LOOPBACK = 0x0100007F;

// The terrain of these tests: stone below y = 4 and dirt at y = 4 over the
// whole world, so everyone spawns on the dirt at (128.5, 5, 128.5).
inline VoxelWorld flat_world(BlockId stone, BlockId dirt) {
    VoxelWorld world(WORLD_WIDTH, WORLD_HEIGHT, WORLD_DEPTH);
    for (int32_t x = 0; x < WORLD_WIDTH * CHUNK_SIZE; ++x)
        for (int32_t z = 0; z < WORLD_DEPTH * CHUNK_SIZE; ++z)
            for (int32_t y = 0; y <= 4; ++y) world.store_block(x, y, z, y < 4 ? stone : dirt);
    return world;
}

// The server's log lines, for as long as it lives; the previous logger after.
class CapturedLog {
public:
    CapturedLog() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
        sink->set_pattern("%v");
        auto logger = std::make_shared<spdlog::logger>("captured", sink);
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(logger);
    }
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string text() const { return lines_.str(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(lines_.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::ostringstream lines_;
    std::shared_ptr<spdlog::logger> previous_;
};

class ServerHarness {
public:
    explicit ServerHarness(ServerSettings settings = {}) { open(std::move(settings)); }

    const Atlas& atlas = game_atlas();
    const BlockId stone = block_named("stone"), dirt = block_named("dirt"), glass = block_named("glass");
    TempFolder dir;
    CapturedLog log;
    std::ostringstream messages;
    std::optional<WorldStore> store;
    std::optional<Server> server;
    Clock::time_point now = T0;
    // Everything each peer was sent, in order.
    std::map<PeerHandle, std::vector<Message>> heard;
    // Peers the server let go (their Disconnected was handed back).
    std::set<PeerHandle> closed;
    uint32_t next_seq = 1;

    // A server on the world file of this folder (made, or as the last one left it).
    void open(ServerSettings settings) {
        Result<WorldStore> opened =
            WorldStore::open(dir / "world.vmw", {WORLD_WIDTH, WORLD_HEIGHT, WORLD_DEPTH}, 7, messages, now);
        if (!opened) {
            ADD_FAILURE() << opened.error().message;
            return;
        }
        store.emplace(std::move(opened.value()));
        VoxelWorld world = flat_world(stone, dirt);
        const RestoreReport restored = store->restore(world, atlas);
        settings.content = game_content();
        server.emplace(atlas, std::move(world), restored.cells, *store, std::move(settings));
    }
    // Stops the server and closes its file, as the driver does at exit.
    void shut() {
        server->stop("server stopped");
        batch();
        server.reset();
        if (store) {
            EXPECT_TRUE(store->close());
        }
        store.reset();
    }

    // One batch of the driver's loop: the save, then every send, then the
    // disconnects the server asked for.
    void batch() {
        server->save(now);
        deliver(server->take_outgoing(true));
        for (PeerHandle peer : server->take_disconnects()) drop(peer);
    }
    // Time passes in pose ticks, each ending its batch.
    void advance(std::chrono::milliseconds time) {
        const Clock::time_point until = now + time;
        while (now < until) {
            now = std::min(until, now + POSE_PERIOD);
            server->tick(now);
            batch();
        }
    }

    void connect(PeerHandle peer, uint32_t address = LOOPBACK) { server->connected(peer, address, now); }
    // The transport ended the connection (the peer left or timed out).
    void drop(PeerHandle peer) {
        if (!closed.insert(peer).second) return;
        server->disconnected(peer, now);
    }
    void send(PeerHandle peer, const Message& m, Channel channel = Channel::Reliable) {
        send_bytes(peer, encode(m), channel);
    }
    void send_bytes(PeerHandle peer, const std::vector<uint8_t>& bytes, Channel channel = Channel::Reliable) {
        server->received(peer, channel, bytes, now);
    }
    // Connects, says hello and, when asked for one, answers with `password`.
    void join(PeerHandle peer, const std::string& name, const std::string& password = {},
              uint32_t address = LOOPBACK) {
        connect(peer, address);
        send(peer, Hello{PROTOCOL_VERSION, game_content(), name});
        batch();
        const std::vector<Challenge> asked = heard_of<Challenge>(peer);
        if (asked.empty()) return;
        send(peer, Proof{password_proof(password, asked.back().nonce, name)});
        batch();
    }
    bool playing(PeerHandle peer) { return !heard_of<Welcome>(peer).empty() && !closed.contains(peer); }

    uint32_t edit(PeerHandle peer, EditKind kind, Cell cell, BlockId block = AIR) {
        const uint32_t seq = next_seq++;
        send(peer, EditRequest{seq, kind, cell, block});
        return seq;
    }
    void move(PeerHandle peer, const Pose& pose) { send(peer, PoseUpdate{pose}, Channel::Poses); }
    void chat(PeerHandle peer, const std::string& text) { send(peer, ChatSend{text}); }

    template <class T>
    std::vector<T> heard_of(PeerHandle peer) {
        std::vector<T> out;
        for (const Message& m : heard[peer])
            if (const T* t = std::get_if<T>(&m)) out.push_back(*t);
        return out;
    }
    std::optional<Disconnect> farewell(PeerHandle peer) {
        const std::vector<Disconnect> said = heard_of<Disconnect>(peer);
        return said.empty() ? std::nullopt : std::optional<Disconnect>(said.back());
    }

private:
    void deliver(std::vector<Outgoing> outgoing) {
        for (Outgoing& out : outgoing) {
            Result<Message> m = decode(out.bytes);
            ASSERT_TRUE(m.ok()) << m.error().message;
            heard[out.peer].push_back(*m);
        }
    }
};

}  // namespace vellmora::net_test
