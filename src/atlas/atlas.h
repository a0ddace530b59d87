// The Atlas: the registry of block types read from the content folder, their
// resolved models, and the block texture pixels gathered into numbered layers.
// Built once at start-up; read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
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
    // The definition file's "name" for players, or empty. Only a string of 1 ..
    // MAX_TITLE_BYTES bytes without control characters and not all spaces counts.
    std::string title = {};
};

inline constexpr size_t MAX_TITLE_BYTES = 48;

// The block's name for players: its title when it has one, else its block name
// with underscores as spaces and a capital first letter ("mossy_cobblestone"
// shows as "Mossy cobblestone"). Only an ASCII first letter is capitalised.
std::string display_name(const BlockDef& def);

// --- The registry ---------------------------------------------------------------

struct Atlas {
    std::vector<BlockDef> block_defs;                           // index = BlockId
    std::vector<uint8_t> texture_data;                          // RGBA8, TEXTURE_LAYER_BYTES per layer
    std::unordered_map<std::string, uint32_t> texture_indices;  // texture name -> layer
    uint32_t texture_count = 0;

    // Registers air and barrier, then every block definition file under
    // root/"resources/data/vellmora/block/" (symbolic links to regular files
    // count), taken in file-name byte order so that ids are the same on every
    // machine, except that the unbreakable ones come first. Bad files, and entries the folder listing or
    // their metadata cannot give, print one "[Atlas] " line on `out` and are skipped. Errors are the fatal
    // cases (a missing texture variable, a missing, undecodable or wrongly sized texture, a texture name
    // reaching outside the textures folder, a file name that is not UTF-8); after an error the Atlas must not
    // be used. `root` is the folder holding "resources" (empty = the working directory, and messages show
    // relative paths).
    Status load(const std::filesystem::path& root, std::ostream& out);

    // The definition with this id, or nullptr past the end.
    const BlockDef* block(BlockId id) const { return id < block_defs.size() ? &block_defs[id] : nullptr; }
    // First definition with this name, searching from id 0 upward; nullptr if none.
    const BlockDef* find_block(const ResourceId& name) const;
    uint32_t block_count() const { return static_cast<uint32_t>(block_defs.size()); }
};

}  // namespace vellmora
