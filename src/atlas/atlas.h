// The Atlas: the registry of block types read from the content folder, their
// resolved models, and the block texture pixels gathered into numbered layers.
// Built once at start-up; read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/direction.h"
#include "common/result.h"

namespace vellmora {

// Index of a BlockDef in Atlas::block_defs. 0 is air, 1 is barrier.
using BlockId = uint16_t;
inline constexpr BlockId AIR = 0;
inline constexpr BlockId BARRIER = 1;

// Every block texture is TEXTURE_SIZE x TEXTURE_SIZE texels, 4 bytes each.
inline constexpr uint32_t TEXTURE_SIZE = 16;
inline constexpr size_t TEXTURE_LAYER_BYTES = TEXTURE_SIZE * TEXTURE_SIZE * 4;

struct ResourceId {
    std::string namespace_;  // "vellmora" for all of our content
    std::string path;        // block name ("stone") or model path ("block/stone")
    bool operator==(const ResourceId&) const = default;
};

// --- Resolved models, as the mesher sees them --------------------------------

struct ElementRotation {
    std::array<float, 3> origin;  // model units (16 per block)
    std::array<float, 3> axis;    // unit vector along a negative axis, see build_elements
    float angle;                  // degrees
};

struct ElementFace {
    std::array<uint32_t, 4> uv;  // u_min, v_min, u_max, v_max in texels; always 0, 0, 16, 16
    uint32_t texture_layer;
    bool cullable;
};

struct Element {
    std::optional<ElementRotation> rotation;
    std::array<std::optional<ElementFace>, 6> faces;  // indexed by Direction; at most one per side
    std::array<float, 3> from;                        // model units
    std::array<float, 3> to;
    bool shade;
};

struct BlockDef {
    ResourceId name;
    std::vector<Element> elements;
    uint32_t id;
    bool solid;        // the player collides with it
    bool transparent;  // does not hide neighbours' faces; sky light passes through
    bool connect;      // faces between two blocks of this type are hidden
    bool unbreakable;  // the player cannot break it
};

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

// --- The registry ---------------------------------------------------------------

struct Atlas {
    std::vector<BlockDef> block_defs;                           // index = BlockId
    std::vector<uint8_t> texture_data;                          // RGBA8, TEXTURE_LAYER_BYTES per layer
    std::unordered_map<std::string, uint32_t> texture_indices;  // texture name -> layer
    uint32_t texture_count = 0;

    // Registers air and barrier, then every block definition file under
    // root/"resources/data/vellmora/block/" (symbolic links to regular files
    // count), taken in file-name byte order so that ids are the same on every
    // machine. Bad files, and entries the folder listing or their metadata cannot
    // give, print one "[Atlas] " line on `out` and are skipped. Errors are the
    // fatal cases (a missing texture variable, a missing, undecodable or wrongly
    // sized texture, a texture name reaching outside the textures folder, a file
    // name that is not UTF-8); after an error the Atlas must not be used. `root` is
    // the folder holding "resources" (empty = the working directory, and messages
    // show relative paths).
    Status load(const std::filesystem::path& root, std::ostream& out);

    // The definition with this id, or nullptr past the end.
    const BlockDef* block(BlockId id) const { return id < block_defs.size() ? &block_defs[id] : nullptr; }
    // First definition with this name, searching from id 0 upward; nullptr if none.
    const BlockDef* find_block(const ResourceId& name) const;
    uint32_t block_count() const { return static_cast<uint32_t>(block_defs.size()); }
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

// Block definition flags from one definition file's text; nullopt = parse error.
// A value that is not an object, and flags that are not booleans, give defaults.
struct BlockFlags {
    bool solid = true;
    bool transparent = false;
    bool connect = true;
    bool unbreakable = false;
};
std::optional<BlockFlags> parse_block_definition(std::string_view text);

}  // namespace vellmora
