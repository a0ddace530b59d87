#include "server/server.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/common.hpp>
#include <glm/vec2.hpp>

#include "authority/authority.h"
#include "commands/commands.h"
#include "player/player.h"

namespace vellmora {

namespace {

std::string hex_of(const Fingerprint& fingerprint) {
    return short_hex(fingerprint);
}

// An IPv4 address in network byte order, as people write it.
std::string address_text(uint32_t address) {
    return std::to_string(address & 0xFF) + "." + std::to_string(address >> 8 & 0xFF) + "." +
           std::to_string(address >> 16 & 0xFF) + "." + std::to_string(address >> 24);
}

// An amount a player may spend: it refills at `rate` a second up to `capacity`,
// and starts full. Time handed in out of order refills nothing.
struct RateBudget {
    double rate = 0, capacity = 0, level = 0;
    Server::Clock::time_point last{};

    RateBudget() = default;
    RateBudget(double rate_, double capacity_, Server::Clock::time_point now)
        : rate(rate_), capacity(capacity_), level(capacity_), last(now) {}
    void refill(Server::Clock::time_point now) {
        if (now <= last) return;
        level = std::min(capacity, level + rate * std::chrono::duration<double>(now - last).count());
        last = now;
    }
};

PlayerState to_player_state(const Pose& pose) {
    return {pose.position, pose.yaw, pose.pitch, pose.selected, pose.flying, pose.fast};
}

Pose to_pose(const PlayerState& state) {
    return {state.position, state.yaw, state.pitch, state.flying, state.fast, state.selected_block};
}

// New players start on a grid of columns this far apart around the spawn column,
// each on the first block below the spawn height; a column is taken while
// someone's box is within SPAWN_GAP of the box there.
constexpr int32_t SPAWN_SPACING = 2;
constexpr int32_t SPAWN_RINGS = 8;  // 17 x 17 columns: room for every player a server may hold
constexpr float SPAWN_GAP = 0.4f;

bool taken(glm::vec3 spot, const std::vector<glm::vec3>& others) {
    const glm::vec3 reach = PLAYER_BOX_MAX - PLAYER_BOX_MIN + glm::vec3(SPAWN_GAP);
    return std::any_of(others.begin(), others.end(), [&](glm::vec3 other) {
        const glm::vec3 d = glm::abs(other - spot);
        return d.x < reach.x && d.y < reach.y && d.z < reach.z;
    });
}

// The nearest free spot around `spawn` (a player's position on the spawn column),
// or `spawn` itself when every column is taken or has no ground.
glm::vec3 spot_apart(const VoxelWorld& world, glm::vec3 spawn, const std::vector<glm::vec3>& others) {
    std::vector<glm::ivec2> columns;
    for (int32_t i = -SPAWN_RINGS; i <= SPAWN_RINGS; ++i)
        for (int32_t j = -SPAWN_RINGS; j <= SPAWN_RINGS; ++j) columns.push_back({i, j});
    // Nearest first; among equals the one furthest ahead (+z, the way everyone
    // starts facing), so a newcomer shows up in front of those already there.
    std::sort(columns.begin(), columns.end(), [](glm::ivec2 a, glm::ivec2 b) {
        const int32_t da = a.x * a.x + a.y * a.y, db = b.x * b.x + b.y * b.y;
        return da != db ? da < db : a.y != b.y ? a.y > b.y : a.x < b.x;
    });
    for (const glm::ivec2 column : columns) {
        const glm::vec3 origin{spawn.x + static_cast<float>(column.x * SPAWN_SPACING), SPAWN_RAY_ORIGIN.y,
                               spawn.z + static_cast<float>(column.y * SPAWN_SPACING)};
        const std::optional<RayHit> ground = raycast(world, origin, {0.0f, -1.0f, 0.0f}, SPAWN_RAY_REACH);
        if (!ground) continue;
        const glm::vec3 spot{static_cast<float>(ground->cell.x) + 0.5f,
                             static_cast<float>(ground->cell.y) + 1.0f,
                             static_cast<float>(ground->cell.z) + 0.5f};
        if (!taken(spot, others)) return spot;
    }
    return spawn;
}

EditRefusal to_wire(Refusal refusal) {
    switch (refusal) {
        case Refusal::OutsideWorld:
            return EditRefusal::OutsideWorld;
        case Refusal::OutOfReach:
            return EditRefusal::OutOfReach;
        case Refusal::UnknownBlock:
            return EditRefusal::UnknownBlock;
        case Refusal::Unbreakable:
            return EditRefusal::Unbreakable;
        case Refusal::Occupied:
            return EditRefusal::Occupied;
        case Refusal::InPlayer:
            return EditRefusal::InPlayer;
        case Refusal::TooFast:
            return EditRefusal::TooFast;
        case Refusal::UnknownActor:
            return EditRefusal::NotJoined;
    }
    return EditRefusal::NotJoined;
}

}  // namespace

// --- Sessions -------------------------------------------------------------------------------

struct Server::State final : CommandHost {
    enum class Stage { Hello, Proof, Playing, Leaving };

    struct Session {
        PeerHandle peer = 0;
        uint32_t address = 0;
        Clock::time_point last_heard{};
        Stage stage = Stage::Hello;
        std::string name;
        PlayerId id = 0;    // on the wire, while playing; reused once they leave
        ActorId actor = 0;  // in the world: theirs for good, by name
        Nonce nonce{};
        Pose pose;
        RateBudget pose_updates, travel_across, travel_up, travel_down;
        bool moved_for_others = false, moved_for_store = false;
        RateBudget chat_lines, chat_bytes;
        int chat_warnings = 0;
        Clock::time_point last_chat_warning{};
    };

    // The answer to an edit, or the news of a change, held until the batch it
    // belongs to is in the world file: no one hears of a change the file lacks.
    struct Answer {
        PeerHandle asker = 0;  // 0: a change nobody asked for over the network
        PlayerId asker_id = 0;
        uint32_t seq = 0;
        Cell cell;
        std::optional<CellChange> change;  // applied
        std::optional<EditRefusal> refusal;
        BlockId block = AIR;  // the cell's block when refused
    };

    // Takes the authority's events: every change is held for the batch's save.
    struct Changes final : WorldListener {
        State* state;
        explicit Changes(State* s) : state(s) {}
        void cell_changed(const CellChange& change) override {
            const BlockPos& p = change.cell;
            state->answers.push_back({0, 0, 0, {p.x, p.y, p.z}, change, std::nullopt, AIR});
            state->unsaved.push_back(change);
        }
    };

    struct AddressRecord {
        int wrong_passwords = 0;
        Clock::time_point blocked_until{};
    };

    const Atlas& atlas;
    WorldAuthority authority;
    const VoxelWorld& world;
    WorldStore& store;
    ServerSettings settings;
    Changes changes{this};
    std::vector<Answer> answers;                   // this batch's, in the order they were made
    std::vector<CellChange> unsaved;               // this batch's changes, for the file
    bool saving_fails = false;                     // the last save failed
    std::optional<Clock::time_point> clock_start;  // the first moment the server was handed
    Tick age_at_start = 0;
    CommandRegistry commands = server_commands();
    bool stop_asked = false;                 // an operator's stop, for the driver
    std::vector<std::string> block_names;    // by block id, "namespace:name"
    BlockPosSet touched;                     // every cell the file or a player ever changed
    std::map<PeerHandle, Session> sessions;  // handles grow, so this is join order
    std::unordered_map<uint32_t, AddressRecord> addresses;
    std::vector<Outgoing> outgoing;         // in the order the rules made them
    std::unordered_set<PeerHandle> urgent;  // peers whose queue leaves after this batch
    std::vector<PeerHandle> disconnects;
    Clock::time_point next_player_save{};
    ServerCounts counts;

    State(const Atlas& atlas_, VoxelWorld world_, std::span<const BlockPos> restored, WorldStore& store_,
          ServerSettings settings_)
        : atlas(atlas_),
          authority(std::move(world_), atlas_, Rules::server(), store_.age()),
          world(authority.world()),
          store(store_),
          settings(std::move(settings_)),
          touched(world.width() * CHUNK_SIZE, world.height() * CHUNK_SIZE, world.depth() * CHUNK_SIZE) {
        for (const BlockDef& def : atlas.block_defs)
            block_names.push_back(def.name.namespace_ + ":" + def.name.path);
        for (const BlockPos& p : restored) touched.insert(p);
        age_at_start = authority.now();
        authority.subscribe(changes);
        forget_players(settings.remembered_players);
    }
    State(const State&) = delete;

    // The world's clock follows the time the driver hands in, in whole ticks
    // from the first moment it handed.
    void clock(Clock::time_point now) {
        if (!clock_start) clock_start = now;
        if (now < *clock_start) return;  // time handed in out of order: the clock never runs back
        const Tick target = age_at_start + static_cast<Tick>((now - *clock_start) / TICK_LENGTH);
        if (target > authority.now()) authority.advance(target - authority.now());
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
        store.set_age(authority.now());
        store.played(s.name);
        s.stage = Stage::Leaving;
        authority.leave(s.actor);
        broadcast(PlayerLeft{s.id});
        spdlog::info("{} left", log_text(s.name));
    }

    // Ends the connection with a reason the player's program can show.
    void farewell(Session& s, DisconnectCode code, const std::string& reason) {
        send_now(s.peer, Disconnect{code, reason});
        leave(s);
        disconnects.push_back(s.peer);
    }

    // Who a session is, for the log.
    static std::string who(const Session& s) {
        return (s.name.empty() ? std::string("a player") : log_text(s.name)) + " from " +
               address_text(s.address);
    }

    // The reason may hold what the player sent (their name): the log shows it
    // escaped, the player's program as printable text.
    void refuse(Session& s, DisconnectCode code, const std::string& reason) {
        ++counts.refusals;
        spdlog::info("refused {} ({}): {}", who(s), static_cast<int>(code), log_text(reason));
        farewell(s, code, printable_line(reason, MAX_REASON_BYTES));
    }

    void malformed(Session& s, const std::string& what) {
        spdlog::warn("{}: malformed message: {}", who(s), log_text(what));
        farewell(s, DisconnectCode::Malformed,
                 printable_line("malformed message: " + what, MAX_REASON_BYTES));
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
                          "the name \"" + m.name + "\" is not 1 to " + std::to_string(MAX_NAME_CHARS) +
                              " letters, digits, '_' or '-'");
        s.name = m.name;
        if (Status admissible = can_admit(s, now); !admissible) return;
        if (settings.password) {
            s.stage = Stage::Proof;
            s.nonce = random_nonce();
            send_now(s.peer, Challenge{s.nonce});
            return;
        }
        admit(s, now);
    }

    // The checks that may change while a password is being answered.
    // A name is taken only by a player in the game: one still answering the
    // password holds nothing. A player of that name whose connection fell
    // silent is taken to be this one, back from the same address, and is let
    // go in its favour.
    Status can_admit(Session& s, Clock::time_point now) {
        for (auto& [peer, other] : sessions) {
            if (peer == s.peer || other.stage != Stage::Playing || !same_player_name(other.name, s.name))
                continue;
            if (other.address != s.address || now - other.last_heard < LOST_CONNECTION_SILENCE) {
                refuse(s, DisconnectCode::NameTaken, "the name \"" + s.name + "\" is taken on this server");
                return make_error("taken");
            }
            spdlog::info("{} is back: their earlier connection is closed", who(s));
            farewell(other, DisconnectCode::Kicked, "you joined again from elsewhere");
        }
        if (!store.remembers(s.name) && !room_for_a_name()) {
            refuse(s, DisconnectCode::ServerFull,
                   "the server remembers as many players as it may (" +
                       std::to_string(settings.remembered_players) + "); ask its operator");
            return make_error("no room");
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
        if (Status admissible = can_admit(s, now); !admissible) return;
        admit(s, now);
    }

    // Whether one more name may be remembered, after forgetting those who may be.
    bool room_for_a_name() {
        forget_players(settings.remembered_players > 0 ? settings.remembered_players - 1 : 0);
        return store.remembered_players() < settings.remembered_players;
    }

    void forget_players(size_t most) {
        store.set_age(authority.now());
        const size_t forgotten =
            store.forget_players(settings.forget_players_after, most,
                                 [&](std::string_view name) { return playing(std::string(name)); });
        if (forgotten > 0)
            spdlog::info("forgot {} player(s) who never changed a block and were long gone or the oldest",
                         forgotten);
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

    // A new player's start: near the spawn column but apart from everyone
    // already playing, facing as a game of one's own starts.
    Pose spawn_pose(PeerHandle joining) const {
        Player player;
        (void)player.spawn(world);  // a miss keeps the spawn ray's origin
        std::vector<glm::vec3> others;
        for (const auto& [peer, other] : sessions)
            if (other.stage == Stage::Playing && peer != joining) others.push_back(other.pose.position);
        Pose pose;
        pose.position = spot_apart(world, player.position(), others);
        pose.yaw = START_YAW;
        pose.selected =
            static_cast<uint16_t>(std::min<int32_t>(player.selected_block(), atlas.block_count() - 1));
        return pose;
    }

    void admit(Session& s, Clock::time_point now) {
        // The welcome shows the world as the file holds it: what this batch
        // changed so far is saved (or taken back) first.
        settle(now);
        s.id = free_id();
        s.actor = actor_of(s.name);
        store.set_age(authority.now());
        store.played(s.name);
        s.stage = Stage::Playing;
        const auto travel = [&](float speed) {
            const double rate = speed * MOVE_SPEED_MARGIN;
            return RateBudget(rate, rate * MOVE_BUDGET_SECONDS + MOVE_SLACK, now);
        };
        s.travel_across = s.travel_up = travel(MOVE_SPEED_LIMIT);
        s.travel_down = travel(FALL_SPEED_LIMIT);
        s.pose_updates = RateBudget(POSE_UPDATES_PER_SECOND, POSE_UPDATES_PER_SECOND, now);
        ++counts.joins;

        Welcome welcome;
        welcome.you = s.id;
        welcome.seed = store.seed();
        welcome.width = world.width();
        welcome.height = world.height();
        welcome.depth = world.depth();
        welcome.block_names = block_names;
        std::vector<CellBlock> changes;
        changes.reserve(touched.size());
        for (const BlockPos& p : touched.items())
            changes.push_back({{p.x, p.y, p.z}, world.get_block(p.x, p.y, p.z)});
        welcome.change_count = static_cast<uint32_t>(changes.size());
        welcome.changes = compress_changes(std::move(changes));
        if (const std::optional<PlayerState> saved = store.named_player(s.name, atlas);
            saved && inside_world(saved->position)) {
            welcome.has_pose = true;
            s.pose = to_pose(*saved);
            if (s.pose.selected == AIR) s.pose.selected = spawn_pose(s.peer).selected;
        } else {
            s.pose = spawn_pose(s.peer);
        }
        welcome.pose = s.pose;
        send_now(s.peer, welcome);
        authority.enter(s.actor, s.pose.position);

        for (const auto& [peer, other] : sessions)
            if (other.stage == Stage::Playing && peer != s.peer)
                send(s.peer, Channel::Reliable, PlayerJoined{other.id, other.name, relayed(other)});
        broadcast(PlayerJoined{s.id, s.name, relayed(s)}, s.peer);
        spdlog::info("{} joined as player {} ({} stored changes sent)", who(s), s.id, welcome.change_count);
    }

    bool inside_world(const glm::vec3& p) const {
        const auto within = [](float v, float low, float high) {
            return std::isfinite(v) && v >= low && v <= high;
        };
        return within(p.x, 0.0f, static_cast<float>(world.width() * CHUNK_SIZE)) &&
               within(p.z, 0.0f, static_cast<float>(world.depth() * CHUNK_SIZE)) &&
               within(p.y, 0.0f, static_cast<float>(world.height() * CHUNK_SIZE) + STORED_POSE_HEADROOM);
    }

    static PlayerPose relayed(const Session& s) {
        return {s.id, s.pose.position, s.pose.yaw, s.pose.pitch, s.pose.flying};
    }

    // --- Playing ---

    void edit(Session& s, const EditRequest& m) {
        const Cell& c = m.cell;
        const CommandKind kind = m.kind == EditKind::Break ? CommandKind::Break : CommandKind::Place;
        const WorldAuthority::Outcome out = authority.submit(s.actor, kind, {c.x, c.y, c.z}, m.block);
        if (out.refusal) {
            ++counts.edits_refused;
            answers.push_back({s.peer, s.id, m.seq, c, std::nullopt, to_wire(*out.refusal),
                               world.get_block(c.x, c.y, c.z)});
            return;
        }
        ++counts.edits_applied;
        // The change's own news, held by the listener: it now has its asker.
        if (out.change && !answers.empty() && answers.back().change == out.change) {
            Answer& a = answers.back();
            a.asker = s.peer;
            a.asker_id = s.id;
            a.seq = m.seq;
        }
    }

    // This batch's changes go to the file; only then does anyone hear of them.
    // While the file cannot be written, they are taken back and refused.
    void settle(Clock::time_point now) {
        if (!unsaved.empty()) store.record(unsaved, atlas);
        store.set_age(authority.now());
        const bool saved = store.save_edits(now);
        if (saved && saving_fails) {
            saving_fails = false;
            spdlog::info("the world file can be written again: edits are taken again");
        } else if (!saved && !saving_fails) {
            saving_fails = true;
            spdlog::error("the world file cannot be written ({}): edits are refused until it can",
                          store.write_problem());
        }
        if (!saved && !unsaved.empty()) {
            // Back to the world as the file last held it, newest first.
            store.discard_changes();
            for (auto it = unsaved.rbegin(); it != unsaved.rend(); ++it)
                authority.derived().store_block(it->cell.x, it->cell.y, it->cell.z, it->before);
        }
        for (Answer& a : answers) {
            if (a.change && saved) {
                touched.insert(a.change->cell);
                broadcast(EditApplied{a.asker_id, a.seq, a.cell, a.change->after});
                if (a.asker != 0)
                    urgent.insert(a.asker);  // the asker's echo; the others hear with the next tick
                continue;
            }
            if (a.asker == 0 || !sessions.contains(a.asker)) continue;
            if (a.change) {
                --counts.edits_applied;
                ++counts.edits_refused;
                a.refusal = EditRefusal::NotSaved;
            }
            const BlockId now_there = saved ? a.block : world.get_block(a.cell.x, a.cell.y, a.cell.z);
            send_now(a.asker, EditRefused{a.seq, a.cell, now_there, *a.refusal});
        }
        answers.clear();
        unsaved.clear();
    }

    ActorId actor_of(const std::string& name) { return store.actor_of(name); }

    void move(Session& s, const PoseUpdate& m, Clock::time_point now) {
        s.pose_updates.refill(now);
        if (s.pose_updates.level < 1.0) return;  // more often than any client sends
        s.pose_updates.level -= 1.0;
        Pose pose = m.pose;
        if (pose.selected >= atlas.block_count()) pose.selected = s.pose.selected;
        const glm::vec3 step = pose.position - s.pose.position;
        const double across = std::sqrt(step.x * step.x + step.z * step.z);
        const double up = std::max(0.0f, step.y), down = std::max(0.0f, -step.y);
        for (RateBudget* budget : {&s.travel_across, &s.travel_up, &s.travel_down}) budget->refill(now);
        if (across > s.travel_across.level || up > s.travel_up.level || down > s.travel_down.level) {
            ++counts.corrections;
            send_now(s.peer, PoseCorrection{s.pose});
            return;
        }
        if (pose == s.pose) return;
        s.travel_across.level -= across;
        s.travel_up.level -= up;
        s.travel_down.level -= down;
        s.pose = pose;
        authority.move(s.actor, pose.position);
        s.moved_for_others = s.moved_for_store = true;
    }

    // Whether a line of `bytes` may go out now; if not, the sender is warned or,
    // after enough warnings, kicked.
    bool chat_allowed(Session& s, size_t bytes, Clock::time_point now) {
        s.chat_lines.refill(now);
        s.chat_bytes.refill(now);
        const auto size = static_cast<double>(bytes);
        if (s.chat_lines.level >= 1.0 && s.chat_bytes.level >= size) {
            s.chat_lines.level -= 1.0;
            s.chat_bytes.level -= size;
            return true;
        }
        if (now - s.last_chat_warning >= CHAT_WARNING_MEMORY) s.chat_warnings = 0;
        s.last_chat_warning = now;
        if (s.chat_warnings >= CHAT_WARNINGS_BEFORE_KICK) {
            kick_now(s, "kicked: too much chat");
            return false;
        }
        ++s.chat_warnings;
        send_now(s.peer, ChatRelay{"", "too much chat: your line was not sent (at most " +
                                           std::to_string(static_cast<int>(CHAT_LINES_PER_SECOND)) +
                                           " lines a second and " +
                                           std::to_string(static_cast<int>(CHAT_BYTES_PER_MINUTE)) +
                                           " bytes a minute; warning " + std::to_string(s.chat_warnings) +
                                           " of " + std::to_string(CHAT_WARNINGS_BEFORE_KICK) + ")"});
        return false;
    }

    void kick_now(Session& s, const std::string& reason) {
        spdlog::info("{} kicked: {}", log_text(s.name), log_text(reason));
        farewell(s, DisconnectCode::Kicked, reason);
    }

    // A chat line starting with "/": a command, answered to the sender alone.
    void command(Session& s, const std::string& line) {
        const Caller caller{s.name, false, settings.operators.contains(s.name)};
        spdlog::info("{} ran: {}", log_text(s.name), log_text(line));
        const PeerHandle peer = s.peer;
        const CommandReply reply = commands.run(line, caller, *this);
        // The command may have ended the sender's own connection (a kick of oneself).
        if (const auto it = sessions.find(peer); it != sessions.end() && it->second.stage == Stage::Playing)
            for (const std::string& text : reply.lines) send_now(peer, ChatRelay{"", text});
        if (reply.stop) stop_asked = true;
    }

    // --- What commands may do ---
    std::vector<std::string> list() const override {
        std::vector<std::string> lines;
        for (const auto& [peer, s] : sessions) {
            if (s.stage != Stage::Playing) continue;
            char where[96];
            std::snprintf(where, sizeof where, " (%.1f, %.1f, %.1f)", s.pose.position.x, s.pose.position.y,
                          s.pose.position.z);
            lines.push_back(s.name + where);
        }
        return lines;
    }
    bool playing(const std::string& name) const override {
        return std::any_of(sessions.begin(), sessions.end(), [&](const auto& e) {
            return e.second.stage == Stage::Playing && same_player_name(e.second.name, name);
        });
    }
    bool kick(const std::string& name, const std::string& reason) override {
        for (auto& [peer, s] : sessions)
            if (s.stage == Stage::Playing && same_player_name(s.name, name)) {
                kick_now(s, reason);
                return true;
            }
        return false;
    }
    void say(const std::string& from, const std::string& text) override {
        spdlog::info("[{}] {}", from.empty() ? "Server" : log_text(from), log_text(text));
        broadcast(ChatRelay{from, text});
    }
    uint64_t age_ticks() const override { return authority.now(); }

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
        if (const auto* m = std::get_if<EditRequest>(&message)) return edit(s, *m);
        if (const auto* m = std::get_if<ChatSend>(&message)) {
            if (!chat_allowed(s, m->text.size(), now)) return;
            if (m->text.starts_with('/')) return command(s, m->text);
            const std::string text = printable_line(m->text, MAX_CHAT_BYTES);
            spdlog::info("<{}> {}", log_text(s.name), log_text(m->text));
            broadcast(ChatRelay{s.name, text});
        }
    }
};

// --- Server -------------------------------------------------------------------------------------

Server::Server(const Atlas& atlas, VoxelWorld world, std::span<const BlockPos> restored, WorldStore& store,
               ServerSettings settings)
    : state_(std::make_unique<State>(atlas, std::move(world), restored, store, std::move(settings))) {}
Server::Server(Server&&) noexcept = default;
Server::~Server() = default;

void Server::connected(PeerHandle peer, uint32_t address, Clock::time_point now) {
    State::Session session;
    session.peer = peer;
    session.address = address;
    session.last_heard = now;
    session.chat_lines = RateBudget(CHAT_LINES_PER_SECOND, CHAT_LINE_BURST, now);
    session.chat_bytes = RateBudget(CHAT_BYTES_PER_MINUTE / 60.0, CHAT_BYTES_PER_MINUTE, now);
    state_->sessions.emplace(peer, std::move(session));
}

void Server::received(PeerHandle peer, Channel, std::span<const uint8_t> bytes, Clock::time_point now) {
    state_->clock(now);
    const auto it = state_->sessions.find(peer);
    if (it == state_->sessions.end() || it->second.stage == State::Stage::Leaving) return;
    State::Session& s = it->second;
    s.last_heard = std::max(s.last_heard, now);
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
    if (it->second.stage == State::Stage::Proof) {
        ++state_->counts.refusals;
        spdlog::info("refused {}: left without answering the password", State::who(it->second));
    }
    state_->leave(it->second);
    state_->sessions.erase(it);
}

void Server::heard(PeerHandle peer, Clock::time_point when) {
    if (const auto it = state_->sessions.find(peer); it != state_->sessions.end())
        it->second.last_heard = std::max(it->second.last_heard, when);
}

std::vector<PeerHandle> Server::connections() const {
    std::vector<PeerHandle> peers;
    for (const auto& [peer, s] : state_->sessions) peers.push_back(peer);
    return peers;
}

void Server::tick(Clock::time_point now) {
    State& st = *state_;
    st.clock(now);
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
    state_->clock(now);
    state_->settle(now);
}

const VoxelWorld& Server::world() const {
    return state_->world;
}

Tick Server::age() const {
    return state_->authority.now();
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
    return state_->list();
}

bool Server::kick(const std::string& name, const std::string& reason) {
    return state_->kick(name, reason);
}

void Server::say(const std::string& text) {
    state_->say("", text);
}

CommandReply Server::run_command(const std::string& line) {
    static const Caller console{"", true, true};
    CommandReply reply = state_->commands.run(line, console, *state_);
    reply.stop = reply.stop || std::exchange(state_->stop_asked, false);
    return reply;
}

bool Server::stop_asked() {
    return std::exchange(state_->stop_asked, false);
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
