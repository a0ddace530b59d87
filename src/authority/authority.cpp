/*
 * Decides whether edits may happen, carries out those that may, and passes the resulting cell
 * changes to the listeners. A command enters through submit, which gathers what is known of the
 * actor and the players' bodies, has judge rule on them, stores the allowance that comes back, and
 * changes the world through write. judge itself modifies nothing, so its caller must keep the
 * returned allowance for the rate to hold. A player must enter before submitting; apply skips the
 * judge but shares write, so listeners hear of both.
 */
#include "authority/authority.h"

#include <algorithm>

#include "player/player.h"
#include "targeting/targeting.h"

namespace vellmora {

std::string_view refusal_text(Refusal refusal) {
    switch (refusal) {
        case Refusal::OutsideWorld: return "outside the world";
        case Refusal::OutOfReach: return "out of reach";
        case Refusal::UnknownBlock: return "not a block that can be placed";
        case Refusal::Unbreakable: return "cannot be broken";
        case Refusal::Occupied: return "the cell is not free";
        case Refusal::InPlayer: return "a player stands there";
        case Refusal::TooFast: return "too many edits at once";
        case Refusal::UnknownActor: return "not in the world";
    }
    // Reached only by a value outside the enum, such as a number cast to Refusal.
    return "refused";
}

Rules Rules::server() {
    return {.reach = REACH + EDIT_REACH_MARGIN, .placeable_only = true, .edits_per_second = EDITS_PER_SECOND};
}

// With a rate of 0 this holds no edits, which does no harm: judge then skips the allowance
// altogether.
Allowance full_allowance(const Rules& rules, Tick now) {
    return {static_cast<double>(rules.edits_per_second), now};
}

// The first failing check decides the refusal: rate, world bounds, reach, then the rules of the
// command's kind.
Judgement judge(const VoxelWorld& world, const Atlas& atlas, const Rules& rules, const ActorView& actor,
                std::span<const glm::vec3> bodies, CommandKind kind, BlockPos cell, BlockId block, Tick now) {
    Judgement j{std::nullopt, actor.allowance};
    // The allowance is spent before anything else is looked at, so a stream of
    // refused edits is held to the rate as well.
    if (rules.edits_per_second > 0 && actor.cause == Cause::Player && kind != CommandKind::Pick) {
        const double burst = rules.edits_per_second;
        // At 20 edits and 20 ticks a second each tick gives back one edit: 3 left at tick 100
        // become 8 at tick 105, and 7 once this command is paid for. A long pause refills to 20 at
        // most.
        const double per_tick = static_cast<double>(rules.edits_per_second) / TICKS_PER_SECOND;
        // Tick is unsigned, so an earlier now would wrap to a huge refill; it counts as no time
        // passed. Keeping the later stamp below stops the same ticks from being credited twice.
        const Tick since = now > j.allowance.at ? now - j.allowance.at : 0;
        j.allowance.edits = std::min(burst, j.allowance.edits + static_cast<double>(since) * per_tick);
        j.allowance.at = std::max(now, j.allowance.at);
        // Nothing is deducted here, but the refill and its new stamp are still returned, so
        // fractions of an edit add up across refused commands.
        if (j.allowance.edits < 1.0) {
            j.refusal = Refusal::TooFast;
            return j;
        }
        j.allowance.edits -= 1.0;
    }
    const auto refuse = [&j](Refusal why) {
        j.refusal = why;
        return j;
    };
    // Must come before get_block below, which is asked only about cells in a chunk the world has.
    if (!world.has_chunk(chunk_of(cell.x, cell.y, cell.z))) return refuse(Refusal::OutsideWorld);
    // The position is at the feet, so the eye height is added before measuring. An actor without a
    // position skips this check.
    if (rules.reach > 0.0f && actor.position &&
        !cell_within_reach(*actor.position + glm::vec3(0.0f, EYE_HEIGHT, 0.0f), cell, rules.reach))
        return refuse(Refusal::OutOfReach);

    const BlockId there = world.get_block(cell.x, cell.y, cell.z);
    switch (kind) {
        case CommandKind::Break:
        case CommandKind::Pick: {
            // An id the content does not hold counts as unbreakable: nothing may take it.
            const BlockDef* def = atlas.block(there);
            if (def == nullptr || def->unbreakable) return refuse(Refusal::Unbreakable);
            return j;
        }
        case CommandKind::Place: {
            // Without placeable_only, an id merely has to be in the atlas.
            const bool known = rules.placeable_only ? placeable_block(atlas, block) : atlas.block(block) != nullptr;
            if (!known) return refuse(Refusal::UnknownBlock);
            if (there != AIR) return refuse(Refusal::Occupied);
            for (const glm::vec3& body : bodies)
                if (box_overlaps_cell({body, PLAYER_BOX_MIN, PLAYER_BOX_MAX}, cell.x, cell.y, cell.z))
                    return refuse(Refusal::InPlayer);
            return j;
        }
    }
    return j;
}

// --- WorldAuthority -----------------------------------------------------------------------------

WorldAuthority::WorldAuthority(VoxelWorld world, const Atlas& atlas, Rules rules, Tick age)
    : world_(std::move(world)), atlas_(&atlas), rules_(rules), now_(age) {}

// Entering again replaces the whole entry, position and allowance alike.
void WorldAuthority::enter(ActorId actor, glm::vec3 position) {
    players_[actor] = {position, full_allowance(rules_, now_)};
}

void WorldAuthority::leave(ActorId actor) {
    players_.erase(actor);
}

void WorldAuthority::move(ActorId actor, glm::vec3 position) {
    // An actor who is not present is ignored, so a pose arriving after leave does not bring the
    // player back.
    if (const auto it = players_.find(actor); it != players_.end()) it->second.position = position;
}

std::vector<glm::vec3> WorldAuthority::bodies() const {
    std::vector<glm::vec3> out;
    out.reserve(players_.size());
    for (const auto& [id, p] : players_) out.push_back(p.position);
    return out;
}

ActorView WorldAuthority::view_of(ActorId actor) const {
    if (actor == SYSTEM_ACTOR) return {Cause::System, std::nullopt, {}};
    if (actor == CONSOLE_ACTOR) return {Cause::Console, std::nullopt, {}};
    // at throws for an absent player; submit rules that out before calling.
    const Player& p = players_.at(actor);
    return {Cause::Player, p.position, p.allowance};
}

WorldAuthority::Outcome WorldAuthority::submit(ActorId actor, CommandKind kind, BlockPos cell, BlockId block) {
    Outcome out;
    // The system and the console have ids below FIRST_PLAYER_ACTOR and no entry in players_, so
    // only players are looked up.
    if (actor >= FIRST_PLAYER_ACTOR && !players_.contains(actor)) {
        out.refusal = Refusal::UnknownActor;
        return out;
    }
    const ActorView view = view_of(actor);
    const std::vector<glm::vec3> all = bodies();
    const Judgement j = judge(world_, *atlas_, rules_, view, all, kind, cell, block, now_);
    // Stored before the refusal is examined, because refused commands use up allowance too.
    if (view.cause == Cause::Player) players_.at(actor).allowance = j.allowance;
    if (j.refusal) {
        out.refusal = j.refusal;
        return out;
    }
    switch (kind) {
        case CommandKind::Pick: out.picked = world_.get_block(cell.x, cell.y, cell.z); break;
        case CommandKind::Break: out.change = write(actor, view.cause, cell, AIR); break;
        case CommandKind::Place: out.change = write(actor, view.cause, cell, block); break;
    }
    return out;
}

// The chunk check is the only condition, and a cell outside is dropped silently. The actor need
// not be present, as it is only recorded in the change.
void WorldAuthority::apply(ActorId actor, Cause cause, BlockPos cell, BlockId block) {
    if (!world_.has_chunk(chunk_of(cell.x, cell.y, cell.z))) return;
    write(actor, cause, cell, block);
}

CellChange WorldAuthority::write(ActorId actor, Cause cause, BlockPos cell, BlockId block) {
    // The old block must be read before store_block replaces it. Both callers have already checked
    // that the chunk exists.
    const CellChange change{now_, actor, cause, cell, world_.get_block(cell.x, cell.y, cell.z), block};
    world_.store_block(cell.x, cell.y, cell.z, block);
    // A listener may unsubscribe itself while being told.
    const std::vector<WorldListener*> listeners = listeners_;
    // Looping over the copy also means that a listener removed during the round is still called in
    // it, and one added is not.
    for (WorldListener* l : listeners) l->cell_changed(change);
    return change;
}

void WorldAuthority::subscribe(WorldListener& listener) {
    // Listeners are told apart by address, so subscribing twice still brings one call per change.
    if (std::find(listeners_.begin(), listeners_.end(), &listener) == listeners_.end())
        listeners_.push_back(&listener);
}

void WorldAuthority::unsubscribe(WorldListener& listener) {
    std::erase(listeners_, &listener);
}

void SoundOnChange::cell_changed(const CellChange& change) {
    if (change.cause == Cause::System) return;
    const BlockPos& c = change.cell;
    // Cell coordinates name the minimum corner, so half a block is added on each axis: cell (3,
    // 64, -2) sounds at (3.5, 64.5, -1.5).
    sound_->play_block_sound({static_cast<float>(c.x) + 0.5f, static_cast<float>(c.y) + 0.5f,
                              static_cast<float>(c.z) + 0.5f});
}

// --- LocalPort ----------------------------------------------------------------------------------

std::optional<BlockId> LocalPort::request(const EditIntent& intent) {
    // The move comes first so that reach is judged from the pose the intent was made from, not an
    // older one.
    authority_->move(actor_, intent.position);
    const WorldAuthority::Outcome out = authority_->submit(actor_, intent.kind, intent.cell, intent.block);
    // Break and Place return nullopt whether they stood or were refused; only a Pick that stood
    // returns a block.
    if (intent.kind == CommandKind::Pick && !out.refusal) return out.picked;
    return std::nullopt;
}

}  // namespace vellmora
