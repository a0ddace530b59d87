/*
 * Parses and prints server addresses, smooths other players' poses, keeps the chat, and ties a
 * client's replica of the world to the world the game draws. A link is polled until it is playing,
 * then world_copy() is taken once and exchange() runs each frame to send the pose and carry server
 * news into the view. News is read through running counters compared with the client's totals, so
 * an entry is handled once even though the client's lists drop their oldest. RemotePort is the way
 * out for edits: the view judges them first, and those that stand go to the server through the
 * link. Polling also feeds the pose tracks and the chat, which figures() and chat() then read.
 */
#include "remote/remote.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "player/player.h"
#include "protocol/protocol.h"

namespace vellmora {

namespace {

// Arrivals kept per player: a second of them at the server's pose rate.
constexpr size_t TRACK_SAMPLES = 20;
// The chat keeps more lines than it shows, for nothing but a short memory.
constexpr size_t CHAT_LINES_KEPT = 50;

// Filled by position, so the order here must follow the order of PlayerState's members.
PlayerState to_state(const Pose& pose) {
    return {pose.position, pose.yaw, pose.pitch, pose.selected, pose.flying, pose.fast};
}

}  // namespace

// --- Addresses ----------------------------------------------------------------------------------

Result<ServerAddress> parse_server_address(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return make_error("no server address was given");
    std::string shown = "\"";  // the address as typed, for the messages
    shown += text;
    shown += '"';
    ServerAddress address;
    std::string_view port;
    // For "[::1]:28462" the bracket closes at index 4, so the host is "::1" and the rest ":28462".
    // After the bracket only a colon and a port may follow.
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return make_error(shown + " lacks its ']'");
        address.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return make_error(shown + " is not an address");
            port = rest.substr(1);
            if (port.empty()) return make_error(shown + " lacks a port after ':'");
        }
    } else {
        // Without brackets a second colon is refused, since it would be unclear where the host
        // ends and the port begins. With no colon at all, substr(0, npos) takes the whole text as
        // the host.
        const size_t colon = text.find(':');
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)
            return make_error(shown + ": an IPv6 address goes in brackets, as in [::1]:28462");
        address.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            if (port.empty()) return make_error(shown + " lacks a port after ':'");
        }
    }
    if (address.host.empty()) return make_error(shown + " lacks a host name");
    for (const char c : address.host) {
        // Plain char may be signed; without the cast the bytes of non-ASCII names could turn
        // negative and be refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return make_error("the host name holds a blank or a control character");
    }
    // Empty here means that no port was typed, as a bare trailing colon was refused above; the
    // address then keeps DEFAULT_PORT.
    if (!port.empty()) {
        uint32_t value = 0;
        for (const char c : port) {
            // Testing the value before each further digit keeps it at 655359 or less, so a long
            // run of digits can't overflow. A number such as 70000 passes 65535 only with its last
            // digit and is caught after the loop.
            if (c < '0' || c > '9' || value > 65535)
                return make_error(shown + ": the port is not a number from 1 to 65535");
            value = value * 10 + static_cast<uint32_t>(c - '0');
        }
        if (value == 0 || value > 65535)
            return make_error(shown + ": the port is not a number from 1 to 65535");
        address.port = static_cast<uint16_t>(value);
    }
    return address;
}

std::string address_text(const ServerAddress& address) {
    // A host with a colon gets its brackets back, so that parse_server_address can read the text
    // again.
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::vector<std::string> remember_server(std::vector<std::string> recent, const std::string& address,
                                         size_t keep) {
    // Compares exact text: the same host with another port or in other letter case stays as its
    // own entry. Since the new address goes in front before the cut, it is the oldest entries that
    // fall off; a `keep` of 0 leaves nothing.
    std::erase(recent, address);
    recent.insert(recent.begin(), address);
    if (recent.size() > keep) recent.resize(keep);
    return recent;
}

// --- Others' poses ----------------------------------------------------------------------------

PlayerPose blend_poses(const PlayerPose& a, const PlayerPose& b, float t) {
    constexpr float TURN = 2.0f * std::numbers::pi_v<float>;
    // Fields that aren't blended below come whole from the nearer pose, from `b` at exactly one
    // half.
    PlayerPose out = t < 0.5f ? a : b;
    out.position = a.position + (b.position - a.position) * t;
    // fmod leaves a difference of less than a full turn either way, and the two tests bring it
    // within half a turn. From 3.0 to -3.0 the difference is -6.0, which becomes about 0.28, so
    // the body turns slightly onward instead of nearly all the way back. The resulting yaw may
    // therefore lie outside the range of the two inputs.
    float turn = std::fmod(b.yaw - a.yaw, TURN);
    if (turn > TURN / 2) turn -= TURN;
    if (turn < -TURN / 2) turn += TURN;
    out.yaw = a.yaw + turn * t;
    out.pitch = a.pitch + (b.pitch - a.pitch) * t;
    return out;
}

void PoseTrack::add(RemoteClock::time_point when, const PlayerPose& pose) {
    // Keeps the times in ascending order, which the search in at() relies on.
    if (!samples_.empty() && when < samples_.back().first) when = samples_.back().first;
    samples_.emplace_back(when, pose);
    if (samples_.size() > TRACK_SAMPLES) samples_.pop_front();
}

std::optional<PlayerPose> PoseTrack::at(RemoteClock::time_point when) const {
    if (samples_.empty()) return std::nullopt;
    if (when <= samples_.front().first) return samples_.front().second;
    // Finds the first arrival not before `when`; the one before it is then earlier than `when`.
    // With arrivals at 0 and 50 ms, asking for 20 ms gives t = 0.4.
    for (size_t i = 1; i < samples_.size(); ++i) {
        const auto& [t1, b] = samples_[i];
        if (when > t1) continue;
        const auto& [t0, a] = samples_[i - 1];
        const double span = std::chrono::duration<double>(t1 - t0).count();
        const double into = std::chrono::duration<double>(when - t0).count();
        return blend_poses(a, b, span > 0 ? static_cast<float>(into / span) : 1.0f);
    }
    // Past the newest arrival the body stands still; no motion is guessed ahead.
    return samples_.back().second;
}

// --- Chat -----------------------------------------------------------------------------------

void ChatLog::add(std::string text, RemoteClock::time_point when, bool notice) {
    lines_.push_back({std::move(text), when, notice});
    if (lines_.size() > CHAT_LINES_KEPT) lines_.pop_front();
}

std::vector<ChatLine> ChatLog::shown(RemoteClock::time_point now) const {
    std::vector<ChatLine> lines;
    // Walks back from the newest line and stops at the first expired one, which is right only
    // while lines are added in order of time. The reversal afterwards puts the oldest first.
    for (auto it = lines_.rbegin(); it != lines_.rend() && lines.size() < CHAT_LINES_SHOWN; ++it) {
        if (now - it->when >= CHAT_LINE_LIFETIME) break;
        lines.push_back(*it);
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

// --- The link -------------------------------------------------------------------------------------

namespace {

// Of a list the client keeps only the newest of: the number its first entry
// has among all ever heard; `seen` moves up to it when older ones were let go
// before this side read them.
uint64_t unseen(uint64_t& seen, uint64_t heard, size_t kept) {
    // With 130 heard, 100 kept and 20 seen, the first kept entry is number 30 and `seen` moves
    // from 20 to 30, skipping ten that are gone. Callers find entry n at index n - first.
    const uint64_t first = heard - kept;
    seen = std::max(seen, first);
    return first;
}

}  // namespace

RemoteLink::RemoteLink(NetClient client, const Atlas& atlas, std::string server)
    : client_(std::move(client)), atlas_(&atlas), server_(std::move(server)) {}

Result<RemoteLink> RemoteLink::connect(const ClientSettings& settings, const Atlas& atlas) {
    Result<NetClient> client = NetClient::connect(settings, atlas);
    if (!client) return client.error();
    return RemoteLink(std::move(client.value()), atlas, address_text({settings.server, settings.port}));
}

void RemoteLink::poll(RemoteClock::time_point now) {
    // The client goes first, so that the two steps after it work on what has just arrived.
    client_.poll(0);
    notice_players(now);
    measure(now);
}

std::string RemoteLink::end_reason() const {
    const std::optional<Disconnect>& ended = client_.ended();
    return ended ? ended->reason : std::string("the connection was closed");
}

JoinProgress RemoteLink::progress() const {
    switch (client_.stage()) {
        case ClientStage::Connecting:
            return {"Connecting to " + server_ + "...", 0.05f};
        case ClientStage::Joining:
            // Asked before the arrival counts, so this message wins once the terrain is being
            // made.
            if (client_.building_world())
                return {"Received the world: " + std::to_string(client_.stats().changes_received) +
                            " changes. Making its terrain...",
                        0.6f};
            // The total guards the division below. The download fills the bar from 0.2 to 0.6: one
            // part of four received shows 25 % and 0.3.
            if (const auto [received, total] = client_.world_arriving(); total > 0)
                return {"Receiving the world: " + std::to_string(received * 100 / total) + " %",
                        0.2f + 0.4f * static_cast<float>(received) / static_cast<float>(total)};
            return {"Connected. Checking the game and the content...", 0.2f};
        case ClientStage::Playing:
            return {"Building the world...", 0.9f};
        case ClientStage::Closed:
            break;
    }
    return {"Not connected: " + end_reason(), 0.0f};
}

VoxelWorld RemoteLink::world_copy() {
    // Everything heard of so far is in the copy; later news is copied cell by cell.
    applied_seen_ = client_.applied_heard();
    refusals_seen_ = client_.refusals_heard();
    // Corrections up to now count as read as well, because start_pose() already gives the pose
    // that resulted from them.
    corrections_seen_ = client_.stats().corrections;
    // Until this is set, exchange() still sends the pose and polls but leaves the view alone.
    copied_ = true;
    // With the join's changed cells and every chunk still marked, for the first update to light and mesh.
    return client_.take_copy();
}

PlayerState RemoteLink::start_pose() const {
    // To be read before the first exchange(), which overwrites the client's pose with the
    // player's.
    return to_state(client_.pose());
}

void RemoteLink::ask(CommandKind kind, BlockPos cell, BlockId block) {
    if (kind == CommandKind::Pick) return;  // reads the view only
    client_.edit(kind == CommandKind::Break ? EditKind::Break : EditKind::Place, {cell.x, cell.y, cell.z},
                 kind == CommandKind::Break ? AIR : block);
}

Exchange RemoteLink::exchange(WorldAuthority& view, const PlayerState& me, RemoteClock::time_point now) {
    // Starts from the client's own pose, so that fields not set here keep their values.
    Pose pose = client_.pose();
    pose.position = me.position;
    pose.yaw = me.yaw;
    pose.pitch = me.pitch;
    pose.flying = me.flying;
    pose.fast = me.fast;
    pose.selected = static_cast<uint16_t>(me.selected_block);
    // Must come before the poll: a correction arriving there changes the client's pose, and
    // setting it afterwards would put the refused position back.
    client_.set_pose(pose);

    poll(now);
    Exchange result;
    if (!copied_) return result;
    // Takes the block from the replica, not from the message, so older news can't bring back an
    // older block. If a cell changed twice since the last frame, the first entry copies the final
    // block and the second finds nothing to do.
    const auto copy_cell = [&](const Cell& c, ActorId actor, Cause cause) {
        const BlockId truth = client_.world().get_block(c.x, c.y, c.z);
        if (view.world().get_block(c.x, c.y, c.z) != truth) view.apply(actor, cause, {c.x, c.y, c.z}, truth);
    };
    const std::deque<EditApplied>& applied = client_.applied();
    for (uint64_t first = unseen(applied_seen_, client_.applied_heard(), applied.size());
         applied_seen_ < client_.applied_heard(); ++applied_seen_) {
        const EditApplied& e = applied[applied_seen_ - first];
        // The player's own edit, confirmed: normally already shown, and silent if not.
        if (e.asker == client_.id()) {
            copy_cell(e.cell, SYSTEM_ACTOR, Cause::System);
        } else {
            copy_cell(e.cell, other_actor(e.asker), Cause::Player);
        }
    }
    const std::deque<EditRefused>& refused = client_.refusals();
    for (uint64_t first = unseen(refusals_seen_, client_.refusals_heard(), refused.size());
         refusals_seen_ < client_.refusals_heard(); ++refusals_seen_)
        copy_cell(refused[refusals_seen_ - first].cell, SYSTEM_ACTOR, Cause::System);
    // Several corrections in one poll give a single result, holding the latest pose.
    if (client_.stats().corrections != corrections_seen_) {
        corrections_seen_ = client_.stats().corrections;
        result.correction = to_state(client_.pose());
    }
    // The others' bodies, for the view's judgement of places.
    const std::map<PlayerId, RemotePlayer>& others = client_.others();
    // The set remembers who has entered this view, so the same view must be passed on each call.
    // Those who left are taken out, or their bodies would go on blocking places.
    for (auto it = in_view_.begin(); it != in_view_.end();) {
        if (others.contains(*it)) {
            ++it;
            continue;
        }
        view.leave(other_actor(*it));
        it = in_view_.erase(it);
    }
    for (const auto& [id, other] : others) {
        // True only for a player not yet in the view, who has to enter before being moved.
        if (in_view_.insert(id).second) {
            view.enter(other_actor(id), other.pose.position);
        } else {
            view.move(other_actor(id), other.pose.position);
        }
    }
    return result;
}

std::optional<BlockId> RemotePort::request(const EditIntent& intent) {
    // The view must know where the player stands now, since submit() judges the intent for that
    // actor.
    view_->move(me_, intent.position);
    const WorldAuthority::Outcome out = view_->submit(me_, intent.kind, intent.cell, intent.block);
    // An edit refused here isn't sent at all. Only a pick returns a block; breaks and places
    // return nothing whether they stood or not.
    if (out.refusal) return std::nullopt;
    if (intent.kind == CommandKind::Pick) return out.picked;
    link_->ask(intent.kind, intent.cell, intent.block);
    return std::nullopt;
}

void RemoteLink::notice_players(RemoteClock::time_point now) {
    if (client_.stage() != ClientStage::Playing) return;
    const std::map<PlayerId, RemotePlayer>& others = client_.others();
    for (const auto& [id, other] : others) {
        const auto [known, joined] = others_.try_emplace(id, Other{other.name, {}});
        PoseTrack& track = known->second.track;
        // Only a changed pose is stored; otherwise frequent polling would fill the short track
        // with copies and push out the older poses needed for blending.
        if (track.latest() == nullptr || !(*track.latest() == other.pose)) track.add(now, other.pose);
        if (joined && players_known_) chat_.add(other.name + " joined the game", now, true);
    }
    // Whoever is still kept here but gone from the client's list has left; the name kept at the
    // join supplies the message.
    for (auto it = others_.begin(); it != others_.end();) {
        if (others.contains(it->first)) {
            ++it;
            continue;
        }
        chat_.add(it->second.name + " left the game", now, true);
        it = others_.erase(it);
    }
    players_known_ = true;

    const std::deque<ChatRelay>& chat = client_.chat();
    for (uint64_t first = unseen(chat_seen_, client_.chat_heard(), chat.size());
         chat_seen_ < client_.chat_heard(); ++chat_seen_) {
        const ChatRelay& line = chat[chat_seen_ - first];
        // An empty sender marks the server's own words, shown as a notice.
        if (line.from.empty()) {
            chat_.add("[Server] " + line.text, now, true);
        } else {
            chat_.add("<" + line.from + "> " + line.text, now, false);
        }
    }
}

void RemoteLink::measure(RemoteClock::time_point now) {
    stats_.server = server_;
    stats_.round_trip_ms = client_.round_trip_ms();
    const double seconds = std::chrono::duration<double>(now - measured_).count();
    // The rates are renewed at most once a second, the lines above on each poll. The real time
    // passed is the divisor: 30000 bytes in 1.5 seconds give 20000 a second.
    if (seconds < 1.0) return;
    const Traffic traffic = client_.traffic();
    // The first measurement has no earlier one to compare with, so it only sets the starting
    // point.
    if (measured_ != RemoteClock::time_point{}) {
        stats_.bytes_in_per_second =
            static_cast<double>(traffic.bytes_received - measured_traffic_.bytes_received) / seconds;
        stats_.bytes_out_per_second =
            static_cast<double>(traffic.bytes_sent - measured_traffic_.bytes_sent) / seconds;
    }
    measured_ = now;
    measured_traffic_ = traffic;
}

std::vector<Figure> RemoteLink::figures(RemoteClock::time_point now) const {
    std::vector<Figure> figures;
    figures.reserve(others_.size());
    for (const auto& [id, other] : others_) {
        // At 20 poses a second the delay spans about two arrivals, so there is normally a later
        // pose to blend towards. `now` must come from the same clock as the times given to poll().
        const std::optional<PlayerPose> pose = other.track.at(now - FIGURE_DELAY);
        if (!pose) continue;
        figures.push_back({id, other.name, pose->position, pose->yaw, pose->pitch});
    }
    return figures;
}

void RemoteLink::say(std::string_view text) {
    // Lines typed before the game is being played are dropped, not queued.
    if (text.empty() || client_.stage() != ClientStage::Playing) return;
    client_.say(std::string(text));
}

void RemoteLink::close() {
    client_.close();
}

}  // namespace vellmora
