/*
 * Draws the game menu as one centred ImGui panel and reports what the player chose as a
 * MenuChoice. draw_menu is the frame's entry: it draws the title and any error, then hands over to
 * the function for state.screen. Those functions move between screens themselves through
 * open_screen, but work on worlds, settings or servers is only returned for the caller to carry
 * out. MenuState holds what lasts between frames (screen, selection, text buffers, error), while
 * MenuView brings in what the menu shows. Each frame also rebuilds the widget rectangles and the
 * panel's bounds, which menu_contains tests against.
 */
#include "menu/menu.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "options/options.h"

namespace vellmora {

namespace {

constexpr float PANEL_WIDTH = 460.0f;
constexpr float BUTTON_HEIGHT = 30.0f;
constexpr float LIST_HEIGHT = 200.0f;
const ImVec4 ERROR_COLOR(1.0f, 0.4f, 0.4f, 1.0f);
const ImVec4 DIM_COLOR(0.75f, 0.75f, 0.75f, 1.0f);

// The widget just drawn, recorded by its label for the click test and the log.
void record(MenuState& state, const char* label) {
    // ImGui reports the rectangle of the last item submitted, so this must be called right after
    // the widget, before any other text or control is drawn.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    state.widgets.emplace_back(label, PixelRect{min.x, min.y, max.x, max.y});
}

bool button(MenuState& state, const char* label, bool enabled = true) {
    if (!enabled) ImGui::BeginDisabled();
    // A width of -FLT_MIN stretches the button to the right edge of the content area.
    const bool pressed = ImGui::Button(label, ImVec2(-FLT_MIN, BUTTON_HEIGHT));
    if (!enabled) ImGui::EndDisabled();
    // Disabled buttons are recorded as well, so a label in state.widgets does not mean that it can
    // be pressed.
    record(state, label);
    return pressed && enabled;
}

// Two buttons side by side, each half the width.
std::pair<bool, bool> button_pair(MenuState& state, const char* left, const char* right,
                                  bool left_enabled = true, bool right_enabled = true) {
    // The gap between the buttons is taken off before halving: 428 points of content with a
    // spacing of 8 give 210 each.
    const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
    auto half_button = [&](const char* label, bool enabled) {
        if (!enabled) ImGui::BeginDisabled();
        const bool pressed = ImGui::Button(label, ImVec2(half, BUTTON_HEIGHT));
        if (!enabled) ImGui::EndDisabled();
        record(state, label);
        return pressed && enabled;
    };
    // Drawn in its own statement because SameLine has to fall between the two buttons.
    const bool first = half_button(left, left_enabled);
    ImGui::SameLine();
    return {first, half_button(right, right_enabled)};
}

void copy_text(std::span<char> buffer, std::string_view text) {
    // Text that does not fit is cut to leave room for the terminator: a 10-byte buffer takes 9
    // bytes. The buffer must hold at least one char, or size() - 1 wraps around.
    const size_t n = std::min(text.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), text.data(), n);
    buffer[n] = '\0';
}

// Null when there is no list, nothing is selected or the index has run past a list that became
// shorter. The result points into view.worlds, so it is good only as long as that list is
// unchanged.
const WorldEntry* selected_world(const MenuState& state, const MenuView& view) {
    if (view.worlds == nullptr || state.selected < 0 ||
        static_cast<size_t>(state.selected) >= view.worlds->size())
        return nullptr;
    return &(*view.worlds)[static_cast<size_t>(state.selected)];
}

bool is_playing(const MenuView& view, const WorldEntry& world) {
    std::error_code error;
    // Compares the folders themselves, not the spelling of their paths. With the error_code
    // overload a folder that cannot be looked up counts as not playing instead of throwing.
    return !view.playing.empty() && std::filesystem::equivalent(view.playing, world.path, error);
}

MenuChoice main_screen(MenuState& state, const MenuView& view) {
    if (button(state, "Resume", view.can_resume)) return menu::Resume{};
    if (button(state, "Worlds")) {
        // The screen switches at once, while ListWorlds asks the caller for the entries; until
        // view.worlds is set, worlds_screen shows an empty list.
        open_screen(state, MenuScreen::Worlds);
        return menu::ListWorlds{};
    }
    if (button(state, "Join a server")) open_screen(state, MenuScreen::Join);
    if (button(state, "Settings")) open_screen(state, MenuScreen::Settings);
    if (button(state, "Quit")) return menu::Quit{};
    return {};
}

MenuChoice worlds_screen(MenuState& state, const MenuView& view) {
    if (!view.saving_problem.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ERROR_COLOR);
        ImGui::TextWrapped("Worlds cannot be saved: %s", view.saving_problem.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::BeginChild("worlds-list", ImVec2(0.0f, LIST_HEIGHT), true);
    const std::vector<WorldEntry> none;
    // A missing list is treated as an empty one. `none` is a named local so that the reference
    // stays valid to the end of the function.
    const std::vector<WorldEntry>& worlds = view.worlds != nullptr ? *view.worlds : none;
    if (worlds.empty()) ImGui::TextColored(DIM_COLOR, "No worlds kept yet.");
    for (size_t i = 0; i < worlds.size(); ++i) {
        const WorldEntry& world = worlds[i];
        // The index keeps the ImGui ids of worlds with equal names apart.
        ImGui::PushID(static_cast<int>(i));
        std::string first = world.name;
        if (is_playing(view, world)) first += "  (playing now)";
        if (ImGui::Selectable(first.c_str(), state.selected == static_cast<int>(i)))
            state.selected = static_cast<int>(i);
        // Recorded under the bare name, without the "(playing now)" suffix, so the label stays the
        // same whether or not the world is being played. The rectangle covers the first line only,
        // as the details are drawn afterwards.
        record(state, world.name.c_str());
        std::string second;
        if (world.problem.empty()) {
            second = "seed " + std::to_string(world.seed) + ", " + std::to_string(world.stored_changes) +
                     (world.stored_changes == 1 ? " change" : " changes") + ", " +
                     last_played_text(world.last_played, view.now);
        } else {
            second = world.problem;
        }
        ImGui::PushStyleColor(ImGuiCol_Text, DIM_COLOR);
        ImGui::Indent();
        ImGui::TextWrapped("%s", second.c_str());
        ImGui::Unindent();
        ImGui::PopStyleColor();
        ImGui::PopID();
    }
    // Has to match BeginChild on every path, so nothing inside the list may return early.
    ImGui::EndChild();

    const WorldEntry* chosen = selected_world(state, view);
    // Continue needs a world that has no problem and is not the one being played.
    const bool usable = chosen != nullptr && chosen->problem.empty();
    const bool playing = chosen != nullptr && is_playing(view, *chosen);
    const auto [resume, create] = button_pair(state, "Continue", "New world", usable && !playing);
    // Dereferencing is sound because button_pair returns true only for an enabled button, and this
    // one is enabled only with a world chosen. Rename below relies on the same rule.
    if (resume) return menu::Continue{*chosen};
    if (create) {
        open_screen(state, MenuScreen::NewWorld);
        // open_screen leaves the text buffers alone, so the fields are reset here; otherwise the
        // name and seed typed last time would reappear.
        copy_text(state.name, view.suggested_name);
        state.seed[0] = '\0';
    }
    // A world with a problem can still be renamed or deleted; one being played or marked in use
    // cannot.
    const bool changeable = chosen != nullptr && !playing && !chosen->in_use;
    const auto [rename, remove] = button_pair(state, "Rename", "Delete", changeable, changeable);
    if (rename) {
        open_screen(state, MenuScreen::Rename);
        copy_text(state.name, chosen->name);
    }
    // Nothing is deleted from here: menu::Delete is returned only by the confirmation screen.
    if (remove) open_screen(state, MenuScreen::ConfirmDelete);
    const auto [folder, back] = button_pair(state, "Open worlds folder", "Back");
    if (folder) return menu::OpenWorldsFolder{};
    if (back) open_screen(state, MenuScreen::Main);
    return {};
}

MenuChoice new_world_screen(MenuState& state) {
    ImGui::TextUnformatted("Name");
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The "##" label shows no text and serves as the id; the visible caption is the line above,
    // and the field is recorded under a name of its own.
    ImGui::InputText("##name", state.name.data(), state.name.size());
    record(state, "Name");
    ImGui::TextUnformatted("Seed (leave empty for a random one)");
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##seed", state.seed.data(), state.seed.size(), ImGuiInputTextFlags_CharsDecimal);
    record(state, "Seed");
    const auto [create, back] = button_pair(state, "Create", "Back");
    if (back) open_screen(state, MenuScreen::Worlds);
    if (!create) return {};
    Result<std::string> name = check_world_name(state.name.data());
    if (!name) {
        // draw_menu has already passed the error line in this frame, so the message appears in the
        // next one and stays until it is replaced or a screen is opened.
        state.error = name.error().message;
        return {};
    }
    std::optional<uint64_t> seed;
    // An empty field is valid and leaves `seed` as nullopt, which is how a random seed is
    // requested. The decimal filter still lets signs and points through, so anything typed must be
    // parsed before it counts as a number.
    if (state.seed[0] != '\0') {
        seed = parse_u64(state.seed.data());
        if (!seed) {
            state.error = "the seed is a whole number from 0 to 18446744073709551615";
            return {};
        }
    }
    // Uses the name returned by check_world_name, not the raw buffer.
    return menu::NewWorld{*name, seed};
}

MenuChoice rename_screen(MenuState& state, const MenuView& view) {
    const WorldEntry* chosen = selected_world(state, view);
    // The selection can vanish while this screen is open, for example when the list is replaced by
    // a shorter one; the player then goes back to the list.
    if (chosen == nullptr) {
        open_screen(state, MenuScreen::Worlds);
        return {};
    }
    ImGui::Text("New name for \"%s\"", chosen->name.c_str());
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##name", state.name.data(), state.name.size());
    record(state, "Name");
    const auto [rename, back] = button_pair(state, "Rename", "Back");
    if (back) open_screen(state, MenuScreen::Worlds);
    if (rename) return menu::Rename{*chosen, state.name.data()};
    return {};
}

MenuChoice confirm_delete_screen(MenuState& state, const MenuView& view) {
    const WorldEntry* chosen = selected_world(state, view);
    if (chosen == nullptr) {
        open_screen(state, MenuScreen::Worlds);
        return {};
    }
    ImGui::TextWrapped("Delete \"%s\" for good? Everything built in it is lost.", chosen->name.c_str());
    const auto [remove, keep] = button_pair(state, "Delete for good", "Keep it");
    if (keep) open_screen(state, MenuScreen::Worlds);
    // The screen is left as it is; moving on after the deletion is up to whoever handles the
    // choice.
    if (remove) return menu::Delete{*chosen};
    return {};
}

MenuChoice settings_screen(MenuState& state, const MenuView& view) {
    // view.settings must not be null while this screen is shown; join_screen, in contrast, accepts
    // null.
    Settings settings = *view.settings;  // this frame's edit; the frame loop keeps the real one
    bool changed = false;
    const float label_width = 200.0f;
    auto row = [&](const char* label) {
        ImGui::TextUnformatted(label);
        ImGui::SameLine(label_width);
        ImGui::SetNextItemWidth(-FLT_MIN);
    };
    row("Mouse sensitivity");
    // `|=` always evaluates its right side, so every control is drawn even after an earlier one
    // has changed; `||` would skip the rest. The logarithmic scale gives equal slider distances
    // equal factors.
    changed |= ImGui::SliderFloat("##sensitivity", &settings.mouse_sensitivity, MIN_MOUSE_SENSITIVITY,
                                  MAX_MOUSE_SENSITIVITY, "%.2fx", ImGuiSliderFlags_Logarithmic);
    record(state, "Mouse sensitivity");
    row("Invert mouse Y");
    changed |= ImGui::Checkbox("##invert", &settings.invert_mouse_y);
    record(state, "Invert mouse Y");
    row("Field of view");
    changed |= ImGui::SliderFloat("##fov", &settings.field_of_view, MIN_FIELD_OF_VIEW, MAX_FIELD_OF_VIEW,
                                  "%.0f deg");
    record(state, "Field of view");
    row("Sound volume");
    changed |= ImGui::SliderInt("##volume", &settings.volume, MIN_VOLUME, MAX_VOLUME, "%d %%");
    record(state, "Sound volume");
    row("Full screen");
    changed |= ImGui::Checkbox("##fullscreen", &settings.fullscreen);
    record(state, "Full screen");
    row("Vertical sync");
    changed |= ImGui::Checkbox("##vsync", &settings.vsync);
    record(state, "Vertical sync");
    row("Debug overlay at start");
    changed |= ImGui::Checkbox("##debug", &settings.show_debug_overlay);
    record(state, "Debug overlay at start");
    // Handled without returning, so a change made in the same frame is still delivered below.
    if (button(state, "Back")) open_screen(state, MenuScreen::Main);
    if (!changed) return {};
    // clamp_settings requires a list to write to; whatever it puts there is dropped, and the
    // player just sees the value in range.
    std::vector<std::string> ignored;
    clamp_settings(settings, ignored);  // typed-in values (ctrl+click) stay in range too
    return menu::ChangeSettings{std::move(settings)};
}

MenuChoice join_screen(MenuState& state, const MenuView& view) {
    ImGui::TextUnformatted("Server address (host or host:port)");
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##address", state.address.data(), state.address.size());
    record(state, "Server address");
    const std::vector<std::string> none;
    const std::vector<std::string>& recent = view.settings != nullptr ? view.settings->recent_servers : none;
    for (size_t i = 0; i < recent.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        // The highlight follows the text in the address field, so typing a recent address by hand
        // marks its row as well. A click only fills the field; joining still takes the button.
        if (ImGui::Selectable(recent[i].c_str(), recent[i] == state.address.data()))
            copy_text(state.address, recent[i]);
        record(state, recent[i].c_str());
        ImGui::PopID();
    }
    ImGui::TextUnformatted("Your name");
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##player_name", state.player_name.data(), state.player_name.size());
    record(state, "Your name");
    ImGui::TextUnformatted("Password (if the server asks for one)");
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##password", state.password.data(), state.password.size(),
                     ImGuiInputTextFlags_Password);
    record(state, "Password");
    const auto [join, back] = button_pair(state, "Join", "Back");
    if (back) open_screen(state, MenuScreen::Main);
    // The three fields go out as typed, each read up to its terminator; no check is made here.
    if (join) return menu::Join{state.address.data(), state.player_name.data(), state.password.data()};
    return {};
}

MenuChoice joining_screen(MenuState& state, const MenuView& view) {
    ImGui::TextWrapped("%s", view.join_status.c_str());
    // The empty overlay string suppresses the percentage that ImGui would write on the bar by
    // default.
    ImGui::ProgressBar(view.join_fraction, ImVec2(-FLT_MIN, 0.0f), "");
    record(state, "Progress");
    if (button(state, "Cancel")) return menu::CancelJoin{};
    return {};
}

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a screen is added.
const char* title_of(MenuScreen screen) {
    switch (screen) {
        case MenuScreen::Main:
            return "Game menu";
        case MenuScreen::Worlds:
            return "Worlds";
        case MenuScreen::NewWorld:
            return "New world";
        case MenuScreen::Rename:
            return "Rename world";
        case MenuScreen::ConfirmDelete:
            return "Delete world";
        case MenuScreen::Settings:
            return "Settings";
        case MenuScreen::Join:
            return "Join a server";
        case MenuScreen::Joining:
            return "Joining";
    }
    return "";
}

}  // namespace

// Starts at the main screen whatever was open before; the selection and the typed text are kept.
void show_menu(MenuState& state) {
    state.visible = true;
    open_screen(state, MenuScreen::Main);
}

void hide_menu(MenuState& state) {
    state.visible = false;
    // Drops the last frame's rectangles, so no click can be matched to a widget that is no longer
    // on screen.
    state.panel = {};
    state.widgets.clear();
}

void open_screen(MenuState& state, MenuScreen screen) {
    state.screen = screen;
    // An error belongs to the screen it arose on, so it does not follow the player to the next.
    // Code that opens a screen and reports an error must set the error afterwards, as
    // show_join_error does.
    state.error.clear();
    state.screen_changed = true;
}

void show_join_error(MenuState& state, std::string error) {
    state.visible = true;
    open_screen(state, MenuScreen::Join);
    state.error = std::move(error);
}

void fill_join_fields(MenuState& state, std::string_view address, std::string_view name) {
    copy_text(state.address, address);
    copy_text(state.player_name, name);
}

MenuChoice draw_menu(MenuState& state, const MenuView& view) {
    if (!state.visible) return {};
    state.widgets.clear();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // These must come before Begin, which reads the window padding and border; the four pushes are
    // balanced by PopStyleVar(4) at the end.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f, 14.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 5.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 8.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    // Placed by its centre in every frame, so the panel stays centred when its automatic height
    // changes with the content.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A display narrower than 460 points gets a panel of its full width; the height of 0 lets
    // ImGui fit the content.
    ImGui::SetNextWindowSize(ImVec2(std::min(PANEL_WIDTH, display.x), 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.92f);
    ImGui::Begin("menu", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(title_of(state.screen));
    ImGui::Separator();
    if (!state.error.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ERROR_COLOR);
        // Passed through "%s" so that a percent sign in the message is not read as a format.
        ImGui::TextWrapped("%s", state.error.c_str());
        ImGui::PopStyleColor();
    }
    // The screen function may change state.screen while it draws. The rest of this frame still
    // shows the old screen; the new one appears with its own title in the next.
    const MenuScreen drawn = state.screen;
    MenuChoice choice;
    switch (drawn) {
        case MenuScreen::Main:
            choice = main_screen(state, view);
            break;
        case MenuScreen::Worlds:
            choice = worlds_screen(state, view);
            break;
        case MenuScreen::NewWorld:
            choice = new_world_screen(state);
            break;
        case MenuScreen::Rename:
            choice = rename_screen(state, view);
            break;
        case MenuScreen::ConfirmDelete:
            choice = confirm_delete_screen(state, view);
            break;
        case MenuScreen::Settings:
            choice = settings_screen(state, view);
            break;
        case MenuScreen::Join:
            choice = join_screen(state, view);
            break;
        case MenuScreen::Joining:
            choice = joining_screen(state, view);
            break;
    }
    // Position and size are those of the current window, so they have to be read before End.
    const ImVec2 position = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    state.panel = {position.x, position.y, position.x + size.x, position.y + size.y};
    ImGui::End();
    ImGui::PopStyleVar(4);
    return choice;
}

bool menu_contains(const MenuState& state, float x, float y) {
    // Left and top edges count as inside, right and bottom as outside: on a display 800 points
    // wide the panel spans 170 to 630, so x = 170 hits and x = 630 misses.
    return state.visible && x >= state.panel.x0 && x < state.panel.x1 && y >= state.panel.y0 &&
           y < state.panel.y1;
}

}  // namespace vellmora
