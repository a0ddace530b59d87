#include "server/server.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "player/player.h"
#include "targeting/targeting.h"

namespace vellmora {

namespace {

std::string hex_of(const Fingerprint& fingerprint) {
    return short_hex(fingerprint);
}

// Chat as others will see it and the log keeps it: control characters (a line
// break that would forge a log line, a terminal escape) become spaces.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

PlayerState to_player_state(const Pose& pose) {
    return {pose.position, pose.yaw, pose.pitch, pose.selected, pose.flying, pose.fast};
}

Pose to_pose(const PlayerState& state) {
    return {state.position, state.yaw, state.pitch, state.flying, state.fast, state.selected_block};
}

}  // namespace

// --- Sessions -------------------------------------------------------------------------------

struct Server::State {
    enum class Stage { Hello, Proof, Playing, Leaving };

    struct Session {
        PeerHandle peer = 0;
        uint32_t address = 0;
        Stage stage = Stage::Hello;
        std::string name;
        PlayerId id = 0;
        Nonce nonce{};
        Pose pose;
        Clock::time_point pose_time{};
        bool moved_for_others = false, moved_for_store = false;
        double edit_tokens = EDITS_PER_SECOND;
        Clock::time_point tokens_time{};
    };

    struct AddressRecord {
        int wrong_passwords = 0;
        Clock::time_point blocked_until{};
    };

    const Atlas& atlas;
    VoxelWorld& world;
    WorldStore& store;
    ServerSettings settings;
    std::vector<std::string> block_names;    // by block id, "namespace:name"
    BlockPosSet touched;                     // every cell the file or a player ever changed
    std::map<PeerHandle, Session> sessions;  // handles grow, so this is join order
    std::unordered_map<uint32_t, AddressRecord> addresses;
    std::vector<Outgoing> outgoing;         // in the order the rules made them
    std::unordered_set<PeerHandle> urgent;  // peers whose queue leaves after this batch
    std::vector<PeerHandle> disconnects;
    Clock::time_point next_player_save{};
    ServerCounts counts;

    State(const Atlas& atlas_, VoxelWorld& world_, WorldStore& store_, ServerSettings settings_)
        : atlas(atlas_),
          world(world_),
          store(store_),
          settings(std::move(settings_)),
          touched(world_.width() * CHUNK_SIZE, world_.height() * CHUNK_SIZE, world_.depth() * CHUNK_SIZE) {
        for (const BlockDef& def : atlas.block_defs)
            block_names.push_back(def.name.namespace_ + ":" + def.name.path);
        // The restore wrote every stored cell with set_block.
        for (const BlockPos& p : world.changed_blocks.items()) touched.insert(p);
    }

    // --- Sending ---

    void send(PeerHandle peer, Channel channel, const Message& message) {
        outgoing.push_back({peer, channel, encode(message)});
    }
    // For what the player waits on (the answer to its own edit, its join, a
    // farewell): the player's whole queue leaves after this batch instead of
    // with the next pose tick.
    void send_now(PeerHandle peer, const Message& message) {
        send(peer, Channel::Reliable, message);
        urgent.insert(peer);
    }
    void broadcast(const Message& message, PeerHandle except = 0) {
        const std::vector<uint8_t> bytes = encode(message);
        for (const auto& [peer, s] : sessions)
            if (s.stage == Stage::Playing && peer != except)
                outgoing.push_back({peer, Channel::Reliable, bytes});
    }

    size_t playing() const {
        return static_cast<size_t>(std::count_if(sessions.begin(), sessions.end(), [](const auto& e) {
            return e.second.stage == Stage::Playing;
        }));
    }

    // A player in the game stops being one: their pose is kept, the others are told.
    void leave(Session& s) {
        if (s.stage != Stage::Playing) {
            s.stage = Stage::Leaving;
            return;
        }
        store.stage_named_player(s.name, to_player_state(s.pose), atlas);
        s.stage = Stage::Leaving;
        broadcast(PlayerLeft{s.id});
        spdlog::info("{} left", s.name);
    }

    // Ends the connection with a reason the player's program can show.
    void farewell(Session& s, DisconnectCode code, const std::string& reason) {
        send_now(s.peer, Disconnect{code, reason});
        leave(s);
        disconnects.push_back(s.peer);
    }

    void refuse(Session& s, DisconnectCode code, const std::string& reason) {
        ++counts.refusals;
        spdlog::info("refused {} ({}): {}", s.name.empty() ? "a player" : s.name, static_cast<int>(code),
                     reason);
        farewell(s, code, reason);
    }

    void malformed(Session& s, const std::string& what) {
        spdlog::warn("{}: malformed message: {}", s.name.empty() ? "a player" : s.name, what);
        farewell(s, DisconnectCode::Malformed, "malformed message: " + what);
    }

    // --- Joining ---

    void hello(Session& s, const Hello& m, Clock::time_point now) {
        AddressRecord& record = addresses[s.address];
        if (now < record.blocked_until) {
            const auto wait = std::chrono::ceil<std::chrono::seconds>(record.blocked_until - now).count();
            return refuse(
                s, DisconnectCode::TryLater,
                "too many wrong passwords from your address: try again in " + std::to_string(wait) + " s");
        }
        if (m.content != settings.content)
            return refuse(s, DisconnectCode::OtherContent,
                          "other content: the server's is " + hex_of(settings.content) + ", yours is " +
                              hex_of(m.content) + " (block types, models and textures must be the same)");
        if (!is_valid_player_name(m.name))
            return refuse(s, DisconnectCode::NameInvalid,
                          "the name \"" + m.name + "\" is not 1 to 16 printable characters");
        s.name = m.name;  // printable from here on, so it may appear in the log
        if (Status admissible = can_admit(s); !admissible) return;
        if (settings.password) {
            s.stage = Stage::Proof;
            s.nonce = random_nonce();
            send_now(s.peer, Challenge{s.nonce});
            return;
        }
        admit(s, now);
    }

    // The checks that may change while a password is being answered.
    Status can_admit(Session& s) {
        for (const auto& [peer, other] : sessions)
            if (peer != s.peer && other.name == s.name &&
                (other.stage == Stage::Playing || other.stage == Stage::Proof)) {
                refuse(s, DisconnectCode::NameTaken, "the name \"" + s.name + "\" is taken on this server");
                return make_error("taken");
            }
        if (playing() >= settings.max_players) {
            refuse(s, DisconnectCode::ServerFull,
                   "the server is full (" + std::to_string(playing()) + " of " +
                       std::to_string(settings.max_players) + " players)");
            return make_error("full");
        }
        return Ok{};
    }

    void proof(Session& s, const Proof& m, Clock::time_point now) {
        const ProofMac expected = password_proof(*settings.password, s.nonce, s.name);
        if (!proof_matches(m.mac, expected)) {
            AddressRecord& record = addresses[s.address];
            if (++record.wrong_passwords >= WRONG_PASSWORDS_ALLOWED) {
                record.wrong_passwords = 0;
                record.blocked_until = now + WRONG_PASSWORD_WAIT;
            }
            return refuse(s, DisconnectCode::WrongPassword, "wrong password");
        }
        if (Status admissible = can_admit(s); !admissible) return;
        admit(s, now);
    }

    PlayerId free_id() const {
        for (int id = 1; id <= 255; ++id) {
            const bool used = std::any_of(sessions.begin(), sessions.end(), [&](const auto& e) {
                return e.second.stage == Stage::Playing && e.second.id == id;
            });
            if (!used) return static_cast<PlayerId>(id);
        }
        return 0;
    }

    Pose spawn_pose() const {
        Player player(static_cast<int32_t>(atlas.block_count()));
        (void)player.spawn(world);  // a miss keeps the spawn ray's origin
        Pose pose;
        pose.position = player.position;
        pose.selected =
            static_cast<uint16_t>(std::min<int32_t>(player.selected_block, atlas.block_count() - 1));
        return pose;
    }

    void admit(Session& s, Clock::time_point now) {
        s.id = free_id();
        s.stage = Stage::Playing;
        s.tokens_time = now;
        s.pose_time = now;
        ++counts.joins;

        Welcome welcome;
        welcome.you = s.id;
        welcome.seed = store.seed();
        welcome.width = world.width();
        welcome.height = world.height();
        welcome.depth = world.depth();
        welcome.block_names = block_names;
        std::vector<JoinChange> changes;
        changes.reserve(touched.size());
        for (const BlockPos& p : touched.items())
            changes.push_back({{p.x, p.y, p.z}, world.get_block(p.x, p.y, p.z)});
        welcome.change_count = static_cast<uint32_t>(changes.size());
        welcome.changes = compress_changes(std::move(changes));
        if (const std::optional<PlayerState> saved = store.named_player(s.name, atlas)) {
            welcome.has_pose = true;
            s.pose = to_pose(*saved);
            if (s.pose.selected == AIR) s.pose.selected = spawn_pose().selected;
        } else {
            s.pose = spawn_pose();
        }
        welcome.pose = s.pose;
        send_now(s.peer, welcome);

        for (const auto& [peer, other] : sessions)
            if (other.stage == Stage::Playing && peer != s.peer)
                send(s.peer, Channel::Reliable, PlayerJoined{other.id, other.name, relayed(other)});
        broadcast(PlayerJoined{s.id, s.name, relayed(s)}, s.peer);
        spdlog::info("{} joined as player {} ({} stored changes sent)", s.name, s.id, welcome.change_count);
    }

    static PlayerPose relayed(const Session& s) {
        return {s.id, s.pose.position, s.pose.yaw, s.pose.pitch, s.pose.flying};
    }

    // --- Playing ---

    std::optional<EditRefusal> judge(Session& s, const EditRequest& m, Clock::time_point now) {
        const double elapsed = std::chrono::duration<double>(now - s.tokens_time).count();
        s.tokens_time = now;
        s.edit_tokens = std::min(EDITS_PER_SECOND, s.edit_tokens + elapsed * EDITS_PER_SECOND);
        if (s.edit_tokens < 1.0) return EditRefusal::TooFast;
        s.edit_tokens -= 1.0;

        const Cell& c = m.cell;
        if (!world.has_chunk(chunk_of(c.x, c.y, c.z))) return EditRefusal::OutsideWorld;
        const glm::vec3 eye = s.pose.position + glm::vec3(0.0f, EYE_HEIGHT, 0.0f);
        if (!cell_within_reach(eye, {c.x, c.y, c.z}, REACH + EDIT_REACH_MARGIN))
            return EditRefusal::OutOfReach;
        const BlockId now_there = world.get_block(c.x, c.y, c.z);
        if (m.kind == EditKind::Break) {
            if (block_or_null_unbreakable(now_there)) return EditRefusal::Unbreakable;
            return std::nullopt;
        }
        if (!placeable_block(atlas, m.block)) return EditRefusal::UnknownBlock;
        if (now_there != AIR) return EditRefusal::Occupied;
        for (const auto& [peer, other] : sessions)
            if (other.stage == Stage::Playing &&
                box_overlaps_cell({other.pose.position, PLAYER_BOX_MIN, PLAYER_BOX_MAX}, c.x, c.y, c.z))
                return EditRefusal::InPlayer;
        return std::nullopt;
    }

    bool block_or_null_unbreakable(BlockId id) const {
        const BlockDef* def = atlas.block(id);
        return def == nullptr || def->unbreakable;
    }

    void edit(Session& s, const EditRequest& m, Clock::time_point now) {
        const Cell& c = m.cell;
        if (const std::optional<EditRefusal> why = judge(s, m, now)) {
            ++counts.edits_refused;
            send_now(s.peer, EditRefused{m.seq, c, world.get_block(c.x, c.y, c.z), *why});
            return;
        }
        SilentSound silent;
        const BlockId before = world.get_block(c.x, c.y, c.z);
        if (m.kind == EditKind::Break) {
            break_block(world, c.x, c.y, c.z, atlas, silent);
        } else {
            place_block(world, c.x, c.y, c.z, m.block, {s.pose.position, PLAYER_BOX_MIN, PLAYER_BOX_MAX},
                        silent);
        }
        touched.insert({c.x, c.y, c.z});
        // Until the world authority records it: the edit, for the world file's journal.
        const CellChange change{.tick = store.age(),
                                .actor = store.actor_of(s.name),
                                .cause = Cause::Player,
                                .cell = {c.x, c.y, c.z},
                                .before = before,
                                .after = world.get_block(c.x, c.y, c.z)};
        store.record({&change, 1}, atlas);
        ++counts.edits_applied;
        broadcast(EditApplied{s.id, m.seq, c, world.get_block(c.x, c.y, c.z)});
        urgent.insert(s.peer);  // the asker's echo; the others hear of it with the next tick
    }

    void move(Session& s, const PoseUpdate& m, Clock::time_point now) {
        Pose pose = m.pose;
        if (pose.selected >= atlas.block_count()) pose.selected = s.pose.selected;
        const float dt = std::min(1.0f, std::chrono::duration<float>(now - s.pose_time).count());
        const glm::vec3 step = pose.position - s.pose.position;
        const float across = std::sqrt(step.x * step.x + step.z * step.z);
        const float up_limit = MOVE_SPEED_LIMIT * dt * MOVE_SPEED_MARGIN + MOVE_SLACK;
        const float down_limit = FALL_SPEED_LIMIT * dt * MOVE_SPEED_MARGIN + MOVE_SLACK;
        if (across > up_limit || step.y > up_limit || -step.y > down_limit) {
            ++counts.corrections;
            send_now(s.peer, PoseCorrection{s.pose});
            return;
        }
        if (pose == s.pose) return;
        s.pose = pose;
        s.pose_time = now;
        s.moved_for_others = s.moved_for_store = true;
    }

    void message(Session& s, const Message& message, Clock::time_point now) {
        if (!from_player(message))
            return malformed(s,
                             "a server's message (" + std::string(message_name(message)) + ") from a player");
        const bool playing_now = s.stage == Stage::Playing;
        if (const auto* m = std::get_if<Hello>(&message)) {
            if (s.stage != Stage::Hello) return malformed(s, "a second Hello");
            return hello(s, *m, now);
        }
        if (const auto* m = std::get_if<Proof>(&message)) {
            if (s.stage != Stage::Proof) return malformed(s, "a Proof nobody asked for");
            return proof(s, *m, now);
        }
        if (const auto* m = std::get_if<PoseUpdate>(&message)) {
            // Poses travel apart from the join and may overtake it: early ones are dropped.
            if (playing_now) move(s, *m, now);
            return;
        }
        if (!playing_now) return malformed(s, std::string(message_name(message)) + " before the join");
        if (const auto* m = std::get_if<EditRequest>(&message)) return edit(s, *m, now);
        if (const auto* m = std::get_if<ChatSend>(&message)) {
            const std::string text = printable(m->text);
            spdlog::info("<{}> {}", s.name, text);
            broadcast(ChatRelay{s.name, text});
        }
    }
};

// --- Server -------------------------------------------------------------------------------------

Server::Server(const Atlas& atlas, VoxelWorld& world, WorldStore& store, ServerSettings settings)
    : state_(std::make_unique<State>(atlas, world, store, std::move(settings))) {}
Server::Server(Server&&) noexcept = default;
Server::~Server() = default;

void Server::connected(PeerHandle peer, uint32_t address, Clock::time_point) {
    State::Session session;
    session.peer = peer;
    session.address = address;
    state_->sessions.emplace(peer, std::move(session));
}

void Server::received(PeerHandle peer, Channel, std::span<const uint8_t> bytes, Clock::time_point now) {
    const auto it = state_->sessions.find(peer);
    if (it == state_->sessions.end() || it->second.stage == State::Stage::Leaving) return;
    State::Session& s = it->second;
    if (s.stage == State::Stage::Hello)
        if (const std::optional<uint16_t> version = hello_version(bytes);
            version && *version != PROTOCOL_VERSION)
            return state_->refuse(s, DisconnectCode::OtherVersion,
                                  "other protocol version: the server speaks version " +
                                      std::to_string(PROTOCOL_VERSION) + ", this client version " +
                                      std::to_string(*version));
    Result<Message> message = decode(bytes);
    if (!message) return state_->malformed(s, message.error().message);
    state_->message(s, *message, now);
}

void Server::disconnected(PeerHandle peer, Clock::time_point) {
    const auto it = state_->sessions.find(peer);
    if (it == state_->sessions.end()) return;
    state_->leave(it->second);
    state_->sessions.erase(it);
}

void Server::tick(Clock::time_point now) {
    State& st = *state_;
    std::vector<PlayerPose> moved;
    for (auto& [peer, s] : st.sessions)
        if (s.stage == State::Stage::Playing && s.moved_for_others) {
            moved.push_back(State::relayed(s));
            s.moved_for_others = false;
        }
    if (!moved.empty()) {
        for (const auto& [peer, s] : st.sessions) {
            if (s.stage != State::Stage::Playing) continue;
            Poses poses;
            for (const PlayerPose& pose : moved)
                if (pose.id != s.id) poses.players.push_back(pose);
            if (!poses.players.empty()) st.send(peer, Channel::Poses, poses);
        }
    }
    if (now >= st.next_player_save) {
        st.next_player_save = now + NAMED_PLAYER_SAVE_PERIOD;
        for (auto& [peer, s] : st.sessions)
            if (s.stage == State::Stage::Playing && s.moved_for_store) {
                st.store.stage_named_player(s.name, to_player_state(s.pose), st.atlas);
                s.moved_for_store = false;
            }
    }
}

void Server::save(Clock::time_point now) {
    (void)state_->store.save_edits(now);
    // Nothing meshes the server's world: its bookkeeping is emptied here.
    state_->world.clear_changed();
    state_->world.dirty_chunks.clear();
}

std::vector<Outgoing> Server::take_outgoing(bool everything) {
    State& st = *state_;
    if (everything || st.urgent.size() == st.sessions.size()) {
        st.urgent.clear();
        return std::exchange(st.outgoing, {});
    }
    // Each peer's packets keep their order: an urgent peer's whole queue leaves.
    std::vector<Outgoing> now, later;
    for (Outgoing& out : st.outgoing) (st.urgent.contains(out.peer) ? now : later).push_back(std::move(out));
    st.outgoing = std::move(later);
    st.urgent.clear();
    return now;
}

std::vector<PeerHandle> Server::take_disconnects() {
    return std::exchange(state_->disconnects, {});
}

std::vector<std::string> Server::list() const {
    std::vector<std::string> lines;
    for (const auto& [peer, s] : state_->sessions) {
        if (s.stage != State::Stage::Playing) continue;
        char where[96];
        std::snprintf(where, sizeof where, " (%.1f, %.1f, %.1f)", s.pose.position.x, s.pose.position.y,
                      s.pose.position.z);
        lines.push_back(s.name + where);
    }
    return lines;
}

bool Server::kick(const std::string& name) {
    for (auto& [peer, s] : state_->sessions)
        if (s.stage == State::Stage::Playing && s.name == name) {
            state_->farewell(s, DisconnectCode::Kicked, "kicked by the server");
            return true;
        }
    return false;
}

void Server::say(const std::string& text) {
    state_->broadcast(ChatRelay{"", text});
}

void Server::stop(const std::string& reason) {
    for (auto& [peer, s] : state_->sessions)
        if (s.stage != State::Stage::Leaving) state_->farewell(s, DisconnectCode::ServerStopped, reason);
}

const ServerCounts& Server::counts() const {
    return state_->counts;
}

size_t Server::player_count() const {
    return state_->playing();
}

size_t Server::connection_count() const {
    return state_->sessions.size();
}

}  // namespace vellmora
