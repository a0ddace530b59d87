// The world authority: the one place where a world changes, the same in a world
// of one's own and on a server. It owns the authoritative world, its clock and
// the actors that act on it; it takes commands, judges each with `judge`,
// applies what stands and tells its listeners one CellChange per changed cell.
//
// Headless and clock-free: no window, GPU, sound or socket, and time is handed
// in as ticks, so every rule runs in-process in tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "atlas/atlas.h"
#include "authority/events.h"
#include "authority/port.h"
#include "targeting/targeting.h"
#include "voxel/voxel.h"

namespace vellmora {

// Why a command was refused. Travels to players as a number: never renumber.
enum class Refusal : uint8_t {
    OutsideWorld = 0,
    OutOfReach = 1,
    UnknownBlock = 2,  // not a block this world lets its actors place
    Unbreakable = 3,
    Occupied = 4,  // a place into a cell that is not air
    InPlayer = 5,  // a place into a player's box
    TooFast = 6,   // over the actor's allowance of edits
    UnknownActor = 7,
};
std::string_view refusal_text(Refusal refusal);

// Beyond the game's reach: a server judges from the last pose it has, which
// trails the player by up to a pose period.
inline constexpr float EDIT_REACH_MARGIN = 1.5f;
// A server's players may make this many edits a second, and as many in a burst.
inline constexpr uint32_t EDITS_PER_SECOND = 20;

// Which rules a world applies beyond the ones every world has (inside the
// world, a known block type, break only what may be broken, place only into
// air and never into a player's box).
struct Rules {
    // A player's edit must lie within this distance of their eye; 0: anywhere.
    float reach = 0.0f;
    // Only types a player may hold: not air, barrier or unbreakable.
    bool placeable_only = false;
    // A player's edits a second, and as many in a burst; 0: no limit.
    uint32_t edits_per_second = 0;

    // A world of one's own: exactly the game's edit rules, any held type, no rate.
    static Rules single_player() { return {}; }
    // A server's: reach with its margin, placeable types, the rate.
    static Rules server();
};

// An actor's remaining edits, refilled as ticks pass.
struct Allowance {
    double edits = 0;
    Tick at = 0;
};
Allowance full_allowance(const Rules& rules, Tick now);

// What the judge knows of the actor asking.
struct ActorView {
    Cause cause = Cause::Player;
    // The centre of the bottom of the actor's box, as last reported; none for an
    // actor without a body (the console, the system), which reach does not bind.
    std::optional<glm::vec3> position;
    Allowance allowance;
};

struct Judgement {
    std::optional<Refusal> refusal;  // none: the command stands
    Allowance allowance;             // the actor's allowance after this command
};

// The one judge. Every world's authority calls it, and a server's players call
// it to predict the server's answer. `bodies` are the positions of every
// player's box in the world, the asker's own included.
Judgement judge(const VoxelWorld& world, const Atlas& atlas, const Rules& rules, const ActorView& actor,
                std::span<const glm::vec3> bodies, CommandKind kind, BlockPos cell, BlockId block, Tick now);

// What the authority tells its listeners. Called in the order changes are
// applied, within the call that applied them.
class WorldListener {
public:
    virtual ~WorldListener() = default;
    virtual void cell_changed(const CellChange& change) = 0;
};

class WorldAuthority {
public:
    // `world` is the generated terrain with any stored changes on it; `age` is
    // the world's age in ticks as it was kept. `atlas` must outlive the authority.
    WorldAuthority(VoxelWorld world, const Atlas& atlas, Rules rules, Tick age = 0);

    const VoxelWorld& world() const { return world_; }
    // For what is derived from the blocks: light and the meshing bookkeeping.
    // Blocks change only through submit().
    VoxelWorld& derived() { return world_; }
    const Atlas& atlas() const { return *atlas_; }
    const Rules& rules() const { return rules_; }

    // --- The clock ---
    Tick now() const { return now_; }
    void advance(Tick ticks) { now_ += ticks; }

    // --- Actors ---
    // A player enters the world with a body at `position`; the console and the
    // system are always known and have none.
    void enter(ActorId actor, glm::vec3 position);
    void leave(ActorId actor);
    // The actor's last pose, which reach is judged from.
    void move(ActorId actor, glm::vec3 position);
    bool present(ActorId actor) const { return players_.contains(actor); }
    // The positions of every player's box.
    std::vector<glm::vec3> bodies() const;

    // --- Commands ---
    struct Outcome {
        std::optional<Refusal> refusal;
        std::optional<CellChange> change;  // Break and Place, when the cell changed
        BlockId picked = AIR;              // Pick, when it stood
    };
    Outcome submit(ActorId actor, CommandKind kind, BlockPos cell, BlockId block = AIR);
    // A change that is no actor's edit (a restore, a console's fix): applied
    // unjudged, told like any other.
    void apply(ActorId actor, Cause cause, BlockPos cell, BlockId block);

    // Listeners outlive their subscription.
    void subscribe(WorldListener& listener);
    void unsubscribe(WorldListener& listener);

private:
    struct Player {
        glm::vec3 position;
        Allowance allowance;
    };
    ActorView view_of(ActorId actor) const;
    CellChange write(ActorId actor, Cause cause, BlockPos cell, BlockId block);

    VoxelWorld world_;
    const Atlas* atlas_;
    Rules rules_;
    Tick now_;
    std::map<ActorId, Player> players_;
    std::vector<WorldListener*> listeners_;
};

// Plays the block sound at the centre of every changed cell, but for the
// system's own (a restore, a correction the player did not make).
class SoundOnChange final : public WorldListener {
public:
    explicit SoundOnChange(SoundSink& sound) : sound_(&sound) {}
    void cell_changed(const CellChange& change) override;

private:
    SoundSink* sound_;
};

// Marks every changed cell for re-lighting and re-meshing in `world` (the
// authority's own, or a copy drawn from it).
class MeshOnChange final : public WorldListener {
public:
    explicit MeshOnChange(VoxelWorld& world) : world_(&world) {}
    void cell_changed(const CellChange& change) override {
        world_->note_changed(change.cell.x, change.cell.y, change.cell.z);
    }

private:
    VoxelWorld* world_;
};

// A world of one's own: the player's intents go to the authority in the same
// call, as `actor`, and are applied before it returns.
class LocalPort final : public EditPort {
public:
    LocalPort(WorldAuthority& authority, ActorId actor) : authority_(&authority), actor_(actor) {}
    std::optional<BlockId> request(const EditIntent& intent) override;

private:
    WorldAuthority* authority_;
    ActorId actor_;
};

}  // namespace vellmora
