/*
 * Runs one player's side of a connection as a state machine driven by NetClient::poll, which
 * passes transport events to State::event and, decoded, to State::message. Connecting becomes
 * Joining when the transport connects, and Playing once the terrain has been generated on another
 * thread and the stored changes are laid over it; errors, a disconnect or close() lead to Closed.
 * An edit is sent first and then predicted into the replica, and the server's answer overwrites
 * that cell. The two sides number blocks differently, so ids pass through two tables made from the
 * welcome.
 */
#include "client/client.h"

#include <algorithm>
#include <future>

#include "auth/auth.h"
#include "authority/authority.h"
#include "generator/generator.h"
#include "player/player.h"
#include "targeting/targeting.h"

namespace vellmora {

namespace {

// At most 20 poses a second. The time is checked only in poll(), so rarer polls send fewer.
constexpr std::chrono::milliseconds POSE_SEND_PERIOD{50};

double ms_between(NetClient::Clock::time_point from, NetClient::Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The longest prefix of `text` of at most `max_bytes` that ends at a character's edge.
std::string_view cut_utf8(std::string_view text, size_t max_bytes) {
    // This also guarantees that text[max_bytes], read below, exists.
    if (text.size() <= max_bytes) return text;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back until the first byte
    // left out starts one. Cutting "aé" (61 C3 A9) at 2 finds A9, steps back to C3 and keeps "a".
    size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Gives the "namespace:path" form in which the welcome names its blocks.
std::string full_name(const ResourceId& name) {
    return name.namespace_ + ":" + name.path;
}

// Appends, letting the oldest go beyond `keep`.
template <class T>
void keep_newest(std::deque<T>& list, T item, size_t keep) {
    // The item goes in before the trimming, so a `keep` of 0 leaves the list empty.
    list.push_back(std::move(item));
    while (list.size() > keep) list.pop_front();
}

}  // namespace

Status check_welcome(const Welcome& m) {
    if (m.width != WORLD_WIDTH || m.height != WORLD_HEIGHT || m.depth != WORLD_DEPTH)
        return make_error("the server's world is " + std::to_string(m.width) + " x " +
                          std::to_string(m.height) + " x " + std::to_string(m.depth) +
                          " chunks; this game's is " + std::to_string(WORLD_WIDTH) + " x " +
                          std::to_string(WORLD_HEIGHT) + " x " + std::to_string(WORLD_DEPTH));
    // The first factor makes the whole product 64 bits wide, as it is multiplied from left to
    // right.
    const uint64_t cells =
        uint64_t{WORLD_WIDTH} * WORLD_HEIGHT * WORLD_DEPTH * CHUNK_SIZE * CHUNK_SIZE * CHUNK_SIZE;
    // A count equal to the number of cells still passes: every cell may have changed.
    if (m.change_count > cells)
        return make_error("the server declares " + std::to_string(m.change_count) +
                          " stored changes, more than the world's " + std::to_string(cells) + " cells");
    if (m.block_names.size() > MAX_BLOCK_TYPES)
        return make_error("the server declares " + std::to_string(m.block_names.size()) +
                          " block types, more than " + std::to_string(MAX_BLOCK_TYPES));
    return Ok{};
}

// Everything behind NetClient's pointer. It stays at one address when the client is moved, so
// references into it, such as those the getters return, remain good.
struct NetClient::State {
    ClientSettings settings;
    const Atlas* atlas = nullptr;
    Host host;
    PeerHandle server = 0;
    ClientStage stage = ClientStage::Connecting;
    // Set at most once by end(), but a Disconnect message from the server replaces it. It stays
    // empty when the player leaves through close().
    std::optional<Disconnect> ended;
    Clock::time_point started;

    PlayerId id = 0;
    uint64_t seed = 0;
    bool had_saved_pose = false;
    // A placeholder until finish_join moves the generated world in.
    VoxelWorld world{1, 1, 1};
    std::vector<BlockId> local_block;    // the server's block id -> ours
    std::vector<uint16_t> server_block;  // ours -> the server's

    // Between the welcome and a ready world: the terrain is generated on a thread
    // of its own while the connection is kept alive here, and what the server
    // says meanwhile waits its turn.
    std::future<std::unique_ptr<VoxelWorld>> building;
    std::vector<CellBlock> welcome_changes;
    std::vector<Message> held;

    // `sent_pose` is the last pose both sides know, whether it was sent or received; poll() sends
    // only when `pose` differs from it. Both hold our own block ids.
    Pose pose, sent_pose;
    bool pose_sent = false;
    Clock::time_point next_pose_send;

    uint32_t next_seq = 1;
    std::optional<Allowance> allowance;  // the prediction's, from the first edit on
    std::map<uint32_t, Clock::time_point> pending;  // seq -> when it was asked
    std::deque<EditRefused> refusals;
    std::deque<EditApplied> applied;
    uint64_t refusals_heard = 0, applied_heard = 0, chat_heard = 0;
    std::map<PlayerId, RemotePlayer> others;
    std::deque<ChatRelay> chat;
    ClientStats stats;

    State(Host host_) : host(std::move(host_)) {}

    void send(const Message& message, Channel channel = Channel::Reliable) {
        const std::vector<uint8_t> bytes = encode(message);
        host.send(server, channel, bytes);
    }

    // The first call decides: once Closed, later reasons are ignored. Handlers may therefore go on
    // calling it without harm to the reason already kept.
    void end(DisconnectCode code, std::string reason) {
        if (stage == ClientStage::Closed) return;
        if (!ended) ended = Disconnect{code, std::move(reason)};
        stage = ClientStage::Closed;
        host.disconnect_later(server);
    }

    // Ids beyond the server's table, and all ids before the welcome, read as air.
    BlockId local(uint16_t server_id) const {
        return server_id < local_block.size() ? local_block[server_id] : AIR;
    }

    // Until a game takes its copy of the replica, every changed cell stays
    // marked for that copy's first world update (see finish_join); after it,
    // plain writes: the game learns of them cell by cell from what it heard.
    bool joining_cells = false;
    void set_cell(const Cell& c, uint16_t server_id) {
        if (joining_cells) {
            world.set_block(c.x, c.y, c.z, local(server_id));
        } else {
            world.store_block(c.x, c.y, c.z, local(server_id));
        }
    }

    // The order matters: the limits are checked before the tables are filled, and the tables are
    // filled before the pose is translated with local().
    void welcome(const Welcome& m) {
        if (Status fits = check_welcome(m); !fits)
            return end(DisconnectCode::Malformed, fits.error().message);
        id = m.you;
        seed = m.seed;
        local_block.clear();
        for (const std::string& name : m.block_names) {
            // Splits at the first colon. A name without one, or one the Atlas does not know, still
            // takes an entry, as air, so that the position in the list remains the server's id.
            const size_t colon = name.find(':');
            const BlockDef* def = colon == std::string::npos
                                      ? nullptr
                                      : atlas->find_block({name.substr(0, colon), name.substr(colon + 1)});
            local_block.push_back(def != nullptr ? static_cast<BlockId>(def->id) : AIR);
        }
        // Indexed by our own id, which must be below block_count(). A block the server does not
        // name gets the size of its list: with 40 names that is 40, one past the last valid id.
        server_block.assign(atlas->block_count(), 0);
        for (const BlockDef& def : atlas->block_defs) {
            const auto it = std::find(m.block_names.begin(), m.block_names.end(), full_name(def.name));
            server_block[def.id] = static_cast<uint16_t>(it - m.block_names.begin());
        }
        Result<std::vector<CellBlock>> changes = decompress_changes(
            m.changes, m.change_count, {m.width * CHUNK_SIZE, m.height * CHUNK_SIZE, m.depth * CHUNK_SIZE},
            m.block_names.size());
        if (!changes) return end(DisconnectCode::Malformed, "the server's world: " + changes.error().message);
        welcome_changes = std::move(changes.value());
        had_saved_pose = m.has_pose;
        // Both are set alike so that the server's own pose is not sent back to it.
        pose = sent_pose = m.pose;
        pose.selected = sent_pose.selected = local(m.pose.selected);
        pose_sent = true;
        stats.changes_received = m.change_count;
        // The thread gets copies and the Atlas pointer, never this State. A future from std::async
        // waits for its thread when destroyed, so destroying a client during the build blocks
        // until the terrain is done. A null result means generation failed.
        building = std::async(std::launch::async,
                              [atlas = atlas, seed = m.seed, w = m.width, h = m.height,
                               d = m.depth]() -> std::unique_ptr<VoxelWorld> {
                                  auto built = std::make_unique<VoxelWorld>(w, h, d);
                                  SplitMix64 seeds(seed);
                                  if (!generate_terrain(*built, *atlas, seeds)) return nullptr;
                                  return built;
                              });
    }

    // Once the terrain is there: the stored changes, then what arrived meanwhile.
    void finish_join() {
        // get() uses up the future, so building.valid() is false from here on and message() stops
        // holding messages back.
        std::unique_ptr<VoxelWorld> built = building.get();
        if (!built) return end(DisconnectCode::OtherContent, "the content lacks the terrain's blocks");
        world = std::move(*built);
        // The changed cells and dirty chunks stay marked: a game takes a copy of
        // the replica as its world, and its first update lights and meshes them.
        joining_cells = true;
        // These are older than the held messages, so they must be written first, or they would
        // overwrite newer edits.
        for (const CellBlock& change : welcome_changes) set_cell(change.cell, change.block);
        welcome_changes = {};
        stats.join_ms = ms_between(started, Clock::now());
        // Must come before the replay: with the future used up and the stage still Joining,
        // message() would end the connection over the first held message.
        stage = ClientStage::Playing;
        // The list is taken out of `held` before the replay. If one message ends the connection,
        // those after it only reach end(), which ignores them once Closed.
        for (const Message& m : std::exchange(held, {})) message(m);
    }

    // An answer to an unknown or already settled number is ignored, so each edit gives at most one
    // round trip time.
    void answered(uint32_t seq) {
        const auto it = pending.find(seq);
        if (it == pending.end()) return;
        keep_newest(stats.round_trip_ms, ms_between(it->second, Clock::now()), CLIENT_ROUND_TRIPS_KEPT);
        pending.erase(it);
    }

    // The order of the tests sets what is allowed when: a Disconnect counts at any stage, a
    // Challenge or Welcome only while Joining, and whatever remains is held during the build and
    // otherwise needs Playing.
    void message(const Message& message) {
        if (from_player(message)) return end(DisconnectCode::Malformed, "the server sent a player's message");
        if (const auto* m = std::get_if<Disconnect>(&message)) {
            ended = *m;
            stage = ClientStage::Closed;
            return;
        }
        if (const auto* m = std::get_if<Challenge>(&message)) {
            if (stage != ClientStage::Joining)
                return end(DisconnectCode::Malformed, "a challenge out of turn");
            if (!settings.password)
                return end(DisconnectCode::WrongPassword,
                           "the server asks for a password, and none was given");
            // The message carries the result of password_proof, computed over the server's nonce
            // and the player's name, not the password.
            send(Proof{password_proof(*settings.password, m->nonce, settings.name)});
            return;
        }
        if (const auto* m = std::get_if<Welcome>(&message)) {
            // A valid future means a welcome was already accepted, which catches a second one
            // while the stage is still Joining.
            if (stage != ClientStage::Joining || building.valid())
                return end(DisconnectCode::Malformed, "a second welcome");
            return welcome(*m);
        }
        if (stage == ClientStage::Joining && building.valid()) {
            // Dropping messages here would lose edits and leave the replica different from the
            // server's world, so too many of them end the connection instead.
            if (held.size() >= CLIENT_HELD_MESSAGES)
                return end(DisconnectCode::Malformed,
                           "the server sent too much while the world was being made");
            held.push_back(message);
            return;
        }
        if (stage != ClientStage::Playing)
            return end(DisconnectCode::Malformed, std::string(message_name(message)) + " before the welcome");
        if (const auto* m = std::get_if<EditApplied>(&message)) {
            set_cell(m->cell, m->block);
            // The kept message still has the server's block id; only the cell in the replica is
            // translated.
            keep_newest(applied, *m, CLIENT_APPLIED_KEPT);
            ++applied_heard;
            // Each client counts its edits from 1, so another player's edit 7 must not settle our
            // own edit 7.
            if (m->asker == id) {
                ++stats.edits_applied;
                answered(m->seq);
            }
        } else if (const auto* m = std::get_if<EditRefused>(&message)) {
            // Puts back the cell's block as the server gives it, undoing a prediction. No asker is
            // compared: a refusal counts as the answer to an edit of this player.
            set_cell(m->cell, m->block);
            ++stats.edits_refused;
            keep_newest(refusals, *m, CLIENT_REFUSALS_KEPT);
            ++refusals_heard;
            answered(m->seq);
        } else if (const auto* m = std::get_if<PlayerJoined>(&message)) {
            others[m->id] = {m->name, m->pose};
        } else if (const auto* m = std::get_if<PlayerLeft>(&message)) {
            others.erase(m->id);
        } else if (const auto* m = std::get_if<Poses>(&message)) {
            // Poses for ids not in `others` are skipped, since adding them would make players
            // without a name.
            for (const PlayerPose& p : m->players)
                if (auto it = others.find(p.id); it != others.end()) it->second.pose = p;
        } else if (const auto* m = std::get_if<PoseCorrection>(&message)) {
            ++stats.corrections;
            // Replaces any local pose not yet sent, and sets both so that the correction is not
            // sent back.
            pose = sent_pose = m->pose;
            pose.selected = sent_pose.selected = local(m->pose.selected);
        } else if (const auto* m = std::get_if<ChatRelay>(&message)) {
            keep_newest(chat, *m, CLIENT_CHAT_KEPT);
            ++chat_heard;
        }
    }

    void event(const NetEvent& e) {
        switch (e.kind) {
            case NetEvent::Kind::Connected:
                stage = ClientStage::Joining;
                send(Hello{settings.version, settings.content, settings.name});
                break;
            case NetEvent::Kind::Received: {
                Result<Message> decoded = decode(e.data);
                if (!decoded)
                    return end(DisconnectCode::Malformed, "from the server: " + decoded.error().message);
                message(*decoded);
                break;
            }
            case NetEvent::Kind::Disconnected:
                // A reason already kept, from end() or from the server, says more than the lost
                // connection and stays. Otherwise the text depends on whether the transport ever
                // connected.
                if (!ended)
                    ended = Disconnect{DisconnectCode::Timeout, stage == ClientStage::Connecting
                                                                    ? "no answer from the server"
                                                                    : "the connection was lost"};
                stage = ClientStage::Closed;
                break;
        }
    }
};

NetClient::NetClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here because State is complete only in this file, and
// unique_ptr needs the full type to delete it. A client that was moved from holds null, so it may
// only be destroyed or assigned to.
NetClient::NetClient(NetClient&&) noexcept = default;
NetClient& NetClient::operator=(NetClient&&) noexcept = default;
NetClient::~NetClient() = default;

// An error here means only that the transport could not start; a server that does not answer shows
// up later, through poll() and ended(). The settings are copied, but of the Atlas only its address
// is kept.
Result<NetClient> NetClient::connect(const ClientSettings& settings, const Atlas& atlas) {
    Result<Host> host = Host::connect(settings.server, settings.port);
    if (!host) return host.error();
    auto state = std::make_unique<State>(std::move(host.value()));
    state->settings = settings;
    state->atlas = &atlas;
    state->server = SERVER_PEER;
    state->started = Clock::now();
    // Already due, so the first changed pose leaves in the first poll that finds the stage
    // Playing.
    state->next_pose_send = state->started;
    return NetClient(std::move(state));
}

void NetClient::poll(uint32_t timeout_ms) {
    State& s = *state_;
    // Only the first call waits; the following ones take what is already there and stop when
    // nothing is left.
    for (std::optional<NetEvent> e = s.host.service(timeout_ms); e; e = s.host.service(0)) s.event(*e);
    // A wait of zero only asks whether the thread is done, so poll() never blocks on it here. The
    // stage is tested too, because the connection may have closed during the build. Messages taken
    // in just above were held and are replayed at once.
    if (s.building.valid() && s.stage == ClientStage::Joining &&
        s.building.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        s.finish_join();
    const Clock::time_point now = Clock::now();
    if (s.stage == ClientStage::Playing && now >= s.next_pose_send) {
        // Counted from now, not from the time it was due, so a late poll causes no burst. The
        // period restarts even when nothing is sent, so a change just after it waits up to 50 ms.
        s.next_pose_send = now + POSE_SEND_PERIOD;
        if (s.pose != s.sent_pose) {
            // Only this copy gets the server's block id. `sent_pose` keeps ours, or the comparison
            // with `pose` would find a difference where there is none.
            Pose wire = s.pose;
            wire.selected = wire.selected < s.server_block.size() ? s.server_block[wire.selected] : 0;
            s.send(PoseUpdate{wire}, Channel::Poses);
            s.sent_pose = s.pose;
        }
    }
    // Also pushes out what the event handlers queued, such as the Hello and the Proof.
    s.host.flush();
}

ClientStage NetClient::stage() const {
    return state_->stage;
}
const std::optional<Disconnect>& NetClient::ended() const {
    return state_->ended;
}
PlayerId NetClient::id() const {
    return state_->id;
}
std::optional<Refusal> predict_edit(const VoxelWorld& replica, const Atlas& atlas, const Pose& me,
                                    const std::map<PlayerId, RemotePlayer>& others, Allowance& allowance, Tick now,
                                    CommandKind kind, BlockPos cell, BlockId block) {
    // The player's own body comes first, then the last known position of each other player.
    std::vector<glm::vec3> bodies{me.position};
    for (const auto& [id, other] : others) bodies.push_back(other.pose.position);
    const Judgement j =
        judge(replica, atlas, Rules::server(), {Cause::Player, me.position, allowance}, bodies, kind, cell, block, now);
    // Written back whether or not the edit is refused, so the caller must pass the same allowance
    // to its next prediction.
    allowance = j.allowance;
    return j.refusal;
}

const VoxelWorld& NetClient::world() const {
    return state_->world;
}
VoxelWorld NetClient::take_copy() {
    // Called before the join is finished this does not last, as finish_join sets the flag again.
    state_->joining_cells = false;
    return state_->world;
}
uint64_t NetClient::seed() const {
    return state_->seed;
}
bool NetClient::had_saved_pose() const {
    return state_->had_saved_pose;
}
std::pair<uint32_t, uint32_t> NetClient::world_arriving() const {
    // Once the build begins the fragments no longer belong to the world, so nothing is reported.
    if (state_->stage != ClientStage::Joining || state_->building.valid()) return {0, 0};
    return state_->host.incoming_fragments(state_->server);
}
bool NetClient::building_world() const {
    return state_->stage == ClientStage::Joining && state_->building.valid();
}
const Pose& NetClient::pose() const {
    return state_->pose;
}
void NetClient::set_pose(const Pose& pose) {
    state_->pose = pose;
}

uint32_t NetClient::edit(EditKind kind, Cell cell, BlockId block) {
    State& s = *state_;
    // A number is used up even outside Playing. Such an edit is neither sent nor shown, and no
    // answer to it will come.
    const uint32_t seq = s.next_seq++;
    if (s.stage != ClientStage::Playing) return seq;
    s.pending.emplace(seq, Clock::now());
    ++s.stats.edits_sent;
    const uint16_t wire = block < s.server_block.size() ? s.server_block[block] : 0;
    s.send(EditRequest{seq, kind, cell, wire});
    // Whole ticks since connect() on this client's clock: with ticks of 50 ms, 1230 ms gives 24.
    // Only differences between these ticks matter here, as they do not match the server's count.
    const Tick now = static_cast<Tick>((Clock::now() - s.started) / TICK_LENGTH);
    // Starts full at the first edit, not at the join.
    if (!s.allowance) s.allowance = full_allowance(Rules::server(), now);
    const CommandKind command = kind == EditKind::Break ? CommandKind::Break : CommandKind::Place;
    const BlockPos p{cell.x, cell.y, cell.z};
    // An empty result means allowed. The request has already gone out either way, so a refusal
    // foreseen here only keeps the edit from showing until the server answers.
    if (!predict_edit(s.world, *s.atlas, s.pose, s.others, *s.allowance, now, command, p, block))
        s.world.store_block(p.x, p.y, p.z, command == CommandKind::Break ? AIR : block);
    s.host.flush();
    return seq;
}

size_t NetClient::pending_edits() const {
    return state_->pending.size();
}
const std::deque<EditRefused>& NetClient::refusals() const {
    return state_->refusals;
}
uint64_t NetClient::refusals_heard() const {
    return state_->refusals_heard;
}
const std::deque<EditApplied>& NetClient::applied() const {
    return state_->applied;
}
uint64_t NetClient::applied_heard() const {
    return state_->applied_heard;
}
const std::map<PlayerId, RemotePlayer>& NetClient::others() const {
    return state_->others;
}
const std::deque<ChatRelay>& NetClient::chat() const {
    return state_->chat;
}
uint64_t NetClient::chat_heard() const {
    return state_->chat_heard;
}

void NetClient::say(const std::string& text) {
    // Cut on a character's edge: a line cut inside one is not UTF-8, and the server refuses it.
    state_->send(ChatSend{std::string(cut_utf8(text, MAX_CHAT_BYTES))});
}

// Checks neither the content nor the stage, and flushes at once instead of waiting for the next
// poll.
void NetClient::send_raw(std::span<const uint8_t> bytes, Channel channel) {
    state_->host.send(state_->server, channel, bytes);
    state_->host.flush();
}

void NetClient::close() {
    State& s = *state_;
    // If the connection is already Closed no second goodbye is asked for, but the loop below still
    // runs and gives one queued by end() time to leave.
    if (s.stage != ClientStage::Closed) {
        s.host.disconnect_later(s.server);
        s.stage = ClientStage::Closed;
    }
    // A moment for the goodbye to leave.
    for (int i = 0; i < 10; ++i)
        if (!s.host.service(10)) break;
}

const ClientStats& NetClient::stats() const {
    return state_->stats;
}

uint64_t NetClient::bytes_received() const {
    return state_->host.traffic().bytes_received;
}

Traffic NetClient::traffic() const {
    return state_->host.traffic();
}

uint32_t NetClient::round_trip_ms() const {
    return state_->host.round_trip_ms(state_->server);
}

}  // namespace vellmora
