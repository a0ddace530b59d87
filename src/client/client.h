// A headless player: joins a server, keeps a replica of its world (the seed's
// terrain, generated here, plus the changes the server sends), moves, edits and
// hears about the others. No window, no GPU, no sound: the bot and the network
// tests are built on it, and the game's own client will be too.
//
// Edits are predicted: the replica shows an edit at once, and the server's answer
// (its echo, or the cell's true block when it refused) overwrites it. Answers
// and other players' edits arrive in the server's order on one ordered channel,
// so once everything has arrived the replica holds exactly the server's world.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "atlas/atlas.h"
#include "authority/authority.h"
#include "common/result.h"
#include "net/transport.h"
#include "protocol/protocol.h"
#include "voxel/voxel.h"

namespace vellmora {

// What a client keeps of what it heard, newest last; beyond these the oldest
// go, so no server (nor a flood through it) grows a client without bound.
inline constexpr size_t CLIENT_CHAT_KEPT = 1000;
inline constexpr size_t CLIENT_APPLIED_KEPT = 16384;
inline constexpr size_t CLIENT_REFUSALS_KEPT = 16384;
inline constexpr size_t CLIENT_ROUND_TRIPS_KEPT = 65536;
// Messages held while the world's terrain is made; a server that sends more
// meanwhile is left.
inline constexpr size_t CLIENT_HELD_MESSAGES = 65536;

struct ClientSettings {
    std::string server = "127.0.0.1";
    uint16_t port = DEFAULT_PORT;
    std::string name;
    std::optional<std::string> password;
    Fingerprint content{};
    uint16_t version = PROTOCOL_VERSION;  // tests pretend to be another version
};

enum class ClientStage { Connecting, Joining, Playing, Closed };

struct RemotePlayer {
    std::string name;
    PlayerPose pose;
};

struct ClientStats {
    double join_ms = 0;  // from connect() to a ready world
    uint32_t changes_received = 0;
    uint64_t edits_sent = 0, edits_applied = 0, edits_refused = 0, corrections = 0;
    // Ask -> own echo (or refusal), per answered edit: the newest CLIENT_ROUND_TRIPS_KEPT.
    std::deque<double> round_trip_ms;
};

// The server's answer to an edit, as this player can foresee it: the server's
// own judge and rules, with what the player knows (its own pose, the others'
// last poses, its allowance on its own clock, which this spends).
std::optional<Refusal> predict_edit(const VoxelWorld& replica, const Atlas& atlas, const Pose& me,
                                    const std::map<PlayerId, RemotePlayer>& others, Allowance& allowance, Tick now,
                                    CommandKind kind, BlockPos cell, BlockId block);

// Whether a welcome describes a world this game can hold, checked before
// anything is reserved for it: the game's own extent, no more changes than it
// has cells, no more block types than the protocol allows. The error is the
// reason the client gives.
Status check_welcome(const Welcome& welcome);

class NetClient {
public:
    using Clock = std::chrono::steady_clock;

    // Starts connecting; the join proceeds in poll(). `atlas` must outlive the client.
    static Result<NetClient> connect(const ClientSettings& settings, const Atlas& atlas);

    NetClient(NetClient&&) noexcept;
    NetClient& operator=(NetClient&&) noexcept;
    ~NetClient();

    // Handles what arrives within `timeout_ms` and whatever else is already
    // there, and sends the pose when a pose period has passed and it changed.
    void poll(uint32_t timeout_ms);

    ClientStage stage() const;
    // Why the connection ended: the server's reason, or the transport's.
    const std::optional<Disconnect>& ended() const;
    PlayerId id() const;
    // The replica; all air until the stage is Playing.
    const VoxelWorld& world() const;
    // A copy of the replica with every cell changed since the join marked for
    // re-lighting; from now on the replica's writes mark nothing.
    VoxelWorld take_copy();
    // The seed and the names of the server's blocks, once Playing.
    uint64_t seed() const;
    bool had_saved_pose() const;
    // The world has arrived and its terrain is being generated here.
    bool building_world() const;
    // While the world is on its way: its fragments received, of how many ({0, 0}
    // before the first or when it fits one datagram).
    std::pair<uint32_t, uint32_t> world_arriving() const;

    const Pose& pose() const;
    // The player's new pose; it travels at the next pose period.
    void set_pose(const Pose& pose);
    // Asks for an edit and shows it in the replica at once (when the game's rules
    // allow it here); returns its sequence number.
    uint32_t edit(EditKind kind, Cell cell, BlockId block);
    size_t pending_edits() const;
    // The newest refusals (CLIENT_REFUSALS_KEPT), and how many were ever heard.
    const std::deque<EditRefused>& refusals() const;
    uint64_t refusals_heard() const;
    // The newest applied edits heard of (CLIENT_APPLIED_KEPT), the others'
    // included, in the server's order; and how many were ever heard.
    const std::deque<EditApplied>& applied() const;
    uint64_t applied_heard() const;

    const std::map<PlayerId, RemotePlayer>& others() const;
    // The newest chat lines (CLIENT_CHAT_KEPT), and how many were ever heard.
    const std::deque<ChatRelay>& chat() const;
    uint64_t chat_heard() const;
    void say(const std::string& text);

    // Bytes as they are, for tests of a server's defences.
    void send_raw(std::span<const uint8_t> bytes, Channel channel = Channel::Reliable);
    // Leaves politely; the stage becomes Closed.
    void close();

    const ClientStats& stats() const;
    // What the transport received so far, ENet's headers included.
    uint64_t bytes_received() const;
    Traffic traffic() const;
    // The transport's estimate of the round trip to the server.
    uint32_t round_trip_ms() const;

private:
    struct State;
    explicit NetClient(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vellmora
