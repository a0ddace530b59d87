// The game menu, shown over the running world by Escape: Resume, Worlds,
// Settings, Quit. Each screen is a plain function of the state it is handed;
// draw_menu returns what the player chose and the frame loop carries it out.
// The menu keeps no copy of the settings or of the worlds: they come in with
// every frame.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "gui/gui.h"
#include "settings/settings.h"
#include "worlds/worlds.h"

namespace vellmora {

enum class MenuScreen { Main, Worlds, NewWorld, Rename, ConfirmDelete, Settings, Join, Joining };

// What the menu shows beside its own state, handed in every frame.
struct MenuView {
    const Settings* settings = nullptr;
    const std::vector<WorldEntry>* worlds = nullptr;  // as last listed
    std::filesystem::path playing;                    // this game's world file, if any
    std::string suggested_name;                       // for a new world
    std::string saving_problem;                       // why worlds cannot be kept, if they cannot
    int64_t now = 0;                                  // seconds since 1970, for "last played"
    bool can_resume = true;                           // there is a world to go back to
    std::string join_status;                          // while joining a server: what is happening
    float join_fraction = 0.0f;                       // and how far the join is, 0 to 1
};

struct MenuState {
    bool visible = false;
    MenuScreen screen = MenuScreen::Main;
    int selected = -1;  // the chosen row of the worlds list
    std::array<char, MAX_WORLD_NAME + 1> name{};
    std::array<char, 24> seed{};
    std::array<char, 256> address{};     // of a server to join
    std::array<char, 65> player_name{};  // 16 characters of up to 4 bytes
    std::array<char, 256> password{};
    std::string error;  // shown in red until the player chooses again
    // Where the menu's panel and its widgets were drawn in the last frame: a
    // click inside the panel belongs to the menu, one outside to the world.
    PixelRect panel{};
    std::vector<std::pair<std::string, PixelRect>> widgets;
    bool screen_changed = true;  // the widgets are those of a screen just shown
};

namespace menu {
struct Resume {};
struct Quit {};
struct ListWorlds {};  // the Worlds screen opened: list them again
struct Continue {
    WorldEntry world;
};
struct NewWorld {
    std::string name;
    std::optional<uint64_t> seed;
};
struct Rename {
    WorldEntry world;
    std::string name;
};
struct Delete {
    WorldEntry world;
};
struct OpenWorldsFolder {};
struct Join {
    std::string address, name, password;  // as typed; the frame loop checks them
};
struct CancelJoin {};
struct ChangeSettings {
    Settings settings;
};
}  // namespace menu

using MenuChoice = std::variant<std::monostate, menu::Resume, menu::Quit, menu::ListWorlds, menu::Continue,
                                menu::NewWorld, menu::Rename, menu::Delete, menu::OpenWorldsFolder,
                                menu::ChangeSettings, menu::Join, menu::CancelJoin>;

// Shows the menu on the main screen, or hides it.
void show_menu(MenuState& state);
void hide_menu(MenuState& state);
// Goes to `screen`; the error line is cleared.
void open_screen(MenuState& state, MenuScreen screen);
// Shows the menu on the join screen with `error` (a refusal, a lost connection).
void show_join_error(MenuState& state, std::string error);
// Fills the join screen's address and name fields (a join from the command
// line, or one just tried), so that a refusal can be mended and tried again.
void fill_join_fields(MenuState& state, std::string_view address, std::string_view name);

// Builds the visible menu into the current Gui frame (call it as the Gui's
// layer) and returns the player's choice, if any.
MenuChoice draw_menu(MenuState& state, const MenuView& view);

// True when (x, y) lies on the menu's panel as last drawn.
bool menu_contains(const MenuState& state, float x, float y);

}  // namespace vellmora
