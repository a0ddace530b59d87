// Block texture layers: every texture a model face names, decoded once and
// appended to the Atlas's pixel buffer in order of first use.
#include "atlas/atlas.h"
#include "atlas/atlas_local.h"
#include "resources/resources.h"

namespace vellmora {

Result<uint32_t> texture_layer_for(Atlas& atlas, const std::string& name, const std::filesystem::path& root) {
    if (const auto found = atlas.texture_indices.find(name); found != atlas.texture_indices.end())
        return found->second;

    // Names come from content files; they may reach into sub-folders, never out.
    const RelativeName file = normalise_relative_name(name + ".png");
    if (file.fault)
        return make_error("Texture name " + describe_fault(*file.fault, "textures") + ": " +
                          quoted_name(name));
    const std::string file_name = "assets/vellmora/textures/" + file.path;
    const auto bytes = load_bytes(file_name, root);
    if (!bytes) return make_error("Texture \"" + name + "\": " + bytes.error().message);

    const std::string shown = (root / "resources" / file_name).string();
    const auto wrong_size = [&shown](uint32_t width, uint32_t height) {
        return make_error("Texture \"" + shown + "\" is " + std::to_string(width) + "x" +
                          std::to_string(height) + ", block textures must be " +
                          std::to_string(TEXTURE_SIZE) + "x" + std::to_string(TEXTURE_SIZE));
    };
    // A layer holds exactly 16 x 16 texels; any other size would shift every later
    // layer. The header says the size before anything is decoded, so a small file
    // claiming a huge picture costs no memory.
    const auto size = image_size(bytes.value());
    if (!size) return make_error("Texture \"" + shown + "\": " + size.error().message);
    if (size->width != TEXTURE_SIZE || size->height != TEXTURE_SIZE)
        return wrong_size(size->width, size->height);
    const auto image = decode_image(bytes.value());
    if (!image) return make_error("Texture \"" + shown + "\": " + image.error().message);
    if (image->width != TEXTURE_SIZE || image->height != TEXTURE_SIZE)
        return wrong_size(image->width, image->height);

    atlas.texture_data.insert(atlas.texture_data.end(), image->rgba.begin(), image->rgba.end());
    const uint32_t layer = atlas.texture_count++;
    atlas.texture_indices.emplace(name, layer);
    return layer;
}

}  // namespace vellmora
