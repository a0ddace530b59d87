#include "store/store.h"
#include "store/world_file.h"

namespace vellmora {

Result<WorldSummary> read_world_summary(const std::filesystem::path& path, WorldSize size) {
    // A world another game plays is left alone, its side files with it; the
    // lock is held for the length of the read only.
    Result<store::GameLock> lock = store::GameLock::take(path);
    if (!lock) return lock.error();
    const store::SideFiles before = store::side_files_of(path);
    Result<store::StoredWorld> world = store::read_world_file(path, size);
    store::remove_side_files_made_since(path, before);
    if (!world) return world.error();
    return WorldSummary{.seed = world->seed, .stored_changes = world->cells.size()};
}

bool world_in_use(const Error& error) {
    return error.message == store::IN_USE;
}

}  // namespace vellmora
