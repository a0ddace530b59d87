// Block texture layers: every texture a model face names, decoded once and
// appended to the Atlas's pixel buffer in order of first use.
#include "atlas/atlas.h"
#include "atlas/atlas_local.h"
#include "resources/resources.h"

namespace vellmora {

Result<uint32_t> texture_layer_for(Atlas& atlas, const std::string& name, const std::filesystem::path& root) {
    if (const auto found = atlas.texture_indices.find(name); found != atlas.texture_indices.end())
        return found->second;

    // Names come from content files; they may only reach into sub-folders.
    if (!is_safe_relative_name(name + ".png"))
        return make_error("Texture name \"" + name + "\" reaches outside the textures folder");
    const std::string file_name = "assets/vellmora/textures/" + name + ".png";
    const auto bytes = load_bytes(file_name, root);
    if (!bytes) return make_error("Texture \"" + name + "\": " + bytes.error().message);

    const std::string shown = (root / "resources" / file_name).string();
    const auto image = decode_image(bytes.value());
    if (!image) return make_error("Texture \"" + shown + "\": " + image.error().message);
    // A layer holds exactly 16 x 16 texels; any other size would shift every later layer.
    if (image->width != TEXTURE_SIZE || image->height != TEXTURE_SIZE)
        return make_error("Texture \"" + shown + "\" is " + std::to_string(image->width) + "x" +
                          std::to_string(image->height) + ", block textures must be " +
                          std::to_string(TEXTURE_SIZE) + "x" + std::to_string(TEXTURE_SIZE));

    atlas.texture_data.insert(atlas.texture_data.end(), image->rgba.begin(), image->rgba.end());
    const uint32_t layer = atlas.texture_count++;
    atlas.texture_indices.emplace(name, layer);
    return layer;
}

}  // namespace vellmora
