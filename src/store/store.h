// The world file: one SQLite file that keeps a world as its seed plus what the
// player changed, and the player's place. The terrain is a pure function of the
// seed, so only the edits are stored: every cell whose block differs from the
// generated one, by block name (numbers follow the content folder and may differ
// between runs). Beside them, a journal of every change as it was made (when, by
// whom, why, from which block to which), the world's age and the ids of its
// actors. The store takes the changes as the world authority's events; it never
// reads the world for them.
//
// Safety: the file is checked read-only before anything is written (a file that
// is not a world, is damaged or comes from a newer game is refused untouched);
// the game holds an exclusive lock for as long as it runs, so a second game is
// refused; every frame with edits is one transaction in a write-ahead log, so a
// killed process loses at most the frame it was in.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "atlas/atlas.h"
#include "authority/events.h"
#include "common/result.h"
#include "voxel/voxel.h"

namespace vellmora {

// The format this game writes and the newest it reads. A file with a higher
// number was written by a newer game and is refused.
// Format 2 added the dedicated server's players, format 3 the journal, the age
// and the actors, format 4 when each of the server's players last played and
// whether they ever changed a block; older files are upgraded when first written.
inline constexpr int64_t WORLD_FORMAT_VERSION = 4;
// SQLite's application id field marks the file as a Vellmora world ("VMWO").
inline constexpr int64_t WORLD_APPLICATION_ID = 0x564D574F;
// How often the player is written while playing (when it moved or changed).
inline constexpr std::chrono::seconds PLAYER_SAVE_PERIOD{5};
// How long a failed write waits before it is tried again.
inline constexpr std::chrono::seconds WRITE_RETRY_PERIOD{1};

// The world's extent in chunks; a file made for another extent is refused.
struct WorldSize {
    int32_t width, height, depth;
    bool operator==(const WorldSize&) const = default;
};

// What the file keeps of the player.
struct PlayerState {
    glm::vec3 position{0.0f};  // centre of the box's bottom face
    float yaw = 0, pitch = 0;  // the camera's, radians
    BlockId selected_block = AIR;
    bool flying = false, fast = false;
    bool operator==(const PlayerState&) const = default;
};

// What restore() did.
struct RestoreReport {
    size_t stored_changes = 0;    // rows in the file, the missing types' included
    std::vector<BlockPos> cells;  // the stored cells put back, one per row
    // Stored block names the content does not define ("namespace:name"), with the
    // number of cells of each; those cells show air.
    std::vector<std::pair<std::string, size_t>> missing_types;
};

// One line naming the missing types, e.g. "3 stored cells use block types missing
// from the content and show air: vellmora:marble (2), mod:lamp (1)"; empty if none.
std::string describe_missing_types(const RestoreReport& report);

// What a list of worlds shows of one file.
struct WorldSummary {
    uint64_t seed = 0;
    size_t stored_changes = 0;
    bool in_use = false;  // a game has it open (it can be read, not opened)
};

// Reads the file the way open() checks it, through a connection that cannot
// write, and leaves it as it was. Errors name the cause without the path.
Result<WorldSummary> read_world_summary(const std::filesystem::path& path, WorldSize size);
// A world file's journal, oldest change first, in the blocks of `atlas`.
struct JournalRead {
    std::vector<CellChange> changes;
    // Blocks (before or after) whose name the content lacks; they read as AIR.
    size_t missing_blocks = 0;
};
// Reads the journal the way open() checks a file (the journal's pages checked
// too), through a connection that cannot write, and leaves the file as it was.
// A file older than format 3 has an empty journal. Errors name the cause
// without the path.
Result<JournalRead> read_journal(const std::filesystem::path& path, WorldSize size, const Atlas& atlas);

// True for the error of a world that another game has open; its message is the cause.
bool world_in_use(const Error& error);
Error world_in_use_error();

class WorldStore {
public:
    using Clock = std::chrono::steady_clock;

    // Opens the world at `path` for this process alone. A missing file is created
    // at once, with `seed` or, if none is given, one from the OS. An existing one
    // is checked without writing to it (not a world, damaged, newer format,
    // another extent, locked by another game, read-only) and read whole; a `seed`
    // given for it must be its own (exit_status 2 otherwise). A refused file is
    // left as it was. The error's message is one line: the file, then the cause.
    // Problems while playing are reported once on `messages`, which must outlive
    // the store.
    static Result<WorldStore> open(const std::filesystem::path& path, WorldSize size,
                                   std::optional<uint64_t> seed, std::ostream& messages,
                                   Clock::time_point now = Clock::now());

    WorldStore(WorldStore&&) noexcept;
    WorldStore& operator=(WorldStore&&) noexcept;
    ~WorldStore();

    const std::filesystem::path& path() const;
    uint64_t seed() const;
    bool created() const;  // open made a new file

    // Call once, on the freshly generated world: remembers the generated blocks,
    // then applies the stored changes with set_block (so the first world update
    // re-lights their columns). Cells of block types the content lacks show air
    // and keep their rows until the player edits them.
    RestoreReport restore(VoxelWorld& world, const Atlas& atlas);

    // --- Changes, as the world authority applied them (after restore) ---
    // Stages the changes for the next transaction: each one's row (none for a
    // cell back to its generated block) and its journal row, in their order. A
    // change whose before is its after changes nothing and is left out; one
    // outside the world (or before restore) is reported once on `messages` and
    // left out. While writes fail, the journal rows wait in memory, as many as
    // the journal keeps (the newest).
    void record(std::span<const CellChange> changes, const Atlas& atlas);
    // Takes back every change recorded since the last successful write (cell
    // rows and journal rows; staged players and actors stay): the store is as
    // if they had never been recorded. For a server that takes back the edits
    // it could not save.
    void discard_changes();
    // The block the file holds for `cell` once what is staged is written: its
    // row's (air for a type the content lacks), else the generated one.
    BlockId stored_block(BlockPos cell) const;
    // The world's age in ticks: 0 for a new world and for older files.
    Tick age() const;
    // Written with the next transaction.
    void set_age(Tick age);
    // Named players' names are one name whatever their letters' case.
    // A named player's id, kept in the file: made on first use (staged and
    // written with the next transaction) from FIRST_PLAYER_ACTOR up and never
    // reused. "" is the game's own player (server names are never empty).
    ActorId actor_of(std::string_view name);
    // The name of a player's id; nullopt for SYSTEM_ACTOR, CONSOLE_ACTOR and ids
    // never made.
    std::optional<std::string> actor_name(ActorId id) const;
    // The stored player, with the selected block resolved by name; nullopt if the
    // file holds none yet. A selected block that is unknown or may not be held
    // (placeable_block) comes back as AIR.
    std::optional<PlayerState> stored_player(const Atlas& atlas) const;

    // Once per frame, after the frame's changes were recorded: what is staged
    // becomes one transaction, which also carries the player when
    // PLAYER_SAVE_PERIOD has passed and it changed. A failed write keeps
    // everything in memory and is retried every WRITE_RETRY_PERIOD; the first
    // failure is reported on `messages`.
    void save_frame(const Atlas& atlas, const PlayerState& player, Clock::time_point now);
    // At exit: what is staged, the age and the player, written now; then the file is closed.
    Status close(const Atlas& atlas, const PlayerState& player);

    // --- The dedicated server: many players by name, no player of its own ---
    // What is staged (changes, new actors, players) as one transaction; false
    // when the write failed (it is kept and retried as for save_frame). An older
    // file becomes format 3 with its first write.
    bool save_edits(Clock::time_point now);
    // A named player as last stored or staged; nullopt if this world never saw
    // them. A selected block that is unknown or may not be held comes back as AIR.
    std::optional<PlayerState> named_player(std::string_view name, const Atlas& atlas) const;
    // Written with the next save_edits (or close).
    void stage_named_player(const std::string& name, const PlayerState& player, const Atlas& atlas);
    size_t named_player_count() const;
    // The named player plays now (at the world's age): written with the next
    // transaction. Their changes are marked by record().
    void played(std::string_view name);
    // Players' names the file keeps (an id each), and whether it keeps this one.
    size_t remembered_players() const;
    bool remembers(std::string_view name) const;
    // Forgets (their id, stored pose and activity; staged for the next
    // transaction) the named players who never changed a block and for whom
    // `in_game` is false: those absent for `absent` ticks or more, then the
    // longest absent while more than `most` names are remembered. A name with no
    // activity recorded (from before the file kept it) and the newest id are
    // never forgotten, so ids are still never reused. How many were forgotten.
    size_t forget_players(Tick absent, size_t most, const std::function<bool(std::string_view)>& in_game);
    // At the server's exit: what is staged and the age; then the file is closed.
    Status close();

    // Empty while writes succeed; otherwise the last write's cause, for the HUD.
    const std::string& write_problem() const;
    // Rows the file holds, edits not yet written included.
    size_t stored_changes() const;

private:
    struct State;
    explicit WorldStore(std::unique_ptr<State> state);
    Status close_with(const Atlas* atlas, const PlayerState* player);
    std::unique_ptr<State> state_;
};

}  // namespace vellmora
