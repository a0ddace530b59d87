/*
 * Writes real settings files, loads them and checks how much a bad one may cost. Loading hands
 * back usable settings plus a list of warnings: a missing file gives defaults and no warning, a
 * bad value costs that value alone, and a file that is not a JSON object costs everything and is
 * set aside as .bad. Keys the game does not know travel through a load and a save in other_keys.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vellmora {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // One folder per test name, emptied first, so neither another test nor a .bad file from an
        // earlier run can be seen. It is left in place afterwards.
        folder = fs::path(VM_BINARY_DIR) / "test-settings" / info->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = folder / "settings.json";
    }
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the next load. Binary mode keeps the bytes as given.
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path folder, file;
};

TEST_F(SettingsFile, MissingFileGivesDefaultsQuietly) {
    const LoadedSettings loaded = load_settings(file);
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsFile, EveryValueSurvivesARoundTrip) {
    Settings settings;
    settings.mouse_sensitivity = 2.5f;
    settings.invert_mouse_y = true;
    settings.field_of_view = 90.0f;
    settings.volume = 35;
    settings.fullscreen = true;
    settings.vsync = false;
    settings.show_debug_overlay = true;
    settings.recent_servers = {"example.org:40711", "10.0.0.2:5000"};
    // Not a name is_valid_player_name would accept, yet the file must keep it as typed.
    settings.player_name = "Åsa 42";
    ASSERT_TRUE(save_settings(file, settings).ok());
    const LoadedSettings loaded = load_settings(file);
    EXPECT_EQ(loaded.settings, settings);
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_FALSE(fs::exists(folder / "settings.json.new"));  // the temporary file is gone
}

// A newer game's keys and a player's own notes are kept, whatever their JSON type.
TEST_F(SettingsFile, UnknownKeysAreKeptWhenRewritten) {
    write(R"({"volume": 40, "render_distance": 12, "notes": {"a": [1, "two", null]}, "vsync": false})");
    LoadedSettings loaded = load_settings(file);
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_EQ(loaded.settings.volume, 40);
    EXPECT_FALSE(loaded.settings.vsync);
    loaded.settings.volume = 80;
    ASSERT_TRUE(save_settings(file, loaded.settings).ok());

    const std::string text = read(file);
    // Looks in the file itself, and so depends on the writer putting a space after the colon.
    EXPECT_NE(text.find(R"("render_distance": 12)"), std::string::npos) << text;
    const LoadedSettings again = load_settings(file);
    EXPECT_EQ(again.settings.volume, 80);
    EXPECT_EQ(again.settings.other_keys, loaded.settings.other_keys);
    ASSERT_EQ(again.settings.other_keys.size(), 2u);
    const auto notes = std::find_if(again.settings.other_keys.begin(), again.settings.other_keys.end(),
                                    [](const auto& key) { return key.first == "notes"; });
    ASSERT_NE(notes, again.settings.other_keys.end());
    // other_keys holds each value as compact JSON text, so the spaces of the input are gone.
    EXPECT_EQ(notes->second, R"({"a":[1,"two",null]})");
}

TEST_F(SettingsFile, DamagedFileGivesDefaultsAWarningAndIsKeptAsBad) {
    const std::string cases[] = {
        "{\"volume\": 40,",  // cut short
        "[1, 2, 3]",         // JSON, but not an object
        "",                  // empty
        "\xff\xfe garbage",  // not text
    };
    for (const std::string& text : cases) {
        // The load of the previous case moved the file away, so it is written anew, and the
        // earlier .bad file has to give way to this one's.
        write(text);
        const LoadedSettings loaded = load_settings(file);
        EXPECT_EQ(loaded.settings, Settings{}) << text;
        ASSERT_EQ(loaded.warnings.size(), 1u) << text;
        EXPECT_NE(loaded.warnings[0].find("settings.json.bad"), std::string::npos) << loaded.warnings[0];
        EXPECT_FALSE(fs::exists(file)) << text;
        EXPECT_EQ(read(folder / "settings.json.bad"), text);
    }
}

TEST_F(SettingsFile, OutOfRangeValuesAreClampedWithAWarningEach) {
    struct Case {
        const char* json;
        float sensitivity, fov;
        int volume;
        size_t warnings;
    };
    // Sensitivity is held to 0.1 to 10, field of view to 40 to 110 and volume to 0 to 100; keys
    // left out take the defaults 1.0, 45 and 100. So a field of view of 10 with a volume of 250
    // gives 40, 100 and two warnings. 1e300 fits no int, so it must be clamped before it is
    // converted.
    const Case cases[] = {
        {R"({"mouse_sensitivity": 0.01})", 0.1f, 45.0f, 100, 1},
        {R"({"mouse_sensitivity": 25})", 10.0f, 45.0f, 100, 1},
        {R"({"field_of_view": 10, "volume": 250})", 1.0f, 40.0f, 100, 2},
        {R"({"field_of_view": 170, "volume": -5})", 1.0f, 110.0f, 0, 2},
        {R"({"field_of_view": 110, "volume": 0, "mouse_sensitivity": 10})", 10.0f, 110.0f, 0,
         0},  // edges hold
        {R"({"volume": 1e300})", 1.0f, 45.0f, 100, 1},
    };
    for (const Case& c : cases) {
        write(c.json);
        const LoadedSettings loaded = load_settings(file);
        EXPECT_FLOAT_EQ(loaded.settings.mouse_sensitivity, c.sensitivity) << c.json;
        EXPECT_FLOAT_EQ(loaded.settings.field_of_view, c.fov) << c.json;
        EXPECT_EQ(loaded.settings.volume, c.volume) << c.json;
        EXPECT_EQ(loaded.warnings.size(), c.warnings) << c.json;
        EXPECT_TRUE(fs::exists(file)) << "a clamped file is not bad";
    }
}

// A value of the wrong type costs only that value.
TEST_F(SettingsFile, WrongTypeFallsBackForThatKeyOnly) {
    // Three of the four values are wrong. The list of numbers counts as one bad value, with one
    // warning, not one for each entry.
    write(R"({"vsync": "no", "field_of_view": "wide", "volume": 30, "recent_servers": [1, 2]})");
    const LoadedSettings loaded = load_settings(file);
    EXPECT_TRUE(loaded.settings.vsync);
    EXPECT_FLOAT_EQ(loaded.settings.field_of_view, 45.0f);
    EXPECT_EQ(loaded.settings.volume, 30);
    EXPECT_TRUE(loaded.settings.recent_servers.empty());
    EXPECT_EQ(loaded.warnings.size(), 3u);
}

TEST_F(SettingsFile, SavingIntoAMissingFolderFailsAndLeavesNothing) {
    const fs::path gone = folder / "no-such-folder" / "settings.json";
    // Saving does not create the missing folder; the failure comes back in the result.
    EXPECT_FALSE(save_settings(gone, Settings{}).ok());
    EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
}  // namespace vellmora
