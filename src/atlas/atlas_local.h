// The Atlas loader's own pieces: model files as read, the steps from a model
// file to Elements, texture layers and block definition flags. Only the atlas
// sources, their tests and the content fuzzer include this; everything else
// takes the Atlas from atlas.h.
#pragma once

#include <array>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "atlas/atlas.h"
#include "common/result.h"

namespace vellmora {

// --- Model files as read ------------------------------------------------------

struct RawElementFace {
    std::string texture;  // texture name, or "#" + texture variable
    bool cullable = false;
};

struct RawElementRotation {
    std::array<float, 3> origin;
    std::string axis;
    float angle;
};

struct RawElement {
    std::array<float, 3> from;
    std::array<float, 3> to;
    std::optional<RawElementRotation> rotation;
    bool shade = true;
    std::array<std::optional<RawElementFace>, 6> faces;  // indexed by Direction
};

struct RawBlockModel {
    std::optional<std::string> parent;
    // Absent differs from empty: see resolve_model.
    std::optional<std::map<std::string, std::string>> textures;
    std::optional<std::vector<RawElement>> elements;
};

// The model file of `id`: root/"resources/assets/<ns>/models/<path>.json", with
// "." and ".." steps of the path resolved by their text.
std::filesystem::path model_file_name(const ResourceId& id, const std::filesystem::path& root);

// Reads the model file of `id`. Prints one line on `out` and returns nothing when
// the name would reach outside the models folder or cannot be a file name ("[Atlas]
// Block model name leaves the models folder: ..." and the like), or when the file
// is unreadable or malformed.
std::optional<RawBlockModel> load_model(const ResourceId& id, const std::filesystem::path& root,
                                        std::ostream& out);

// Parses the text of one model file (also used by the fuzzer); nullopt = parse
// error: bad JSON, a wrong type, a missing required key, a face name other than
// the six, or a record's own key given twice. Keys a record does not list are
// skipped with their values, unread. In "faces" and "textures" a key given twice
// keeps its later value (every value given must still be well-formed).
std::optional<RawBlockModel> parse_model(std::string_view text);

// Parent models as load_model gave them, by file, with the line it printed: many
// blocks share a few parents, and one Atlas::load reads each of them once.
struct ModelCache {
    struct Entry {
        std::optional<RawBlockModel> model;
        std::string message;  // printed again at every use, as a fresh read would
    };
    std::unordered_map<std::string, Entry> by_file;
};

// Folds the parent chain into `model`, which was read as `id`. Returns false when
// the block must be dropped: a parent that could not be loaded (the loader's
// message has been printed) or a chain that loops back to a model already in it
// (the parse message of the model naming that ancestor is printed). An error for
// a texture variable the child does not define. Parents come from `cache` when
// one is given, and are added to it.
Result<bool> resolve_model(RawBlockModel& model, const ResourceId& id, const std::filesystem::path& root,
                           std::ostream& out, ModelCache* cache = nullptr);

// Converts a resolved model into Elements, faces in Direction order, loading
// textures into the Atlas. An error for a texture variable the map lacks, or
// any texture error of texture_layer_for.
Result<std::vector<Element>> build_elements(const RawBlockModel& model, Atlas& atlas,
                                            const std::filesystem::path& root);

// Layer of a texture, loading root/"resources/assets/vellmora/textures/<name>.png"
// the first time the name is used. An error for a name reaching outside that
// folder, a missing or undecodable file, or an image that is not 16 x 16 (told by
// the file's header, before any pixel is decoded).
Result<uint32_t> texture_layer_for(Atlas& atlas, const std::string& name, const std::filesystem::path& root);

// Block definition flags and the optional display name from one definition
// file's text; nullopt = parse error. A value that is not an object, flags that
// are not booleans, and a "name" that is not a usable one (see BlockDef::title)
// give defaults.
struct BlockFlags {
    bool solid = true;
    bool transparent = false;
    bool connect = true;
    bool unbreakable = false;
    std::string title;  // empty: the block shows its file name (display_name)
};
std::optional<BlockFlags> parse_block_definition(std::string_view text);

}  // namespace vellmora
