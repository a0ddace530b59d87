#include "store/store.h"
#include "store/world_file.h"

namespace vellmora {

Result<WorldSummary> read_world_summary(const std::filesystem::path& path) {
    const store::SideFiles before = store::side_files_of(path);
    Result<store::StoredWorld> world = store::read_world_file(path);
    // Another game's side files are its own; any this read made are taken away.
    if (world || world.error().message != store::IN_USE) store::remove_side_files_made_since(path, before);
    if (!world) return world.error();
    return WorldSummary{.seed = world->seed, .stored_changes = world->cells.size()};
}

bool world_in_use(const Error& error) {
    return error.message == store::IN_USE;
}

}  // namespace vellmora
