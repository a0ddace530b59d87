// The HUD: its texts, the crosshair's place, the renderer's clipping and
// projection, and real offscreen frames drawn over a filled background.
#include "gui/gui.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atlas/content_dir.h"
#include "gpu_test_util.h"
#include "gui/imgui_renderer.h"

namespace vellmora {
namespace {

namespace fs = std::filesystem;

// --- Pure parts -------------------------------------------------------------------------

TEST(FrameRateText, RoundsHalfAwayAndWritesTheShortestForm) {
    struct Case {
        uint64_t secs;
        uint32_t nanos;
        const char* text;
    };
    // The rate is one over the duration, rounded to a whole number: 0.4 s gives 2.5 and so 3, and
    // an hour gives about 0.0003 and so 0. A zero duration is allowed and reads as inf.
    const Case cases[] = {
        {0, 16'600'000, "60 fps"},  // 60.24
        {0, 16'700'000, "60 fps"},  // 59.88
        {0, 0, "inf fps"},         {0, 33'333'333, "30 fps"},
        {0, 400'000'000, "3 fps"},  // exactly 2.5: away from zero, not to even
        {0, 666'666'667, "2 fps"},  // 1.5
        {2, 500'000'000, "0 fps"},  // 0.4
        {1, 0, "1 fps"},           {0, 8'000'000, "125 fps"},
        {0, 1, "1000000000 fps"},  // never an exponent
        {3600, 0, "0 fps"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame_rate_text(c.secs, c.nanos), c.text) << c.secs << " s " << c.nanos << " ns";
    }
}

TEST(CrosshairRect, CentredWithSixteenPixelsEachWay) {
    struct Case {
        uint32_t width, height;
        PixelRect rect;
    };
    // The rectangle is left, top, right, bottom, and reaches 16 pixels each way from half the
    // size. It is not snapped to pixels: 853 / 2 is 426.5, so the sides are 410.5 and 442.5. Nor
    // is it clamped: a target of 10 x 4 gives 5 - 16 = -11 on the left and 2 - 16 = -14 at the
    // top.
    const Case cases[] = {
        {1920, 1080, {944, 524, 976, 556}}, {853, 480, {410.5f, 224, 442.5f, 256}},
        {1000, 600, {484, 284, 516, 316}},  {32, 32, {0, 0, 32, 32}},
        {10, 4, {-11, -14, 21, 18}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crosshair_rect(c.width, c.height), c.rect) << c.width << "x" << c.height;
    }
}

// Builds an atlas with nothing but named block definitions, enough for the label. A block's id is
// its place in the list, so "stone" after "air" and "barrier" has id 2.
Atlas atlas_with(std::vector<const char*> names) {
    Atlas atlas;
    for (const char* name : names) {
        BlockDef def{};
        def.name = ResourceId{"vellmora", name};
        // Has to be read before the push, while the size is still the index that the new
        // definition will get.
        def.id = static_cast<uint32_t>(atlas.block_defs.size());
        atlas.block_defs.push_back(def);
    }
    return atlas;
}

TEST(SelectedBlockLabel, IsTheNameWithoutNamespace) {
    const Atlas atlas = atlas_with({"air", "barrier", "stone", "oak_log"});
    EXPECT_EQ(selected_block_label(atlas, 2), "stone");
    EXPECT_EQ(selected_block_label(atlas, 3), "oak_log");
}

TEST(SelectedBlockLabelDeathTest, AnIdOutsideTheAtlasIsFatal) {
    // The threadsafe style starts the test binary afresh for the dying child instead of only
    // forking. That matters here because the GPU tests in the same process may have left library
    // threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Atlas atlas = atlas_with({"air", "barrier", "stone"});
    // With three blocks the valid ids are 0 to 2, so 3 is the first one outside. The statement
    // must exit with code 1 and print text matching the pattern to stderr.
    EXPECT_EXIT(selected_block_label(atlas, 3), ::testing::ExitedWithCode(1), "selected block 3");
    EXPECT_EXIT(selected_block_label(atlas, -1), ::testing::ExitedWithCode(1), "selected block -1");
}

TEST(ScissorForClip, ClampsToTheTargetAndDropsEmptyRects) {
    struct Case {
        const char* name;
        ImVec4 clip;
        ImVec2 display_pos;
        std::optional<ScissorRect> scissor;
    };
    // A clip rectangle holds left, top, right and bottom, while a scissor holds a corner and a
    // size. Fractions widen it: 10.5 goes down to 10 and 30.5 up to 31, which gives a width of 21.
    // The display position is subtracted first, so 110 with an offset of 100 becomes 10. At the
    // far edge 900 is cut to 320, leaving 320 - 300 = 20.
    const Case cases[] = {
        {"inside", {10, 20, 110, 70}, {0, 0}, ScissorRect{10, 20, 100, 50}},
        {"fractions grow outward", {10.5f, 20.25f, 30.5f, 40.75f}, {0, 0}, ScissorRect{10, 20, 21, 21}},
        {"past the far edges", {300, 200, 900, 900}, {0, 0}, ScissorRect{300, 200, 20, 40}},
        {"before the near edges", {-50, -10, 5, 6}, {0, 0}, ScissorRect{0, 0, 5, 6}},
        {"whole screen", {0, 0, 320, 240}, {0, 0}, ScissorRect{0, 0, 320, 240}},
        {"display offset", {110, 220, 150, 260}, {100, 200}, ScissorRect{10, 20, 40, 40}},
        {"entirely right of the target", {320, 0, 400, 10}, {0, 0}, std::nullopt},
        {"entirely above the target", {0, -30, 10, 0}, {0, 0}, std::nullopt},
        {"zero width", {40, 40, 40, 80}, {0, 0}, std::nullopt},
        {"inverted", {80, 40, 40, 80}, {0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scissor_for_clip(c.clip, c.display_pos, 320, 240), c.scissor) << c.name;
    }
}

TEST(OrthoProjection, MapsTheDisplayCornersToClipCorners) {
    struct Case {
        ImVec2 pos, size;
        ImVec2 point;
        float clip_x, clip_y;
    };
    // Display y runs down and clip y runs up, so the top left corner maps to (-1, 1). The point
    // (80, 180) on 320 x 240 gives 80 / 320 * 2 - 1 = -0.5 and 1 - 180 / 240 * 2 = -0.5. The last
    // two rows move the display away from the origin.
    const Case cases[] = {
        {{0, 0}, {320, 240}, {0, 0}, -1, 1},       {{0, 0}, {320, 240}, {320, 240}, 1, -1},
        {{0, 0}, {320, 240}, {160, 120}, 0, 0},    {{0, 0}, {320, 240}, {80, 180}, -0.5f, -0.5f},
        {{100, 50}, {200, 100}, {100, 50}, -1, 1}, {{100, 50}, {200, 100}, {300, 150}, 1, -1},
    };
    for (const Case& c : cases) {
        const std::array<float, 16> m = ortho_projection(c.pos, c.size);
        // Column-major: clip = m * (x, y, 0, 1).
        const float x = m[0] * c.point.x + m[4] * c.point.y + m[12];
        const float y = m[1] * c.point.x + m[5] * c.point.y + m[13];
        const float z = m[2] * c.point.x + m[6] * c.point.y + m[14];
        const float w = m[3] * c.point.x + m[7] * c.point.y + m[15];
        EXPECT_NEAR(x, c.clip_x, 1e-6f) << c.point.x << "," << c.point.y;
        EXPECT_NEAR(y, c.clip_y, 1e-6f) << c.point.x << "," << c.point.y;
        // With w at 1 the perspective division changes nothing, so x and y can be compared
        // directly.
        EXPECT_FLOAT_EQ(w, 1.0f);
        // WebGPU clips depth to the range 0 to 1, not -1 to 1, so a z outside it would make the
        // whole HUD vanish.
        EXPECT_GE(z, 0.0f);
        EXPECT_LE(z, 1.0f);
    }
}

// --- Offscreen frames -----------------------------------------------------------------

using Rgba = std::array<uint8_t, 4>;

// A 4 x 4 crosshair image: red, green, blue and yellow quadrants, with one
// transparent texel in the red one. Drawn 32 px wide, every texel is 8 x 8 pixels.
constexpr uint32_t CROSSHAIR_TEXELS = 4;
// Four different quadrants make a flipped or rotated image visible, which a symmetric crosshair
// would hide. The texel at (1, 1) is fully transparent and has to let the background through.
Rgba crosshair_texel(uint32_t tx, uint32_t ty) {
    if (tx == 1 && ty == 1) return {0, 0, 0, 0};
    const bool right = tx >= 2;
    const bool bottom = ty >= 2;
    if (!right && !bottom) return {255, 0, 0, 255};
    if (right && !bottom) return {0, 255, 0, 255};
    if (!right && bottom) return {0, 0, 255, 255};
    return {255, 255, 0, 255};
}

// Accepts only pixels that a glyph covers almost entirely; antialiased edges mix in what lies
// behind them and fall below 254. The yellow part of the test crosshair fails on its blue channel.
bool is_white(const Rgba& p) {
    return p[0] >= 254 && p[1] >= 254 && p[2] >= 254;
}
// Meant for fully covered shadow pixels. A partly covered one mixes with the green background, so
// its three channels are no longer equal.
bool is_shadow(const Rgba& p) {
    return test::near(p, {63, 63, 63, 255}, 1);
}

// Gives each test a content folder of its own with the font and a small known crosshair, so a test
// may damage these files without touching the real ones. A test makes its Gui with make_gui,
// checks it for null, and calls frame as often as it likes on that same Gui.
class GuiTest : public test::GpuTest {
protected:
    static constexpr wgpu::TextureFormat FORMAT = wgpu::TextureFormat::RGBA8UnormSrgb;

    // The game's font and the test's crosshair in a content folder of their own.
    void SetUp() override {
        test::GpuTest::SetUp();
        const fs::path font = content_.root() / "resources" / GUI_FONT_FILE;
        fs::create_directories(font.parent_path());
        fs::copy_file(fs::path(VM_SOURCE_DIR) / "resources" / GUI_FONT_FILE, font);
        std::vector<uint8_t> rgba;
        for (uint32_t ty = 0; ty < CROSSHAIR_TEXELS; ++ty) {
            for (uint32_t tx = 0; tx < CROSSHAIR_TEXELS; ++tx) {
                // Texels are appended row by row from the top, the order in which the PNG's pixels
                // are given.
                const Rgba t = crosshair_texel(tx, ty);
                rgba.insert(rgba.end(), t.begin(), t.end());
            }
        }
        content_.write(
            std::string("resources/") + CROSSHAIR_FILE,
            testing::make_png({.width = CROSSHAIR_TEXELS, .height = CROSSHAIR_TEXELS, .pixels = rgba}));
    }

    // One frame: a pass clearing to the background, then the HUD, read back.
    test::Pixels frame(Gui& gui, uint32_t width, uint32_t height, int block = 2, uint64_t secs = 0,
                       uint32_t nanos = 16'666'667, const DebugOverlay* debug = nullptr,
                       std::string_view alert = {}) {
        const wgpu::Texture target = test::create_color_target(device(), width, height, FORMAT);
        const wgpu::TextureView view = target.CreateView();
        const wgpu::CommandEncoder encoder = device().CreateCommandEncoder();
        // The clear pass is ended before the HUD is drawn because an encoder can have only one
        // pass open at a time. The dark green is neither white nor shadow grey, so the tests can
        // tell text from background by colour.
        test::begin_clear_pass(encoder, view, {0.02, 0.2, 0.05, 1.0}).End();
        gui.draw(device(), queue(), width, height, view, encoder, block, atlas_, secs, nanos, debug, alert);
        test::submit_and_wait(gpu(), encoder.Finish());
        return test::read_texture(gpu(), target, width, height);
    }

    // The HUD over the test's content; null (and a failure) when it cannot be made.
    std::unique_ptr<Gui> make_gui() {
        auto gui = Gui::create(device(), queue(), FORMAT, content_.root());
        if (!gui.ok()) {
            ADD_FAILURE() << gui.error().message;
            return nullptr;
        }
        // Moved to the heap so that failure can be a null pointer; callers must check it before
        // they draw.
        return std::make_unique<Gui>(std::move(gui.value()));
    }

    testing::ContentDir content_;
    // The index is the block id passed to frame, so its default of 2 selects "stone" and 3 selects
    // "dirt".
    Atlas atlas_ = atlas_with({"air", "barrier", "stone", "dirt"});
};

// Rows of the text region holding white text, grouped into runs of rows.
struct Band {
    uint32_t top, bottom;  // inclusive
};
// Finds the text lines of a region by their white rows. A row extends the last band if it follows
// it directly, otherwise it opens a new one: white in rows 12 to 20 and 30 to 38 gives two bands,
// (12, 20) and (30, 38). One row without white is enough to split a band.
std::vector<Band> text_bands(const test::Pixels& p, uint32_t region_width, uint32_t region_height) {
    std::vector<Band> bands;
    for (uint32_t y = 0; y < region_height; ++y) {
        bool any = false;
        for (uint32_t x = 0; x < region_width && !any; ++x) any = is_white(p.rgba(x, y));
        if (!any) continue;
        if (!bands.empty() && bands.back().bottom + 1 == y) {
            bands.back().bottom = y;
        } else {
            bands.push_back({y, y});
        }
    }
    return bands;
}

TEST_F(GuiTest, TextHasItsShadowTwoPixelsRightAndDown) {
    const std::unique_ptr<Gui> gui = make_gui();
    ASSERT_NE(gui, nullptr);
    const test::Pixels p = frame(*gui, 320, 240);
    // The bottom right corner is far from both the labels and the centred crosshair, so it shows
    // the plain clear colour.
    const Rgba background = p.rgba(319, 239);
    // If the background itself passed for text or shadow, the counts below would mean nothing.
    ASSERT_FALSE(is_white(background) || is_shadow(background));

    // The text region: the top-left corner, well clear of the crosshair.
    const uint32_t w = 160, h = 100;
    int white = 0, white_over_shadow = 0, shadow = 0;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const Rgba c = p.rgba(x, y);
            if (is_white(c)) {
                ++white;
                // Not every white pixel has a visible shadow at this offset, because the white
                // text may cover it there. These are therefore only counted, while the reverse
                // check below holds for each shadow pixel.
                if (is_shadow(p.rgba(x + 2, y + 2))) ++white_over_shadow;
            }
            if (is_shadow(c)) {
                ++shadow;
                // A fully dark pixel is a fully covered glyph pixel, so the same
                // pixel of the white copy lies 2 up and 2 left.
                ASSERT_GE(x, 2u);
                // Both coordinates are unsigned, so without these checks 1 - 2 would wrap round to
                // 4294967295 in the lookup below.
                ASSERT_GE(y, 2u);
                EXPECT_TRUE(is_white(p.rgba(x - 2, y - 2))) << "shadow pixel " << x << "," << y;
            }
        }
    }
    // Loose lower bounds: they prove that text and shadow were drawn at all, since the loop above
    // also passes on an empty frame.
    EXPECT_GT(white, 100);
    EXPECT_GT(shadow, 20);
    EXPECT_GT(white_over_shadow, 10);

    const std::vector<Band> bands = text_bands(p, w, h);
    ASSERT_EQ(bands.size(), 3u) << "three labels, one under the other";
    EXPECT_GE(bands[0].top, 12u) << "the main area starts at (12, 12)";
}

TEST_F(GuiTest, DebugOverlaySitsInTheTopRightCornerAndLeavesTheHudAlone) {
    const std::unique_ptr<Gui> gui = make_gui();
    ASSERT_NE(gui, nullptr);
    constexpr uint32_t W = 640, H = 360;
    FrameTimes times;
    // Six of the 300 samples, at 0, 50, 100 and so on, are 40 ms and the rest 16 ms, so the
    // overlay gets uneven data.
    for (int i = 0; i < 300; ++i) times.add(i % 50 == 0 ? 40.0f : 16.0f);
    // The overlay holds a pointer to the frame times, so they must live until the last frame that
    // uses it is drawn.
    const DebugOverlay overlay{{"Feet 8.50 10.00 17.25", "Seed 1234", "Target none"}, &times};

    const test::Pixels base = frame(*gui, W, H);
    // Block and duration repeat the defaults used for the base frame, so any pixel that differs
    // comes from the overlay.
    const test::Pixels shown = frame(*gui, W, H, 2, 0, 16'666'667, &overlay);
    // The box starts inside out, with the minimum at the size and the maximum at 0, so that the
    // first changed pixel sets all four sides. If nothing changes, x0 stays above x1, which the
    // assertion after the loop catches.
    uint32_t x0 = W, y0 = H, x1 = 0, y1 = 0, white = 0;
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            if (shown.rgba(x, y) == base.rgba(x, y)) continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            if (is_white(shown.rgba(x, y))) ++white;
        }
    }
    ASSERT_LE(x0, x1) << "the overlay changed nothing";
    // A backdrop 12 px from the top and right edges, holding text, clear of the
    // HUD's labels (left) and of the crosshair (centre).
    EXPECT_EQ(y0, 12u);
    // The box is inclusive: with a width of 640 and a margin of 12, the last changed column is 640
    // - 12 - 1 = 627.
    EXPECT_EQ(x1, W - 13);
    EXPECT_GT(x0, 160u);
    // The crosshair's top edge lies at 360 / 2 - 16 = 164, and the overlay has to end above it.
    EXPECT_LT(y1, H / 2 - 16);
    EXPECT_GT(white, 200u);

    // Hidden again, the frame is the one without it.
    const test::Pixels hidden = frame(*gui, W, H);
    // Compares every byte without tolerance, so any state left over in the Gui from the overlay
    // frame would show.
    EXPECT_EQ(hidden.bytes, base.bytes);
}

TEST_F(GuiTest, TextAndShadowStartAtTheirAreasCorners) {
    const std::unique_ptr<Gui> gui = make_gui();
    ASSERT_NE(gui, nullptr);
    const test::Pixels p = frame(*gui, 320, 240);
    // The first lit column and row of each colour in the text region; the fonts'
    // first glyph, "P", has ink in its top-left corner.
    struct Corner {
        const char* name;
        bool (*lit)(const Rgba&);
        uint32_t x, y;
    };
    // The shadow's corner is the text's corner moved by 2 each way. The predicates are passed as
    // function pointers so that one search serves both colours.
    const Corner corners[] = {{"text", is_white, 12, 12}, {"shadow", is_shadow, 14, 14}};
    for (const Corner& c : corners) {
        uint32_t left = UINT32_MAX, top = UINT32_MAX;
        for (uint32_t y = 0; y < 100; ++y) {
            for (uint32_t x = 0; x < 160; ++x) {
                if (!c.lit(p.rgba(x, y))) continue;
                left = std::min(left, x);
                top = std::min(top, y);
            }
        }
        // The starting value survives only if no pixel matched; stopping here avoids comparing it
        // with a position.
        ASSERT_NE(left, UINT32_MAX) << c.name << " is not drawn";
        // The slack of one pixel allows for an edge column or row that is only partly covered and
        // so fails the colour test.
        EXPECT_NEAR(left, c.x, 1) << c.name;
        EXPECT_NEAR(top, c.y, 1) << c.name;
    }
}

TEST_F(GuiTest, EachLabelFollowsItsValue) {
    const std::unique_ptr<Gui> gui = make_gui();
    ASSERT_NE(gui, nullptr);
    const test::Pixels base = frame(*gui, 320, 240, 2, 0, 16'666'667);
    // Measured once on the base frame; the cases then ask whether the changed rows fall within
    // these bands.
    const std::vector<Band> bands = text_bands(base, 160, 100);
    ASSERT_EQ(bands.size(), 3u);

    struct Case {
        const char* name;
        int block;
        uint32_t nanos;
        size_t changed_band;
    };
    // Each case changes one input and names the band that may change with it. Band 1 is the frame
    // rate, where 33.3 ms gives 30 instead of 60, and band 2 is the block name.
    const Case cases[] = {
        {"frame rate 30 instead of 60", 2, 33'333'333, 1},
        {"dirt instead of stone", 3, 16'666'667, 2},
    };
    for (const Case& c : cases) {
        const test::Pixels p = frame(*gui, 320, 240, c.block, 0, c.nanos);
        std::vector<uint32_t> changed_rows;
        for (uint32_t y = 0; y < 100; ++y) {
            for (uint32_t x = 0; x < 160; ++x) {
                if (p.rgba(x, y) != base.rgba(x, y)) {
                    changed_rows.push_back(y);
                    // One differing pixel is enough, so each row is recorded once.
                    break;
                }
            }
        }
        ASSERT_FALSE(changed_rows.empty()) << c.name;
        const Band& band = bands[c.changed_band];
        for (uint32_t y : changed_rows) {
            // The shadow reaches 2 rows below its label.
            EXPECT_TRUE(y >= band.top && y <= band.bottom + 2) << c.name << ": row " << y << " changed";
        }
    }
}

// Wide limits let blended edge pixels of the red text count as well. White fails on green and
// blue, and the dark background and the shadow fail on red.
bool is_alert_red(const Rgba& p) {
    return p[0] >= 200 && p[1] <= 160 && p[2] <= 160;
}

TEST_F(GuiTest, AnAlertIsARedLineUnderTheLabels) {
    const std::unique_ptr<Gui> gui = make_gui();
    ASSERT_NE(gui, nullptr);
    const test::Pixels plain = frame(*gui, 320, 240);
    const test::Pixels alerted =
        frame(*gui, 320, 240, 2, 0, 16'666'667, nullptr, "World not saved: disk full");
    // text_bands looks for white alone, so the red line forms no band of its own and the count
    // stays at three in the alerted frame too.
    const std::vector<Band> bands = text_bands(plain, 160, 100);
    ASSERT_EQ(bands.size(), 3u);

    // The text corner, clear of the crosshair (whose test texture has red texels).
    uint32_t red = 0, red_top = 1000, red_in_plain = 0;
    for (uint32_t y = 0; y < 100; ++y) {
        // On a target of 320 x 240 the crosshair starts at column 160 - 16 = 144 and row 120 - 16
        // = 104, so this region stops short of it both ways.
        for (uint32_t x = 0; x < 140; ++x) {
            if (is_alert_red(plain.rgba(x, y))) ++red_in_plain;
            if (!is_alert_red(alerted.rgba(x, y))) continue;
            ++red;
            red_top = std::min(red_top, y);
        }
    }
    EXPECT_EQ(red_in_plain, 0u) << "red without an alert";
    // Needed for the next check as well: with no red pixel red_top would keep its starting value
    // of 1000 and pass as being under the labels.
    EXPECT_GT(red, 50u) << "no red line";
    EXPECT_GT(red_top, bands[2].bottom) << "the red line must lie under the block name";
    // The three labels stay where they were.
    EXPECT_EQ(text_bands(alerted, 160, 100).size(), 3u);
    for (uint32_t y = 0; y <= bands[2].bottom; ++y)
        for (uint32_t x = 0; x < 160; ++x)
            ASSERT_EQ(alerted.rgba(x, y), plain.rgba(x, y)) << "label pixel " << x << "," << y << " moved";
}

TEST_F(GuiTest, LabelsUseTheGlyphmoriaFont) {
    // The width of the first label as laid out with each candidate font; only
    // the font file's own metrics match what was drawn.
    auto label_width = [&](bool glyphmoria) {
        // The current ImGui context is global state that a Gui may depend on, so it is remembered
        // here and put back after measuring.
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGuiContext* context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImFontAtlas& fonts = *ImGui::GetIO().Fonts;
        ImFont* font = nullptr;
        if (glyphmoria) {
            std::ifstream in(content_.root() / "resources" / GUI_FONT_FILE, std::ios::binary);
            std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            ImFontConfig config;
            // The font bytes belong to the local vector, so the atlas must not free them. The
            // vector ends with this block, hence the atlas is built before leaving it.
            config.FontDataOwnedByAtlas = false;
            config.OversampleH = 1;
            // Rounds glyph advances to whole pixels. This affects the measured width, because the
            // advances add up over the whole label.
            config.PixelSnapH = true;
            font = fonts.AddFontFromMemoryTTF(bytes.data(), static_cast<int>(bytes.size()), GUI_TEXT_SIZE,
                                              &config);
            fonts.Build();
        } else {
            ImFontConfig config;
            config.SizePixels = GUI_TEXT_SIZE;
            // ImGui's built-in font at the same size, as the counterexample: it is what the text
            // would look like if the font file were ignored.
            font = fonts.AddFontDefault(&config);
            fonts.Build();
        }
        // The largest float as maximum width and 0 as wrap width lay the label out on one line,
        // neither cut nor wrapped.
        const float width = font->CalcTextSizeA(GUI_TEXT_SIZE, FLT_MAX, 0.0f, VERSION_LABEL).x;
        // The width is already a plain number, so the context and its fonts can go. Destroying the
        // current context leaves none current, so the earlier one is restored afterwards.
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous);
        return width;
    };
    const float glyphmoria = label_width(true);
    const float toolkit = label_width(false);
    // If both fonts gave nearly the same width, a match with the drawn label would prove nothing
    // about which one was used.
    ASSERT_GT(std::abs(glyphmoria - toolkit), 6.0f) << "the two fonts must be told apart by width";

    const std::unique_ptr<Gui> gui = make_gui();
    ASSERT_NE(gui, nullptr);
    const test::Pixels p = frame(*gui, 320, 240);
    const std::vector<Band> bands = text_bands(p, 160, 100);
    ASSERT_FALSE(bands.empty());
    uint32_t left = 320, right = 0;
    for (uint32_t y = bands[0].top; y <= bands[0].bottom; ++y) {
        for (uint32_t x = 0; x < 160; ++x) {
            if (is_white(p.rgba(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    // Both columns are inclusive, hence the extra 1: columns 12 to 14 are 3 pixels wide.
    const float drawn = static_cast<float>(right - left + 1);
    // Ink is a little narrower than the advance-based layout width.
    EXPECT_NEAR(drawn, glyphmoria, 4.0f)
        << "layout widths: Glyphmoria " << glyphmoria << ", toolkit " << toolkit;
}

TEST_F(GuiTest, CrosshairCoversTheCentreWithNearestTexels) {
    const std::unique_ptr<Gui> gui = make_gui();
    ASSERT_NE(gui, nullptr);
    struct Case {
        uint32_t width, height;
    };
    // Several sizes with the same Gui: the crosshair follows each new centre.
    const Case cases[] = {{320, 240}, {256, 128}, {100, 300}, {320, 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const test::Pixels p = frame(*gui, c.width, c.height);
        const Rgba background = p.rgba(c.width - 1, c.height - 1);
        // The sizes in the table are all even, so the square starts on a whole pixel: 320 / 2 - 16
        // = 144 and 100 / 2 - 16 = 34.
        const uint32_t x0 = c.width / 2 - 16;
        const uint32_t y0 = c.height / 2 - 16;
        // 32 pixels over 4 texels make 8 pixels a texel, so texel 1 covers offsets 8 to 15.
        const uint32_t texel = 32 / CROSSHAIR_TEXELS;
        for (uint32_t ty = 0; ty < CROSSHAIR_TEXELS; ++ty) {
            for (uint32_t tx = 0; tx < CROSSHAIR_TEXELS; ++tx) {
                const Rgba t = crosshair_texel(tx, ty);
                // The transparent texel must show the clear colour and not the black stored in its
                // colour channels.
                const Rgba expected = t[3] == 0 ? background : t;
                // A texel's first and last pixels: nearest filtering keeps them pure.
                for (const auto& [dx, dy] : {std::pair{0u, 0u}, std::pair{texel - 1, texel - 1}}) {
                    // With dx at 0 and then 7 these are opposite corners of the texel's block, the
                    // pixels where linear filtering would mix in the neighbours.
                    const uint32_t x = x0 + tx * texel + dx;
                    const uint32_t y = y0 + ty * texel + dy;
                    EXPECT_TRUE(test::near(p.rgba(x, y), expected, 1))
                        << "texel " << tx << "," << ty << " at pixel " << x << "," << y;
                }
            }
        }
        // Just outside the 32 x 32 square lies the background.
        for (const auto& [x, y] : {std::pair{x0 - 1, y0 + 4}, std::pair{x0 + 32, y0 + 4},
                                   std::pair{x0 + 4, y0 - 1}, std::pair{x0 + 4, y0 + 32}}) {
            // These four points touch the square from outside, one on each side, so a crosshair
            // that is too large or shifted by one pixel is caught.
            EXPECT_TRUE(test::near(p.rgba(x, y), background, 1)) << "pixel " << x << "," << y;
        }
    }
}

TEST_F(GuiTest, MissingOrBrokenContentIsAnError) {
    struct Case {
        const char* name;
        const char* file;
        std::optional<std::vector<uint8_t>> content;  // nullopt: removed
    };
    const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', 'y', 't', 'h', 'i', 'n', 'g', '!'};
    // The font and the crosshair are each tried once missing and once present but unreadable,
    // since the two failures arise at different steps: opening the file and decoding it.
    const Case cases[] = {
        {"no font", GUI_FONT_FILE, std::nullopt},
        {"font is not TrueType", GUI_FONT_FILE, junk},
        {"no crosshair", CROSSHAIR_FILE, std::nullopt},
        {"crosshair is not an image", CROSSHAIR_FILE, junk},
    };
    for (const Case& c : cases) {
        const fs::path file = content_.root() / "resources" / c.file;
        const fs::path saved = content_.root() / "saved";
        // Keeps a copy to restore from. Overwriting is needed from the second case on, when the
        // copy of the previous one is still there.
        fs::copy_file(file, saved, fs::copy_options::overwrite_existing);
        if (c.content) {
            content_.write(std::string("resources/") + c.file, *c.content);
        } else {
            fs::remove(file);
        }
        auto gui = Gui::create(device(), queue(), FORMAT, content_.root());
        ASSERT_FALSE(gui.ok()) << c.name;
        // The message has to contain the file's name, so that a user can tell which of the two
        // files is at fault.
        EXPECT_NE(gui.error().message.find(c.file), std::string::npos)
            << c.name << ": the message should name the file: " << gui.error().message;
        // Puts the good file back so that the next case has a single bad file, and the error can
        // be traced to it.
        fs::copy_file(saved, file, fs::copy_options::overwrite_existing);
    }
    // Shows that the errors above came from the damaged files and not from the folder or the
    // device.
    EXPECT_TRUE(Gui::create(device(), queue(), FORMAT, content_.root()).ok()) << "the restored content loads";
}

}  // namespace
}  // namespace vellmora
