#include <unordered_map>

#include "store/store.h"
#include "store/world_file.h"

namespace vellmora {

Result<JournalRead> read_journal(const std::filesystem::path& path, WorldSize size, const Atlas& atlas) {
    const store::SideFiles before = store::side_files_of(path);
    Result<store::StoredJournal> stored = store::read_journal_file(path, size);
    // Another game's side files are its own; any this read made are taken away.
    if (stored || stored.error().message != store::IN_USE) store::remove_side_files_made_since(path, before);
    if (!stored) return stored.error();

    // The file's numbers to this content's ids, by name; a name it lacks is air.
    std::unordered_map<int64_t, std::optional<BlockId>> blocks;
    for (const store::StoredType& type : stored->types) {
        const BlockDef* def = atlas.find_block(type.name);
        blocks.emplace(type.id, def ? std::optional(static_cast<BlockId>(def->id)) : std::nullopt);
    }
    JournalRead read;
    auto block = [&](int64_t number) {
        const std::optional<BlockId> id = blocks.at(number);
        if (!id) ++read.missing_blocks;
        return id.value_or(AIR);
    };
    read.changes.reserve(stored->changes.size());
    for (const store::StoredChange& c : stored->changes)
        read.changes.push_back({c.tick, c.actor, c.cause, {c.x, c.y, c.z}, block(c.before), block(c.after)});
    return read;
}

}  // namespace vellmora
