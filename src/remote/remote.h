// The game's side of playing on a server, without window or GPU: the
// connection (a NetClient and its replica of the server's world), what the
// player's own edits and pose send, what the server's answers and the others'
// edits change in the world the game draws, where the other players are drawn,
// the chat and the figures of the debug overlay.
//
// The world the game draws and the client's replica are kept equal: the
// player's edits go into both at once (the replica predicts them by the same
// rules), and every cell the server speaks of is copied from the replica into
// the drawn world, which then re-lights and re-meshes it as for a local edit.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/atlas.h"
#include "authority/authority.h"
#include "client/client.h"
#include "common/result.h"
#include "store/store.h"
#include "targeting/targeting.h"
#include "voxel/voxel.h"

namespace vellmora {

using RemoteClock = std::chrono::steady_clock;

// Others are drawn this far in the past, between two poses that have arrived.
inline constexpr std::chrono::milliseconds FIGURE_DELAY{100};
// The chat shows at most this many lines, each for this long.
inline constexpr size_t CHAT_LINES_SHOWN = 10;
inline constexpr std::chrono::seconds CHAT_LINE_LIFETIME{10};

// "host", "host:port" or "[v6 address]:port"; the port defaults to the server's.
struct ServerAddress {
    std::string host;
    uint16_t port = DEFAULT_PORT;
    bool operator==(const ServerAddress&) const = default;
};
Result<ServerAddress> parse_server_address(std::string_view text);
// "host:port", as the recent servers list keeps it.
std::string address_text(const ServerAddress& address);

// The settings' recent servers with `address` first, no repeats, at most `keep`.
std::vector<std::string> remember_server(std::vector<std::string> recent, const std::string& address,
                                         size_t keep);

// Another player's poses as they arrived, so they can be drawn smoothly a
// little in the past.
class PoseTrack {
public:
    void add(RemoteClock::time_point when, const PlayerPose& pose);
    // The pose at `when`: between the two arrivals around it, the last one after
    // the newest, the first one before the oldest. Empty before any arrived.
    std::optional<PlayerPose> at(RemoteClock::time_point when) const;
    const PlayerPose* latest() const { return samples_.empty() ? nullptr : &samples_.back().second; }

private:
    std::deque<std::pair<RemoteClock::time_point, PlayerPose>> samples_;
};

// The pose between `a` (t = 0) and `b` (t = 1); yaw turns the short way round.
PlayerPose blend_poses(const PlayerPose& a, const PlayerPose& b, float t);

struct ChatLine {
    std::string text;
    RemoteClock::time_point when;
    bool notice = false;  // a join, a leave or the server's own words
};

// The lines of the chat, newest last.
class ChatLog {
public:
    void add(std::string text, RemoteClock::time_point when, bool notice);
    // The last CHAT_LINES_SHOWN lines younger than CHAT_LINE_LIFETIME, oldest first.
    std::vector<ChatLine> shown(RemoteClock::time_point now) const;

private:
    std::deque<ChatLine> lines_;
};

// Another player as the game draws them.
struct Figure {
    PlayerId id = 0;
    std::string name;
    glm::vec3 position{0.0f};  // the box's bottom centre
    float yaw = 0, pitch = 0;
};

// The connection's figures for the debug overlay.
struct LinkStats {
    std::string server;
    uint32_t round_trip_ms = 0;
    double bytes_in_per_second = 0, bytes_out_per_second = 0;
};

// What the joining screen shows.
struct JoinProgress {
    std::string status;     // "Connecting to ...", "Checking ...", ...
    float fraction = 0.0f;  // of the whole join, 0 to 1
};

// What the server changed about the player itself this frame.
struct Exchange {
    std::optional<PlayerState> correction;  // a move it refused: the player goes back here
};

class RemoteLink {
public:
    // Starts connecting; see NetClient::connect. `atlas` must outlive the link.
    static Result<RemoteLink> connect(const ClientSettings& settings, const Atlas& atlas);

    // Everything that has arrived (never waits), and the pose when due.
    void poll(RemoteClock::time_point now);

    ClientStage stage() const { return client_.stage(); }
    // Why the connection ended, for people.
    std::string end_reason() const;
    JoinProgress progress() const;
    const std::string& server() const { return server_; }

    // Once Playing: the server's world as it stands, the seed, and where the
    // player stands (their saved pose or the server's spawn). From here on,
    // exchange() brings every later change into the copy.
    VoxelWorld world_copy();
    uint64_t seed() const { return client_.seed(); }
    PlayerState start_pose() const;

    // Asks the server for an edit the player's view has already shown.
    void ask(CommandKind kind, BlockPos cell, BlockId block);
    // Edits asked for so far, and those not answered yet.
    uint64_t edits_sent() const { return client_.stats().edits_sent; }
    size_t pending_edits() const { return client_.pending_edits(); }

    // One frame, after the player's update: sends the pose, handles what
    // arrived, and brings every cell the server spoke of into `view` as it is
    // there: the others' edits as theirs (they play their sound), the cells of
    // the player's refused edits put back as the system's corrections. The
    // others stand in `view` where they were last heard of, so the player's
    // places into them are refused at once.
    Exchange exchange(WorldAuthority& view, const PlayerState& me, RemoteClock::time_point now);

    // The others, FIGURE_DELAY in the past.
    std::vector<Figure> figures(RemoteClock::time_point now) const;
    const ChatLog& chat() const { return chat_; }
    // Sends a chat line (cut to MAX_CHAT_BYTES at a character's edge).
    void say(std::string_view text);
    LinkStats stats() const { return stats_; }
    // Leaves politely.
    void close();

private:
    RemoteLink(NetClient client, const Atlas& atlas, std::string server);
    void notice_players(RemoteClock::time_point now);
    void measure(RemoteClock::time_point now);

    NetClient client_;
    const Atlas* atlas_;
    std::string server_;
    // How many of the client's applied edits, refusals and chat lines (ever heard) were read.
    uint64_t applied_seen_ = 0, refusals_seen_ = 0, chat_seen_ = 0;
    uint64_t corrections_seen_ = 0;
    bool copied_ = false;         // world_copy() was taken
    bool players_known_ = false;  // the players there at the join are no news
    // The others as last heard of: their names (kept to tell who left) and poses.
    struct Other {
        std::string name;
        PoseTrack track;
    };
    std::map<PlayerId, Other> others_;
    std::set<PlayerId> in_view_;  // the others standing in the player's view
    ChatLog chat_;
    LinkStats stats_;
    RemoteClock::time_point measured_{};
    Traffic measured_traffic_{};
};

// The player's intents on a server: judged at once in the player's view by
// the server's rules (the same judge the server runs), shown when they stand,
// and asked of the server, whose answer has the last word.
class RemotePort final : public EditPort {
public:
    RemotePort(WorldAuthority& view, RemoteLink& link, ActorId me) : view_(&view), link_(&link), me_(me) {}
    std::optional<BlockId> request(const EditIntent& intent) override;

private:
    WorldAuthority* view_;
    RemoteLink* link_;
    ActorId me_;
};

// The actor that stands for another player of a server in a player's view.
inline ActorId other_actor(PlayerId id) {
    return FIRST_PLAYER_ACTOR + 1 + id;
}

}  // namespace vellmora
