// The block registry: built-in blocks, definition files and the loading sequence.
#include "atlas/atlas.h"
#include "atlas/atlas_local.h"

#include <algorithm>
#include <limits>
#include <ostream>

#include <nlohmann/json.hpp>

#include "resources/resources.h"

namespace vellmora {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view NAMESPACE = "vellmora";
constexpr std::string_view BLOCK_FOLDER = "resources/data/vellmora/block/";
constexpr std::string_view DEFINITION_SUFFIX = ".json";

struct FolderEntry {
    std::string file_name;  // raw bytes of the name, as the file system gives them
    fs::path path;          // the folder path joined with the file name
    bool regular_file;
};

BlockDef built_in(std::string_view name, BlockId id, bool solid) {
    return BlockDef{.name = {std::string(NAMESPACE), std::string(name)},
                    .elements = {},
                    .id = id,
                    .solid = solid,
                    .transparent = true,
                    .connect = true,
                    .unbreakable = true};
}

// Entries directly inside the folder, sorted by file name byte by byte so that
// ids do not depend on the file system's listing order. nullopt when the folder
// cannot be listed.
std::optional<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<FolderEntry> entries;
    // A failing step ends the listing: the iterator cannot go past it.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        // Like the entry's own metadata: a symbolic link is not a regular file.
        const fs::file_status status = it->symlink_status(status_ec);
        if (status_ec) continue;
        entries.push_back({it->path().filename().string(), it->path(), fs::is_regular_file(status)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.file_name < b.file_name; });
    return entries;
}

std::string quoted(const fs::path& path) {
    std::string text = "\"";
    text += path.string();
    text += '"';
    return text;
}

}  // namespace

std::optional<BlockFlags> parse_block_definition(std::string_view text) {
    if (text.starts_with(UTF8_BOM)) return std::nullopt;
    const nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    BlockFlags flags;
    if (!value.is_object()) return flags;
    // A value that is not a boolean counts as absent.
    const auto flag = [&value](const char* key, bool fallback) {
        const auto it = value.find(key);
        return it != value.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    flags.solid = flag("solid", flags.solid);
    flags.transparent = flag("transparent", flags.transparent);
    flags.connect = flag("connect", flags.connect);
    flags.unbreakable = flag("unbreakable", flags.unbreakable);
    return flags;
}

Status Atlas::load(const fs::path& root, std::ostream& out) {
    block_defs.push_back(built_in("air", AIR, false));
    block_defs.push_back(built_in("barrier", BARRIER, true));

    const auto entries = list_folder(root / BLOCK_FOLDER);
    if (!entries) {
        out << "[Atlas] Block data directory missing!\n";
        return Ok{};
    }

    for (const FolderEntry& entry : *entries) {
        if (!is_valid_utf8(entry.file_name))
            return make_error("Block definition file name is not valid UTF-8: " + quoted(entry.path));
        if (!entry.regular_file || !entry.file_name.ends_with(DEFINITION_SUFFIX)) continue;

        const auto text = read_text_file(entry.path);
        if (!text) {
            out << "[Atlas] Failed to read block definition: " << quoted(entry.path) << "\n";
            continue;
        }
        const auto flags = parse_block_definition(text.value());
        if (!flags) {
            out << "[Atlas] Failed to parse block definition: " << quoted(entry.path) << "\n";
            continue;
        }

        const std::string block_name =
            entry.file_name.substr(0, entry.file_name.size() - DEFINITION_SUFFIX.size());
        const ResourceId model_id{std::string(NAMESPACE), "block/" + block_name};
        auto model = load_model(model_id, root, out);
        if (!model) continue;
        const auto resolved = resolve_model(*model, model_id, root, out);
        if (!resolved) return make_error("Block \"" + block_name + "\": " + resolved.error().message);
        if (!resolved.value()) continue;
        auto elements = build_elements(*model, *this, root);
        if (!elements) return make_error("Block \"" + block_name + "\": " + elements.error().message);

        // Chunks store ids in 16 bits; one more block would alias an existing id.
        if (block_defs.size() > std::numeric_limits<BlockId>::max())
            return make_error("Too many block types: ids are 16-bit");
        block_defs.push_back(BlockDef{.name = {std::string(NAMESPACE), block_name},
                                      .elements = std::move(elements).value(),
                                      .id = static_cast<uint32_t>(block_defs.size()),
                                      .solid = flags->solid,
                                      .transparent = flags->transparent,
                                      .connect = flags->connect,
                                      .unbreakable = flags->unbreakable});
    }
    return Ok{};
}

const BlockDef* Atlas::find_block(const ResourceId& name) const {
    for (const BlockDef& def : block_defs)
        if (def.name == name) return &def;
    return nullptr;
}

}  // namespace vellmora
