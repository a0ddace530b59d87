// The block registry: built-in blocks, definition files and the loading sequence.
#include "atlas/atlas.h"
#include "atlas/atlas_local.h"

#include <algorithm>
#include <limits>
#include <ostream>

#include <nlohmann/json.hpp>

#include "common/paths.h"
#include "resources/resources.h"

namespace vellmora {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view NAMESPACE = "vellmora";
constexpr std::string_view BLOCK_FOLDER = "resources/data/vellmora/block/";
constexpr std::string_view DEFINITION_SUFFIX = ".json";

BlockDef built_in(std::string_view name, BlockId id, bool solid) {
    return BlockDef{.name = {std::string(NAMESPACE), std::string(name)},
                    .elements = {},
                    .id = id,
                    .solid = solid,
                    .transparent = true,
                    .connect = true,
                    .unbreakable = true};
}

// A title is shown on one line wherever a name fits: bounded, printable, not blank.
// The text is valid UTF-8 already (the JSON reader refuses anything else); C1
// controls are U+0080 .. U+009F, encoded C2 80 .. C2 9F.
bool usable_title(std::string_view title) {
    if (title.empty() || title.size() > MAX_TITLE_BYTES) return false;
    if (title.find_first_not_of(' ') == std::string_view::npos) return false;
    for (size_t i = 0; i < title.size(); ++i) {
        const auto byte = static_cast<unsigned char>(title[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        if (byte == 0xC2 && i + 1 < title.size() && static_cast<unsigned char>(title[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

std::string quoted(const fs::path& path) {
    std::string text = "\"";
    text += path_to_utf8(path);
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
    if (const auto it = value.find("name"); it != value.end() && it->is_string()) {
        const std::string& title = it->get_ref<const std::string&>();
        if (usable_title(title)) flags.title = title;
    }
    return flags;
}

std::string display_name(const BlockDef& def) {
    if (!def.title.empty()) return def.title;
    std::string shown = def.name.path;
    std::replace(shown.begin(), shown.end(), '_', ' ');
    if (!shown.empty() && shown[0] >= 'a' && shown[0] <= 'z')
        shown[0] = static_cast<char>(shown[0] - 'a' + 'A');
    return shown;
}

Status Atlas::load(const fs::path& root, std::ostream& out) {
    block_defs.push_back(built_in("air", AIR, false));
    block_defs.push_back(built_in("barrier", BARRIER, true));

    const fs::path folder = root / BLOCK_FOLDER;
    auto entries = list_folder(folder, [&] {
        out << "[Atlas] Failed to list an entry of the block data directory: " << quoted(folder) << "\n";
    });
    if (!entries) {
        out << "[Atlas] Block data directory missing!\n";
        return Ok{};
    }
    // Sorted by file name byte by byte, so ids do not depend on the file system's order.
    std::vector<std::pair<std::string, fs::directory_entry>> named;
    for (fs::directory_entry& entry : entries.value())
        named.emplace_back(path_to_utf8(entry.path().filename()), std::move(entry));
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    struct Definition {
        std::string file_name;
        BlockFlags flags;
    };
    std::vector<Definition> definitions;
    for (const auto& [file_name, entry] : named) {
        const fs::path& path = entry.path();
        // Follows symbolic links: a link to a regular file is a definition file.
        std::error_code status_error;
        const bool regular_file = entry.is_regular_file(status_error);
        if (status_error) {
            // A dangling or looping link, or an entry gone since the listing. Only
            // names that would be definitions are worth a line.
            if (file_name.ends_with(DEFINITION_SUFFIX))
                out << "[Atlas] Failed to read block definition: " << quoted(path) << "\n";
            continue;
        }
        if (!is_valid_utf8(file_name))
            return make_error("Block definition file name is not valid UTF-8: " + quoted(path));
        if (!regular_file || !file_name.ends_with(DEFINITION_SUFFIX)) continue;

        const auto text = read_text_file(path);
        if (!text) {
            out << "[Atlas] Failed to read block definition: " << quoted(path) << "\n";
            continue;
        }
        const auto flags = parse_block_definition(text.value());
        if (!flags) {
            out << "[Atlas] Failed to parse block definition: " << quoted(path) << "\n";
            continue;
        }
        definitions.push_back({file_name, *flags});
    }
    // Unbreakable blocks take the first ids, from 2: the player's wheel starts at 3,
    // so a content with one unbreakable block leaves exactly that one out of its
    // reach and every other block within it.
    std::stable_partition(definitions.begin(), definitions.end(),
                          [](const Definition& d) { return d.flags.unbreakable; });

    ModelCache parents;
    for (const auto& [file_name, flags] : definitions) {
        const std::string block_name = file_name.substr(0, file_name.size() - DEFINITION_SUFFIX.size());
        const ResourceId model_id{std::string(NAMESPACE), "block/" + block_name};
        auto model = load_model(model_id, root, out);
        if (!model) continue;
        const auto resolved = resolve_model(*model, model_id, root, out, &parents);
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
                                      .solid = flags.solid,
                                      .transparent = flags.transparent,
                                      .connect = flags.connect,
                                      .unbreakable = flags.unbreakable,
                                      .title = flags.title});
    }
    return Ok{};
}

const BlockDef* Atlas::find_block(const ResourceId& name) const {
    for (const BlockDef& def : block_defs)
        if (def.name == name) return &def;
    return nullptr;
}

}  // namespace vellmora
