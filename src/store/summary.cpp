#include "store/store.h"
#include "store/game_lock.h"
#include "store/world_file.h"

namespace vellmora {

Result<WorldSummary> read_world_summary(const std::filesystem::path& path, WorldSize size) {
    const store::SideFiles before = store::side_files_of(path);
    Result<store::StoredWorld> world = store::read_world_file(path, size);
    // Another game's side files are its own; any this read made are taken away.
    if (world || world.error().message != store::IN_USE) store::remove_side_files_made_since(path, before);
    if (!world) return world.error();
    // The game lock is the one mark of a world being played; taken for a moment
    // here, it is let go at once.
    Result<store::GameLock> lock = store::GameLock::take(path);
    const bool in_use = !lock && world_in_use(lock.error());
    return WorldSummary{.seed = world->seed, .stored_changes = world->cells.size(), .in_use = in_use};
}

bool world_in_use(const Error& error) {
    return error.message == store::IN_USE;
}

Error world_in_use_error() {
    return make_error(store::IN_USE);
}

}  // namespace vellmora
