#include "store/store.h"

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string_view>
#include <unordered_map>

#include "blocks/blocks.h"
#include "common/paths.h"
#include "generator/noise.h"
#include "store/world_file.h"
#include "targeting/targeting.h"

namespace vellmora {

using store::LiveFile;
using store::StoredActivity;
using store::StoredActor;
using store::StoredCell;
using store::StoredChange;
using store::StoredPlayer;
using store::StoredType;
using store::StoredWorld;

namespace {

std::string type_key(const ResourceId& name) {
    return name.namespace_ + '\0' + name.path;
}

std::string full_name(const ResourceId& name) {
    return name.namespace_ + ":" + name.path;
}

// Players' names are one name whatever their letters' case ("Ann" is "ann"),
// as the server compares them.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [&](char x, char y) { return fold(x) < fold(y); });
    }
};

}  // namespace

std::string describe_missing_types(const RestoreReport& report) {
    if (report.missing_types.empty()) return {};
    size_t cells = 0;
    std::string names;
    for (const auto& [name, count] : report.missing_types) {
        cells += count;
        names += (names.empty() ? "" : ", ") + name + " (" + std::to_string(count) + ")";
    }
    return std::to_string(cells) +
           (cells == 1 ? " stored cell uses a block type missing from the content and shows air: "
                       : " stored cells use block types missing from the content and show air: ") +
           names;
}

// --- State ----------------------------------------------------------------------------------

struct WorldStore::State {
    // A block name the file knows, under the file's own number for it.
    struct Type {
        ResourceId name;
        BlockId shows = AIR;  // what its cells show: the content's block, or air when missing
        bool missing = false;
        bool written = false;  // in the file already
    };
    static constexpr int64_t NO_ROW = 0;  // the file numbers its types from 1

    std::filesystem::path path;
    std::ostream* messages = nullptr;
    uint64_t seed = 0;
    WorldSize size{};
    int32_t width_blocks = 0, height_blocks = 0;
    bool created = false;
    LiveFile file;

    std::optional<StoredWorld> loaded;  // from open until restore
    std::vector<BlockId> generated;     // the terrain before any edit, by cell index
    std::unordered_map<int64_t, Type> types;
    std::unordered_map<std::string, int64_t> type_by_name;  // type_key -> number
    std::vector<int64_t> type_of_block;                     // content id -> number, 0 = none yet
    int64_t next_type = 1;
    // The file's rows as they are once `pending` is written: cell -> type number.
    std::unordered_map<uint32_t, int64_t> rows;
    // Cells changed since the last successful write: cell -> type number or NO_ROW.
    std::unordered_map<uint32_t, int64_t> pending;
    // The rows as the file holds them, of the cells staged since the last write
    // (nullopt: no row), so staged changes can be taken back.
    std::unordered_map<uint32_t, std::optional<int64_t>> written_rows;
    // Changes since the last successful write, for the journal, in their order.
    std::vector<StoredChange> journal;
    // Named actors as the file holds them once `pending_actors` is written.
    std::map<std::string, ActorId, NameLess> actors;
    std::unordered_map<ActorId, std::string> actor_names;
    std::vector<StoredActor> pending_actors;
    ActorId next_actor = FIRST_PLAYER_ACTOR;
    // The server's players' activity, by actor, as the file holds it once
    // `pending_activity` is written; and the players to forget with that write.
    struct Activity {
        Tick last_played = 0;
        bool edited = false;
    };
    std::unordered_map<ActorId, Activity> activity;
    std::map<ActorId, Activity> pending_activity;
    std::vector<std::pair<std::string, ActorId>> pending_forgets;
    Tick age = 0, written_age = 0;
    std::optional<StoredPlayer> stored_player;  // as read at open
    // The dedicated server's players: as the file holds them once `pending_players` is written.
    std::map<std::string, StoredPlayer, NameLess> named_players;
    std::map<std::string, StoredPlayer, NameLess> pending_players;
    std::optional<PlayerState> written_player;  // as last written or read
    Clock::time_point next_player_write{};
    bool reported_outside = false;  // a change outside the world was reported

    std::string problem;  // the write failure the HUD shows; empty while writes succeed
    Clock::time_point next_retry{};

    uint32_t cell_index(int32_t x, int32_t y, int32_t z) const {
        return (static_cast<uint32_t>(z) * static_cast<uint32_t>(height_blocks) + static_cast<uint32_t>(y)) *
                   static_cast<uint32_t>(width_blocks) +
               static_cast<uint32_t>(x);
    }
    BlockPos cell_pos(uint32_t index) const {
        const auto w = static_cast<uint32_t>(width_blocks), h = static_cast<uint32_t>(height_blocks);
        return {static_cast<int32_t>(index % w), static_cast<int32_t>(index / w % h),
                static_cast<int32_t>(index / w / h)};
    }

    void add_type(int64_t number, const ResourceId& name, const Atlas& atlas, bool written) {
        Type type{name, AIR, true, written};
        if (const BlockDef* def = atlas.find_block(name)) {
            type.shows = static_cast<BlockId>(def->id);
            type.missing = false;
            if (type_of_block[def->id] == NO_ROW) type_of_block[def->id] = number;
        }
        types.emplace(number, type);
        type_by_name.emplace(type_key(name), number);
        next_type = std::max(next_type, number + 1);
    }

    // The file's number for a content block, made up (and written with the next
    // commit) the first time that block is stored.
    int64_t type_for(BlockId id, const Atlas& atlas) {
        if (id >= type_of_block.size()) type_of_block.resize(atlas.block_count(), NO_ROW);
        if (int64_t number = type_of_block[id]; number != NO_ROW) return number;
        const ResourceId& name = block_or_fatal(atlas, id).name;
        if (auto known = type_by_name.find(type_key(name)); known != type_by_name.end()) {
            type_of_block[id] = known->second;
            return known->second;
        }
        const int64_t number = next_type;
        add_type(number, name, atlas, false);
        type_of_block[id] = number;
        return number;
    }

    bool inside(BlockPos p) const {
        return p.x >= 0 && p.y >= 0 && p.z >= 0 && p.x < width_blocks && p.y < height_blocks &&
               p.z < size.depth * CHUNK_SIZE;
    }

    // A cell's row once it holds `now`. A row still holds when it already shows
    // that block (a cell of a missing type shows air until it is changed); a
    // cell back to its generated block needs no row.
    void set_row(uint32_t index, BlockId now, const Atlas& atlas) {
        const auto row = rows.find(index);
        if (row != rows.end() && types.at(row->second).shows == now) return;
        if (row == rows.end() && now == generated[index]) return;
        written_rows.try_emplace(index,
                                 row == rows.end() ? std::nullopt : std::optional<int64_t>(row->second));
        if (now == generated[index]) {
            if (row == rows.end()) return;
            rows.erase(row);
            pending[index] = NO_ROW;
        } else {
            const int64_t number = type_for(now, atlas);
            rows[index] = number;
            pending[index] = number;
        }
    }

    // Anything for the next transaction beyond the age, which only travels with one.
    bool staged() const {
        return !pending.empty() || !journal.empty() || !pending_actors.empty() || !pending_players.empty() ||
               !pending_activity.empty() || !pending_forgets.empty();
    }

    StoredPlayer stored(const PlayerState& player, const Atlas& atlas) const {
        const BlockDef* selected = atlas.block(player.selected_block);
        return {player.position.x, player.position.y, player.position.z,
                player.yaw,        player.pitch,      selected != nullptr ? selected->name : ResourceId{},
                player.flying,     player.fast};
    }

    // The game's own player as it is to be written.
    struct OwnPlayer {
        PlayerState state;
        StoredPlayer stored;
    };

    // After a write: what was staged is in the file.
    void written(const OwnPlayer* player) {
        for (auto& [number, type] : types) type.written = true;
        pending.clear();
        written_rows.clear();
        journal.clear();
        pending_actors.clear();
        pending_players.clear();
        pending_activity.clear();
        pending_forgets.clear();
        written_age = age;
        if (player) written_player = player->state;
    }

    // Everything staged and (when given) the player, as one transaction.
    Status write_pending(const OwnPlayer* player) {
        if (Status began = file.begin(); !began) return began;
        auto fail = [&](Status status) {
            file.rollback();
            return status;
        };
        for (auto& [number, type] : types) {
            if (type.written) continue;
            if (Status put = file.put_type({number, type.name}); !put) return fail(put);
        }
        for (const auto& [index, number] : pending) {
            const BlockPos p = cell_pos(index);
            Status put =
                number == NO_ROW ? file.drop_cell(p.x, p.y, p.z) : file.put_cell({p.x, p.y, p.z, number});
            if (!put) return fail(put);
        }
        for (const StoredChange& change : journal)
            if (Status put = file.put_change(change); !put) return fail(put);
        if (!journal.empty())
            if (Status trimmed = file.trim_journal(store::max_journal_changes(size)); !trimmed)
                return fail(trimmed);
        // Forgotten first: a name forgotten and made again in one write keeps its new rows.
        for (const auto& [name, actor] : pending_forgets)
            if (Status dropped = file.forget_player(name, actor); !dropped) return fail(dropped);
        for (const StoredActor& actor : pending_actors)
            if (Status put = file.put_actor(actor); !put) return fail(put);
        for (const auto& [actor, done] : pending_activity)
            if (Status put = file.put_activity({actor, done.last_played, done.edited}); !put)
                return fail(put);
        if (age != written_age)
            if (Status put = file.put_age(age); !put) return fail(put);
        for (const auto& [name, state] : pending_players)
            if (Status put = file.put_named_player({name, state}); !put) return fail(put);
        if (player)
            if (Status put = file.put_player(player->stored); !put) return fail(put);
        if (Status committed = file.commit(); !committed) return fail(committed);
        written(player);
        return Ok{};
    }

    // Everything the file should hold, from memory; of the journal, what was not
    // written yet (the rest went with the file).
    StoredWorld snapshot(const OwnPlayer* player) const {
        StoredWorld world;
        world.seed = seed;
        world.size = size;
        for (const auto& [number, type] : types) world.types.push_back({number, type.name});
        world.cells.reserve(rows.size());
        for (const auto& [index, number] : rows) {
            const BlockPos p = cell_pos(index);
            world.cells.push_back({p.x, p.y, p.z, number});
        }
        world.player = player ? std::optional(player->stored) : stored_player;
        for (const auto& [name, state] : named_players) world.players.push_back({name, state});
        world.age = age;
        for (const auto& [name, id] : actors) world.actors.push_back({id, name});
        for (const auto& [actor, done] : activity)
            world.activity.push_back({actor, done.last_played, done.edited});
        const size_t kept = std::min<size_t>(journal.size(), store::max_journal_changes(size));
        world.journal.assign(journal.end() - static_cast<ptrdiff_t>(kept), journal.end());
        return world;
    }

    // The file is gone from its path (or was never reopened after that): write
    // it anew from memory, which holds everything it held and more.
    Status rewrite_file(const OwnPlayer* player) {
        if (file.is_open()) file.close();
        std::error_code error;
        if (std::filesystem::exists(path, error)) return make_error("another file has taken its place");
        // The old log belongs to the old file and must not be replayed into the new one.
        store::remove_side_files(path);
        if (Status made = store::write_world_file(path, snapshot(player)); !made) return made;
        Result<store::GameLock> lock = store::GameLock::take(path);
        if (!lock) return lock.error();
        Result<LiveFile> reopened = LiveFile::open(path, std::move(lock.value()), {});
        if (!reopened) return reopened.error();
        file = std::move(reopened.value());
        written(player);
        return Ok{};
    }

    // One attempt at writing what is pending; reports the first failure of a run
    // of them and the recovery after it.
    // `player` is the game's own, when it is due; the server has none.
    Status write(const OwnPlayer* player, Clock::time_point now) {
        Status result = Ok{};
        if (file.is_open() && !file.still_at_path()) {
            // Writes would go to a file nobody can open again: write it anew instead.
            file.close();
            result = rewrite_file(player);
            if (result) {
                *messages << "vellmora: the world file " << path_to_utf8(path)
                          << " was removed or replaced while the game had it open; written anew\n";
            } else {
                result = make_error("removed while the game had it open, and writing it anew failed: " +
                                    result.error().message);
            }
        } else if (!file.is_open()) {
            result = rewrite_file(player);  // a rewrite that failed before
        } else {
            result = write_pending(player);
        }
        if (result) {
            if (!problem.empty())
                *messages << "vellmora: the world file " << path_to_utf8(path) << " is saved again\n";
            problem.clear();
            if (const std::string failure = file.take_checkpoint_failure(); !failure.empty()) {
                // Commits still work; the log grows until a checkpoint does.
                *messages << "vellmora: the world file " << path_to_utf8(path)
                          << ": its log could not be folded into it: " << failure << "\n";
            }
            return result;
        }
        if (problem.empty()) {
            *messages << "vellmora: cannot save the world file " << path_to_utf8(path) << ": "
                      << result.error().message << "; the game goes on and keeps trying\n";
        }
        problem = result.error().message;
        next_retry = now + WRITE_RETRY_PERIOD;
        return result;
    }
};

// --- WorldStore -------------------------------------------------------------------------------

WorldStore::WorldStore(std::unique_ptr<State> state) : state_(std::move(state)) {}
WorldStore::WorldStore(WorldStore&&) noexcept = default;
WorldStore& WorldStore::operator=(WorldStore&&) noexcept = default;
WorldStore::~WorldStore() = default;

Result<WorldStore> WorldStore::open(const std::filesystem::path& path, WorldSize size,
                                    std::optional<uint64_t> seed, std::ostream& messages,
                                    Clock::time_point now) {
    auto failed = [&](const Error& error) {
        return Error{path_to_utf8(path) + ": " + error.message, error.exit_status};
    };
    auto state = std::make_unique<State>();
    state->path = path;
    state->messages = &messages;
    state->size = size;
    state->width_blocks = size.width * CHUNK_SIZE;
    state->height_blocks = size.height * CHUNK_SIZE;

    std::error_code error;
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, error));
    if (!exists) {
        StoredWorld fresh;
        fresh.seed = seed ? *seed : seed_from_os();
        fresh.size = size;
        if (Status written = store::write_world_file(path, fresh); !written) return failed(written.error());
        state->created = true;
    }

    // Another game's world is refused before it is read at all.
    Result<store::GameLock> lock = store::GameLock::take(path);
    if (!lock) return failed(lock.error());
    // Reading a world makes SQLite's side files if they are missing; a refused
    // world gets them taken away again.
    const store::SideFiles before = store::side_files_of(path);
    auto refused = [&](const Error& error) {
        store::remove_side_files_made_since(path, before);
        return failed(error);
    };
    Result<StoredWorld> read = store::read_world_file(path, size);
    if (!read) return refused(read.error());
    if (seed && *seed != read->seed) {
        return refused(Error{"its seed is " + std::to_string(read->seed) + ", not " + std::to_string(*seed) +
                                 " (leave out --seed to play it)",
                             2});
    }
    if (!read->player_problem.empty()) {
        messages << "vellmora: the world file " << path_to_utf8(path) << ": the stored player "
                 << read->player_problem << "; the player starts at the spawn point\n";
    }
    Result<LiveFile> file = LiveFile::open(path, std::move(lock.value()), before);
    if (!file) return refused(file.error());

    state->file = std::move(file.value());
    state->seed = read->seed;
    state->stored_player = read->player;
    for (store::StoredNamedPlayer& player : read->players)
        state->named_players.emplace(std::move(player.name), player.state);
    for (const StoredActor& actor : read->actors) {
        state->actors.emplace(actor.name, actor.id);
        state->actor_names.emplace(actor.id, actor.name);
        state->next_actor = std::max<ActorId>(state->next_actor, actor.id + 1);
    }
    for (const StoredActivity& done : read->activity)
        if (state->actor_names.contains(done.actor))
            state->activity.insert_or_assign(done.actor, State::Activity{done.last_played, done.edited});
    state->age = state->written_age = read->age;
    state->loaded = std::move(read.value());
    state->next_player_write = now + PLAYER_SAVE_PERIOD;
    return WorldStore(std::move(state));
}

const std::filesystem::path& WorldStore::path() const {
    return state_->path;
}

uint64_t WorldStore::seed() const {
    return state_->seed;
}

bool WorldStore::created() const {
    return state_->created;
}

const std::string& WorldStore::write_problem() const {
    return state_->problem;
}

size_t WorldStore::stored_changes() const {
    return state_->rows.size() + (state_->loaded ? state_->loaded->cells.size() : 0);
}

RestoreReport WorldStore::restore(VoxelWorld& world, const Atlas& atlas) {
    State& s = *state_;
    s.generated.resize(static_cast<size_t>(s.width_blocks) * static_cast<size_t>(s.height_blocks) *
                       static_cast<size_t>(s.size.depth * CHUNK_SIZE));
    // Chunk by chunk: the copy follows the world's memory, not the cell order.
    for (int32_t cx = 0; cx < s.size.width; ++cx)
        for (int32_t cy = 0; cy < s.size.height; ++cy)
            for (int32_t cz = 0; cz < s.size.depth; ++cz) {
                const Chunk& chunk = *world.chunk({cx, cy, cz});
                for (int32_t lz = 0; lz < CHUNK_SIZE; ++lz)
                    for (int32_t ly = 0; ly < CHUNK_SIZE; ++ly) {
                        const BlockId* row = &chunk.blocks[chunk_index(0, ly, lz)];
                        std::copy(row, row + CHUNK_SIZE,
                                  &s.generated[s.cell_index(cx * CHUNK_SIZE, cy * CHUNK_SIZE + ly,
                                                            cz * CHUNK_SIZE + lz)]);
                    }
            }

    RestoreReport report;
    if (!s.loaded) return report;
    s.type_of_block.assign(atlas.block_count(), State::NO_ROW);
    for (const StoredType& type : s.loaded->types) s.add_type(type.id, type.name, atlas, true);

    std::map<std::string, size_t> missing;  // sorted, so the line reads the same every time
    s.rows.reserve(s.loaded->cells.size());
    report.cells.reserve(s.loaded->cells.size());
    for (const StoredCell& cell : s.loaded->cells) {
        const State::Type& type = s.types.at(cell.type);
        world.set_block(cell.x, cell.y, cell.z, type.shows);
        s.rows.emplace(s.cell_index(cell.x, cell.y, cell.z), cell.type);
        report.cells.push_back({cell.x, cell.y, cell.z});
        if (type.missing) ++missing[full_name(type.name)];
    }
    report.stored_changes = s.loaded->cells.size();
    s.written_player = stored_player(atlas);
    report.missing_types.assign(missing.begin(), missing.end());
    s.loaded.reset();
    return report;
}

namespace {

// The stored choice, if the player may still hold it. A world saved while the
// wheel reached an unbreakable block may hold one: it is not handed back.
BlockId held_block(const Atlas& atlas, const ResourceId& name) {
    const BlockDef* selected = atlas.find_block(name);
    if (selected == nullptr || !placeable_block(atlas, static_cast<BlockId>(selected->id))) return AIR;
    return static_cast<BlockId>(selected->id);
}

}  // namespace

std::optional<PlayerState> WorldStore::stored_player(const Atlas& atlas) const {
    const std::optional<StoredPlayer>& p = state_->stored_player;
    if (!p) return std::nullopt;
    return PlayerState{{p->x, p->y, p->z}, p->yaw, p->pitch, held_block(atlas, p->selected),
                       p->flying,          p->fast};
}

void WorldStore::record(std::span<const CellChange> changes, const Atlas& atlas) {
    State& s = *state_;
    for (const CellChange& change : changes) {
        if (change.before == change.after) continue;
        const BlockPos& p = change.cell;
        // The terrain is known once restore() has run; nothing outside it can be stored.
        if (!s.inside(p) || s.generated.empty()) {
            if (!s.reported_outside)
                *s.messages << "vellmora: the world file " << path_to_utf8(s.path)
                            << ": a change outside the world or before its restore was not recorded (" << p.x
                            << ", " << p.y << ", " << p.z << ")\n";
            s.reported_outside = true;
            continue;
        }
        s.journal.push_back({change.tick, change.actor, change.cause, p.x, p.y, p.z,
                             s.type_for(change.before, atlas), s.type_for(change.after, atlas)});
        if (change.actor >= FIRST_PLAYER_ACTOR && s.actor_names.contains(change.actor)) {
            State::Activity& done = s.activity[change.actor];
            if (!done.edited) {
                done.edited = true;
                s.pending_activity.insert_or_assign(change.actor, done);
            }
        }
        s.set_row(s.cell_index(p.x, p.y, p.z), change.after, atlas);
    }
    // While writes fail, the journal's rows wait in memory; the file would keep
    // only the newest of them, and so does memory (a quarter more between trims).
    const auto most = static_cast<size_t>(store::max_journal_changes(s.size));
    if (s.journal.size() > most + most / 4)
        s.journal.erase(s.journal.begin(), s.journal.end() - static_cast<ptrdiff_t>(most));
}

BlockId WorldStore::stored_block(BlockPos cell) const {
    const State& s = *state_;
    if (!s.inside(cell) || s.generated.empty()) return AIR;
    const uint32_t index = s.cell_index(cell.x, cell.y, cell.z);
    if (const auto row = s.rows.find(index); row != s.rows.end()) return s.types.at(row->second).shows;
    return s.generated[index];
}

void WorldStore::discard_changes() {
    State& s = *state_;
    for (const auto& [index, row] : s.written_rows) {
        if (row) {
            s.rows[index] = *row;
        } else {
            s.rows.erase(index);
        }
    }
    s.written_rows.clear();
    s.pending.clear();
    s.journal.clear();
}

Tick WorldStore::age() const {
    return state_->age;
}

void WorldStore::set_age(Tick age) {
    state_->age = age;
}

ActorId WorldStore::actor_of(std::string_view name) {
    State& s = *state_;
    if (const auto known = s.actors.find(name); known != s.actors.end()) return known->second;
    const ActorId id = s.next_actor++;
    s.actors.emplace(std::string(name), id);
    s.actor_names.emplace(id, std::string(name));
    s.pending_actors.push_back({id, std::string(name)});
    return id;
}

std::optional<std::string> WorldStore::actor_name(ActorId id) const {
    const auto known = state_->actor_names.find(id);
    if (known == state_->actor_names.end()) return std::nullopt;
    return known->second;
}

void WorldStore::save_frame(const Atlas& atlas, const PlayerState& player, Clock::time_point now) {
    State& s = *state_;
    const bool player_due = now >= s.next_player_write && s.written_player != player;
    if (!s.staged() && !player_due && s.problem.empty()) return;
    // While failing, the file is left alone between retries; edits wait in memory.
    if (!s.problem.empty() && now < s.next_retry) return;
    if (player_due) s.next_player_write = now + PLAYER_SAVE_PERIOD;
    const State::OwnPlayer own{player, s.stored(player, atlas)};
    (void)s.write(player_due || !s.problem.empty() ? &own : nullptr, now);
}

bool WorldStore::save_edits(Clock::time_point now) {
    State& s = *state_;
    if (!s.staged() && s.problem.empty()) return true;
    if (!s.problem.empty() && now < s.next_retry) return false;
    return s.write(nullptr, now).ok();
}

std::optional<PlayerState> WorldStore::named_player(std::string_view name, const Atlas& atlas) const {
    const auto it = state_->named_players.find(name);
    if (it == state_->named_players.end()) return std::nullopt;
    const StoredPlayer& p = it->second;
    return PlayerState{{p.x, p.y, p.z}, p.yaw, p.pitch, held_block(atlas, p.selected), p.flying, p.fast};
}

void WorldStore::stage_named_player(const std::string& name, const PlayerState& player, const Atlas& atlas) {
    const StoredPlayer stored = state_->stored(player, atlas);
    // The row keeps the name as first spelled: another case is the same row.
    const auto kept = state_->named_players.insert_or_assign(name, stored).first;
    state_->pending_players.insert_or_assign(kept->first, stored);
}

size_t WorldStore::named_player_count() const {
    return state_->named_players.size();
}

void WorldStore::played(std::string_view name) {
    State& s = *state_;
    const ActorId actor = actor_of(name);
    State::Activity& done = s.activity[actor];
    done.last_played = s.age;
    s.pending_activity.insert_or_assign(actor, done);
}

size_t WorldStore::remembered_players() const {
    return static_cast<size_t>(std::count_if(state_->actors.begin(), state_->actors.end(),
                                             [](const auto& entry) { return !entry.first.empty(); }));
}

bool WorldStore::remembers(std::string_view name) const {
    return state_->actors.contains(name);
}

size_t WorldStore::forget_players(Tick absent, size_t most,
                                  const std::function<bool(std::string_view)>& in_game) {
    State& s = *state_;
    // Who may be forgotten, the longest absent first. The newest id stays, so
    // the next one made after it is still new.
    const ActorId newest = s.next_actor - 1;
    std::vector<std::pair<Tick, ActorId>> candidates;
    for (const auto& [actor, done] : s.activity) {
        const auto name = s.actor_names.find(actor);
        if (done.edited || actor == newest || name == s.actor_names.end() || name->second.empty() ||
            in_game(name->second))
            continue;
        candidates.push_back({done.last_played, actor});
    }
    std::sort(candidates.begin(), candidates.end());
    size_t remembered = remembered_players(), forgotten = 0;
    for (const auto& [last_played, actor] : candidates) {
        const bool long_gone = s.age >= last_played && s.age - last_played >= absent;
        if (!long_gone && remembered <= most) break;
        const std::string name = s.actor_names.at(actor);
        const auto kept = s.actors.find(name);
        s.pending_forgets.push_back({kept->first, actor});
        // Its row in the players table has the name as first spelled.
        if (const auto player = s.named_players.find(name); player != s.named_players.end()) {
            s.pending_forgets.back().first = player->first;
            s.named_players.erase(player);
        }
        s.pending_players.erase(name);
        s.actors.erase(kept);
        s.actor_names.erase(actor);
        s.activity.erase(actor);
        s.pending_activity.erase(actor);
        // A copy: a lambda may not capture a structured binding (clang says so).
        const ActorId id = actor;
        std::erase_if(s.pending_actors, [id](const StoredActor& a) { return a.id == id; });
        --remembered;
        ++forgotten;
    }
    return forgotten;
}

Status WorldStore::close(const Atlas& atlas, const PlayerState& player) {
    return close_with(&atlas, &player);
}

Status WorldStore::close() {
    return close_with(nullptr, nullptr);
}

Status WorldStore::close_with(const Atlas* atlas, const PlayerState* player) {
    State& s = *state_;
    std::optional<State::OwnPlayer> own;
    if (player) own = State::OwnPlayer{*player, s.stored(*player, *atlas)};
    Status written = Ok{};
    if (s.staged() || s.age != s.written_age || (player && s.written_player != *player) || !s.problem.empty())
        written = s.write(own ? &*own : nullptr, Clock::now());
    s.file.close();
    if (!written) return make_error(path_to_utf8(s.path) + ": " + written.error().message);
    return Ok{};
}

}  // namespace vellmora
