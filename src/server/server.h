// The dedicated server's game rules: who may join, which edits stand, where the
// players are. It keeps the one true world (the seed's terrain plus every edit,
// saved through the world store) and answers each player's messages with
// messages of its own. It knows nothing of sockets: the driver (server/main.cpp)
// hands it what the transport received and sends what it queued.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "atlas/atlas.h"
#include "authority/authority.h"
#include "auth/auth.h"
#include "commands/commands.h"
#include "commands/operators.h"
#include "fingerprint/fingerprint.h"
#include "net/transport.h"
#include "protocol/protocol.h"
#include "store/store.h"
#include "voxel/voxel.h"

namespace vellmora {

// How often poses travel, both ways.
inline constexpr std::chrono::milliseconds POSE_PERIOD{50};
// How often moved players are written to the world file (and at every leave).
inline constexpr std::chrono::seconds NAMED_PLAYER_SAVE_PERIOD{1};
// The fastest a player moves: fast flight. A move may exceed it by this factor
// plus a block, for the jitter of packets on their way.
inline constexpr float MOVE_SPEED_LIMIT = 18.0f;
inline constexpr float MOVE_SPEED_MARGIN = 1.5f;
inline constexpr float MOVE_SLACK = 1.0f;
// Falling is not limited by the keys: gravity keeps adding speed.
inline constexpr float FALL_SPEED_LIMIT = 200.0f;
// These speeds are a budget over all of a player's moves together, not a limit
// per message: it fills at the speed (times the margin) and keeps at most
// MOVE_BUDGET_SECONDS of it, plus the slack. A move beyond what is left is
// corrected, so no burst of small moves goes further than the speed allows.
inline constexpr float MOVE_BUDGET_SECONDS = 1.0f;
// Pose updates a player may send a second, as a burst too (a client sends one
// each POSE_PERIOD); more are dropped unread.
inline constexpr double POSE_UPDATES_PER_SECOND = 40.0;
// A stored pose is restored only inside the world: over its floor and its
// extent, and at most this far above its top; elsewhere the player spawns.
inline constexpr float STORED_POSE_HEADROOM = 256.0f;
// Wrong passwords from one address before it must wait, and how long.
inline constexpr int WRONG_PASSWORDS_ALLOWED = 5;
inline constexpr std::chrono::seconds WRONG_PASSWORD_WAIT{30};
// Chat, per player: a burst of CHAT_LINE_BURST lines, then CHAT_LINES_PER_SECOND;
// and CHAT_BYTES_PER_MINUTE bytes of text a minute (a minute's worth at once).
// A line over either limit is not sent: its sender is warned instead, and the
// line refused after CHAT_WARNINGS_BEFORE_KICK warnings kicks them. Warnings
// are forgotten after CHAT_WARNING_MEMORY without a refused line. Commands
// typed in chat count as lines.
inline constexpr double CHAT_LINES_PER_SECOND = 2.0;
inline constexpr double CHAT_LINE_BURST = 5.0;
inline constexpr double CHAT_BYTES_PER_MINUTE = 4096.0;
inline constexpr int CHAT_WARNINGS_BEFORE_KICK = 3;
inline constexpr std::chrono::seconds CHAT_WARNING_MEMORY{60};
// A connection from which nothing came for this long (not even the transport's
// keep-alive) is taken for lost: a player of the same name from the same
// address takes its place at once instead of waiting for the transport's own
// timeout.
inline constexpr std::chrono::milliseconds LOST_CONNECTION_SILENCE{1500};
// The players the world file remembers (a name, an id, a pose): one who never
// changed a block is forgotten once absent for DEFAULT_FORGET_PLAYERS_AFTER of
// the world's time, and, while more than DEFAULT_REMEMBERED_PLAYERS names are
// remembered, the longest absent of them first. A new name finding only
// players who changed blocks (or are in the game) is refused, so joins cannot
// grow the file without bound.
inline constexpr Tick DEFAULT_FORGET_PLAYERS_AFTER = Tick{30} * 24 * 3600 * TICKS_PER_SECOND;
inline constexpr size_t DEFAULT_REMEMBERED_PLAYERS = 10000;
inline constexpr size_t MAX_PLAYERS_LIMIT = 255;
inline constexpr size_t DEFAULT_MAX_PLAYERS = 32;

struct ServerSettings {
    size_t max_players = DEFAULT_MAX_PLAYERS;
    std::optional<std::string> password;  // none: anyone may join
    ContentFingerprint content{};
    OperatorList operators;  // who may run commands through the chat
    Tick forget_players_after = DEFAULT_FORGET_PLAYERS_AFTER;
    size_t remembered_players = DEFAULT_REMEMBERED_PLAYERS;
};

// What the server wants the transport to do.
struct Outgoing {
    PeerHandle peer;
    Channel channel;
    std::vector<uint8_t> bytes;
};

// Counts for the server's report.
struct ServerCounts {
    uint64_t edits_applied = 0, edits_refused = 0, joins = 0, refusals = 0, corrections = 0;
};

class Server {
public:
    using Clock = std::chrono::steady_clock;

    // The world must be the seed's terrain with the store's changes restored,
    // `restored` the cells the store put back. The server's authority takes it.
    Server(const Atlas& atlas, VoxelWorld world, std::span<const BlockPos> restored, WorldStore& store,
           ServerSettings settings);
    Server(Server&&) noexcept;
    ~Server();

    // --- What the transport brings ---
    void connected(PeerHandle peer, uint32_t address, Clock::time_point now);
    void received(PeerHandle peer, Channel channel, std::span<const uint8_t> bytes, Clock::time_point now);
    void disconnected(PeerHandle peer, Clock::time_point now);
    // The transport last heard from `peer` at `when` (its keep-alive included);
    // the driver tells this for every connection each pose tick.
    void heard(PeerHandle peer, Clock::time_point when);
    // Every connection's handle, in the game or on its way in or out.
    std::vector<PeerHandle> connections() const;
    // Every POSE_PERIOD: the poses that changed go to the other players, and now
    // and then the moved players to the store.
    void tick(Clock::time_point now);
    // After a batch of events: the edits and staged players become one
    // transaction, and only then are the edits answered and broadcast. While
    // the file cannot be written the batch's edits are taken back and refused
    // (EditRefusal::NotSaved); one log line tells when it starts failing and
    // one when it works again. Call before sending what was queued.
    void save(Clock::time_point now);

    // The world as the server's authority holds it, and its age in ticks.
    const VoxelWorld& world() const;
    Tick age() const;

    // --- What it wants sent, in order; taken by the driver ---
    // After a batch of events, `everything` false: the queues of the players
    // waiting on an answer (their own edit's, their join's); the rest waits for
    // the pose tick (`everything` true), so one datagram a tick carries the
    // others' edits and poses to each player instead of one per edit. A peer's
    // packets always leave in the order they were made.
    std::vector<Outgoing> take_outgoing(bool everything);
    // Peers to disconnect once their queued packets are delivered.
    std::vector<PeerHandle> take_disconnects();

    // --- The console ---
    // A line typed on the console, run by the command registry as the console
    // (always an operator): the lines to print, and whether to stop.
    CommandReply run_command(const std::string& line);
    // Whether an operator asked, through the chat, for the server to stop (once).
    bool stop_asked();
    // "name (x, y, z)" for every player in the game, in join order.
    std::vector<std::string> list() const;
    // False when nobody of that name plays. `reason` is what they are told.
    bool kick(const std::string& name, const std::string& reason = "kicked by the server");
    void say(const std::string& text);
    // Every player is told `reason` and let go; their poses are staged.
    void stop(const std::string& reason);

    const ServerCounts& counts() const;
    size_t player_count() const;
    size_t connection_count() const;  // in the game or on their way in or out

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vellmora
