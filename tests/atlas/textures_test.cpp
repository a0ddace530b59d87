/*
 * Checks how texture names become layers of an atlas: a test writes PNG files into a ContentDir,
 * asks texture_layer_for or a whole Atlas::load for names, then reads the atlas back. Three
 * members must stay in step: texture_indices maps a name to its layer, texture_count says how many
 * layers there are, and texture_data holds their RGBA bytes end to end. The refusal tests check
 * the message and that the name added no layer.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "atlas/atlas.h"
#include "atlas/atlas_local.h"
#include "atlas/content_dir.h"

namespace vellmora {
namespace {

using testing::ContentDir;
using testing::solid_png;
namespace fs = std::filesystem;

// A layer is 16 x 16 texels of four bytes, so index runs from 0 to 255. Layer 2, texel 255 starts
// at 2 * 1024 + 255 * 4 = 3068, the last four bytes of three layers. The caller must stay inside
// texture_data.
std::array<uint8_t, 4> texel(const Atlas& atlas, uint32_t layer, uint32_t index) {
    const size_t at = layer * TEXTURE_LAYER_BYTES + index * 4;
    return {atlas.texture_data[at], atlas.texture_data[at + 1], atlas.texture_data[at + 2],
            atlas.texture_data[at + 3]};
}

TEST(TextureLayers, NumberedInFirstUseOrderAndPackedLayerAfterLayer) {
    ContentDir dir;
    // Written as c, a, b but asked for as b, c, a, so neither file order nor the alphabet gives
    // the expected numbers.
    dir.texture("c", solid_png({30, 0, 0, 255}));
    dir.texture("a", solid_png({10, 0, 0, 255}));
    dir.texture("b", solid_png({20, 0, 0, 255}));
    Atlas atlas;
    const char* order[] = {"b", "c", "a"};
    for (uint32_t i = 0; i < 3; ++i) {
        const auto layer = texture_layer_for(atlas, order[i], dir.root());
        ASSERT_TRUE(layer.ok()) << layer.error().message;
        EXPECT_EQ(layer.value(), i) << order[i];
    }
    EXPECT_EQ(atlas.texture_count, 3u);
    EXPECT_EQ(atlas.texture_indices.size(), 3u);
    ASSERT_EQ(atlas.texture_data.size(), 3072u);
    // In the order asked for. Reading the first and the last texel of a layer shows a shift or
    // overlap between neighbours.
    const uint8_t red[] = {20, 30, 10};
    for (uint32_t layer = 0; layer < 3; ++layer) {
        EXPECT_EQ(texel(atlas, layer, 0)[0], red[layer]) << layer;
        EXPECT_EQ(texel(atlas, layer, 255)[0], red[layer]) << layer;
    }
}

TEST(TextureLayers, RepeatedNameReusesTheLayerWithoutReadingAgain) {
    ContentDir dir;
    dir.texture("stone", solid_png({1, 2, 3, 255}));
    Atlas atlas;
    ASSERT_EQ(texture_layer_for(atlas, "stone", dir.root()).value(), 0u);
    // With the file gone a second read would fail, so success has to come from the name kept in
    // texture_indices.
    fs::remove(dir.root() / testing::TEXTURE_FOLDER / "stone.png");
    const auto again = texture_layer_for(atlas, "stone", dir.root());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again.value(), 0u);
    EXPECT_EQ(atlas.texture_count, 1u);
    EXPECT_EQ(atlas.texture_data.size(), TEXTURE_LAYER_BYTES);
}

// Layers belong to texture names, not to blocks: a and b share layer 0 and c brings the second.
// The numbers hold only if a or b is loaded before c.
TEST(TextureLayers, BlocksSharingATextureShareOneLayer) {
    ContentDir dir;
    for (const char* name : {"a", "b"}) {
        dir.definition(std::string(name) + ".json", "{}");
        dir.model(std::string("block/") + name, testing::cube_model("shared"));
    }
    dir.definition("c.json", "{}");
    dir.model("block/c", testing::cube_model("other"));
    dir.texture("shared", solid_png({5, 5, 5, 255}));
    dir.texture("other", solid_png({6, 6, 6, 255}));
    Atlas atlas;
    std::ostringstream out;
    const Status status = atlas.load(dir.root(), out);
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(atlas.texture_count, 2u);
    EXPECT_EQ(atlas.texture_data.size(), 2 * TEXTURE_LAYER_BYTES);
    for (const char* name : {"a", "b"})
        EXPECT_EQ(atlas.find_block({"vellmora", name})->elements[0].faces[0]->texture_layer, 0u) << name;
    EXPECT_EQ(atlas.find_block({"vellmora", "c"})->elements[0].faces[0]->texture_layer, 1u);
}

// Grey is copied into red, green and blue, and a picture without alpha becomes opaque: {90} gives
// {90, 90, 90, 255}. Palette pixel 2 picks the third RGB triple, {7, 8, 9}; the two before it are
// black, so a wrong index shows.
TEST(TextureLayers, ConvertsEveryPngKindToRgba8) {
    using testing::PngSpec;
    struct Case {
        const char* label;
        PngSpec spec;
        std::array<uint8_t, 4> expected;
    };
    const Case cases[] = {
        {"grey", {.color_type = 0, .pixel = {90}}, {90, 90, 90, 255}},
        {"grey with alpha", {.color_type = 4, .pixel = {90, 40}}, {90, 90, 90, 40}},
        {"palette", {.color_type = 3, .pixel = {2}, .palette = {0, 0, 0, 0, 0, 0, 7, 8, 9}}, {7, 8, 9, 255}},
        {"rgb", {.color_type = 2, .pixel = {7, 8, 9}}, {7, 8, 9, 255}},
    };
    for (const Case& c : cases) {
        ContentDir dir;
        dir.texture("t", testing::make_png(c.spec));
        Atlas atlas;
        const auto layer = texture_layer_for(atlas, "t", dir.root());
        ASSERT_TRUE(layer.ok()) << c.label << ": " << layer.error().message;
        ASSERT_EQ(atlas.texture_data.size(), TEXTURE_LAYER_BYTES) << c.label;
        for (uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(texel(atlas, 0, i), c.expected) << c.label << " texel " << i;
    }
}

TEST(TextureLayers, NamesReachIntoSubFolders) {
    ContentDir dir;
    dir.texture("block/stone", solid_png({4, 4, 4, 255}));
    // A decoy with the same last part: dropping the folder from the name would load 99 instead of
    // 4.
    dir.texture("stone", solid_png({99, 99, 99, 255}));
    Atlas atlas;
    const auto layer = texture_layer_for(atlas, "block/stone", dir.root());
    ASSERT_TRUE(layer.ok()) << layer.error().message;
    EXPECT_EQ(texel(atlas, 0, 0), (std::array<uint8_t, 4>{4, 4, 4, 255}));
    EXPECT_EQ(atlas.texture_indices.count("block/stone"), 1u);
}

TEST(TextureLayers, RefusesWhatCannotBecomeALayer) {
    struct Case {
        const char* label;
        std::string name;
        std::optional<std::vector<uint8_t>> file;  // nullopt = no file at all
        std::vector<std::string> mentioned;
    };
    const std::string text = "this is not a picture";
    // The narrow and the short picture each have one side right, so width and height must both be
    // checked.
    const Case cases[] = {
        {"missing", "absent", std::nullopt, {"absent.png", "No such file"}},
        {"not an image", "words", std::vector<uint8_t>(text.begin(), text.end()), {"words.png"}},
        {"empty file", "empty", std::vector<uint8_t>{}, {"empty.png"}},
        {"too narrow", "narrow", solid_png({1, 1, 1, 255}, 8, 16), {"narrow.png", "8x16"}},
        {"too short", "short", solid_png({1, 1, 1, 255}, 16, 15), {"short.png", "16x15"}},
        {"too big", "big", solid_png({1, 1, 1, 255}, 32, 32), {"big.png", "32x32"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ContentDir dir;
        // nullopt writes nothing, while an empty vector still creates a file of zero bytes.
        if (c.file) dir.texture(c.name, *c.file);
        Atlas atlas;
        const auto layer = texture_layer_for(atlas, c.name, dir.root());
        ASSERT_FALSE(layer.ok());
        for (const std::string& part : c.mentioned)
            EXPECT_NE(layer.error().message.find(part), std::string::npos) << layer.error().message;
        // A refusal must leave no trace: a name left in texture_indices would make the next
        // request succeed with a layer that has no pixels.
        EXPECT_EQ(atlas.texture_count, 0u);
        EXPECT_TRUE(atlas.texture_data.empty());
        EXPECT_TRUE(atlas.texture_indices.empty());
    }
}

// A name is judged by its parts, not by the folders on disk: no_such_folder/.. cancels out
// although that folder does not exist. block/../../secret climbs one step more than it went down,
// so it is refused.
TEST(TextureLayers, NamesMayWanderInsideTheTexturesFolderButNotOut) {
    ContentDir dir;
    dir.texture("block/stone", solid_png({4, 4, 4, 255}));
    // Valid textures where the refused names would lead.
    dir.write("resources/assets/vellmora/secret.png", solid_png({1, 1, 1, 255}));
    dir.write("secret.png", solid_png({1, 1, 1, 255}));
    const std::string absolute = (dir.root() / "secret").string();
    struct Case {
        std::string name;
        std::string message;  // empty: loaded
    };
    // The NUL row needs the explicit length 7, since a string made from the bare literal would end
    // at "sec".
    const Case cases[] = {
        {"block/../block/stone", ""},
        {"no_such_folder/../block/stone", ""},
        {"./block/stone", ""},
        {"../secret", "Texture name leaves the textures folder: \"../secret\""},
        {"../../../secret", "Texture name leaves the textures folder: \"../../../secret\""},
        {"block/../../secret", "Texture name leaves the textures folder: \"block/../../secret\""},
        {absolute, "Texture name is an absolute path: \"" + absolute + "\""},
        {"C:/secret", "Texture name names a drive: \"C:/secret\""},
        {"block\\secret", "Texture name holds a backslash: \"block\\secret\""},
        {std::string("sec\0ret", 7), "Texture name holds a NUL byte: \"sec\\0ret\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Atlas atlas;
        const auto layer = texture_layer_for(atlas, c.name, dir.root());
        if (c.message.empty()) {
            ASSERT_TRUE(layer.ok()) << layer.error().message;
            EXPECT_EQ(texel(atlas, 0, 0), (std::array<uint8_t, 4>{4, 4, 4, 255}));
            continue;
        }
        ASSERT_FALSE(layer.ok());
        EXPECT_EQ(layer.error().message, c.message);
        EXPECT_EQ(atlas.texture_count, 0u);
    }
}

// The header is read first: a file claiming a huge picture is refused for its
// size before the decoder could ask for width x height x 4 bytes. (The pixel data
// behind these headers is a few bytes, so decoding first would fail differently.)
TEST(TextureLayers, SizeFromTheHeaderIsRefusedBeforeDecoding) {
    struct Case {
        uint32_t width, height;
    };
    // Decoded, the first would take 100000 * 100000 * 4 = 40,000,000,000 bytes, a product that
    // wraps in 32 bits; the second takes 1,024,000,000, which fits. The others are one row too
    // many and a side of zero.
    for (const Case& c : {Case{100000, 100000}, Case{16000, 16000}, Case{16, 17}, Case{0, 16}}) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        ContentDir dir;
        dir.texture("huge", testing::png_claiming(c.width, c.height));
        Atlas atlas;
        const auto layer = texture_layer_for(atlas, "huge", dir.root());
        ASSERT_FALSE(layer.ok());
        // The whole message is compared, so a decoder's error cannot pass for the size refusal.
        EXPECT_EQ(layer.error().message, "Texture \"" +
                                             (dir.root() / testing::TEXTURE_FOLDER / "huge.png").string() +
                                             "\" is " + size + ", block textures must be 16x16");
        EXPECT_TRUE(atlas.texture_data.empty());
    }
}

}  // namespace
}  // namespace vellmora
