#include "app/app.h"

#include <SDL2/SDL.h>
#include <spdlog/spdlog.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/frame_report.h"
#include "auth/auth.h"
#include "common/fatal.h"
#include "common/heap.h"
#include "common/paths.h"
#include "engine/engine.h"
#include "fingerprint/fingerprint.h"
#include "generator/noise.h"
#include "gui/social.h"
#include "input/focus.h"
#include "input/input.h"
#include "menu/menu.h"
#include "protocol/protocol.h"
#include "remote/remote.h"
#include "resources/resources.h"
#include "session/session.h"
#include "settings/settings.h"
#include "store/store.h"
#include "timedemo/timedemo.h"
#include "window/window.h"
#include "worlds/worlds.h"

namespace vellmora {

namespace {

using Clock = std::chrono::steady_clock;

int64_t seconds_since_epoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The --world file, opened before the window so that a refused file stops the
// game with one line and no window.
WorldStore open_world_store(const std::string& path, std::optional<uint64_t> seed) {
    Result<WorldStore> store = WorldStore::open(path_from_utf8(path), WORLD_SIZE, seed, std::cerr);
    if (!store) fatal(store.error().message, store.error().exit_status);
    return std::move(store.value());
}

// The keys a text field of the menu edits with; nullopt for the rest.
std::optional<GuiKey> gui_key(const SDL_Keysym& key) {
    switch (key.sym) {
        case SDLK_TAB:
            return GuiKey::Tab;
        case SDLK_LEFT:
            return GuiKey::Left;
        case SDLK_RIGHT:
            return GuiKey::Right;
        case SDLK_UP:
            return GuiKey::Up;
        case SDLK_DOWN:
            return GuiKey::Down;
        case SDLK_HOME:
            return GuiKey::Home;
        case SDLK_END:
            return GuiKey::End;
        case SDLK_DELETE:
            return GuiKey::Delete;
        case SDLK_BACKSPACE:
            return GuiKey::Backspace;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return GuiKey::Enter;
        case SDLK_a:
            // Ctrl+A selects all; any release of A lets go, whichever key was released first.
            return GuiKey::SelectAll;
        default:
            return std::nullopt;
    }
}

// A folder as a file:// address for the system's file manager.
std::string file_url(const std::filesystem::path& folder) {
    std::string url = "file://";
    const std::string text = path_to_utf8(std::filesystem::absolute(folder));
#ifdef _WIN32
    url += '/';
#endif
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::string_view("/-._~:").find(c) != std::string_view::npos) {
            url += c;
        } else if (c == '\\') {  // Windows' separator
            url += '/';
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            url += escaped;
        }
    }
    return url;
}

}  // namespace

FrameTime split_duration(Clock::duration d) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    if (nanos <= 0) return {0, 0};
    return {static_cast<uint64_t>(nanos / 1'000'000'000), static_cast<uint32_t>(nanos % 1'000'000'000)};
}

// --- The loop --------------------------------------------------------------------------------

namespace {

// A world on its way in, by the one road every start takes: a world of one's
// own generated and meshed on the job pool, or a server's joined and then
// meshed, while the frame loop goes on drawing and answering.
struct Entry {
    struct Own {
        std::optional<WorldStore> store;  // none for the timedemo, or when worlds cannot be kept
        Keeping keeping;
    };
    struct Join {
        std::unique_ptr<RemoteLink> link;
        std::string name;
    };
    std::variant<Own, Join> from;
    std::optional<WorldBuild> build;  // a server's world, once it has arrived whole
    Clock::time_point started;
    bool at_start = false;  // the game's first world: its first frame is start-up's end
};

struct FrameLoop {
    Window window;
    Engine engine;
    std::filesystem::path resources_root;
    KeyTimes key_times;
    StartupTimings* startup = nullptr;  // filled in when the first world is entered
    std::optional<Session> session{};   // the world being played; empty while none is
    std::optional<Entry> entry{};       // the world being entered, if one is
    Focus focus = Focus::World;         // who has the input
    MenuState menu{};
    std::vector<WorldEntry> worlds{};  // as the Worlds screen last listed them
    std::string suggested_name{};      // for a new world, found when they were listed
    InputState input{};
    Clock::time_point last_frame = Clock::now();
    SurfaceErrorLog surface_errors{};
    bool running = true;
    bool settings_unsaved = false;
    std::array<bool, 3> menu_buttons_down{};  // presses the menu took, whose releases go there too
    std::vector<std::pair<std::string, PixelRect>> logged_widgets{};
    std::optional<Clock::time_point> switch_started{};  // a world was chosen in the menu then
    double switch_longest_ms = 0;                       // the longest frame since switch_started
    std::optional<ContentFingerprint> content{};        // found at the first join
    ChatInput chat{};
    bool swallow_text = false;      // the T that opened the chat is not its first letter
    bool disconnect_shown = false;  // the ended connection's reason went to the menu
    uint64_t frames_presented = 0;

    // There is a world to go back to from the menu.
    bool playable() const { return session && !session->disconnected(); }
    // Start-up's own world is still being built: nothing counts as the first frame yet.
    bool starting() const { return entry && entry->at_start; }

    // --- Who has the input ---------------------------------------------------------------------

    // Moves the input on by `event`, and makes the screen say so: the menu
    // shown or hidden, the chat line open or closed, the cursor free wherever
    // the world is not played. Returning to the world by a click, Resume or a
    // world entered captures the cursor (`capture`: not for start-up's world,
    // which waits for the player's first click).
    void on(FocusEvent event, bool capture = true) {
        const Focus before = focus;
        focus = next_focus(focus, event, playable());
        if (focus == before) return;
        spdlog::debug("Input: {} -> {}", focus_name(before), focus_name(focus));
        if (before == Focus::Chat) chat.open = false;
        if (focus == Focus::Chat) open_chat();
        if (shows_menu(focus) && !menu.visible) show_menu(menu);
        if (!shows_menu(focus) && menu.visible) hide_menu(menu);
        if (focus != Focus::World && focus != Focus::Chat && input.cursor_grabbed) release_cursor();
        const bool back_to_world = event == FocusEvent::Resume || event == FocusEvent::WorldEntered;
        if (focus == Focus::World && back_to_world && capture && !input.cursor_grabbed) capture_cursor();
    }

    void capture_cursor() {
        input.cursor_grabbed = true;
        window.set_cursor_captured(true);
    }

    void release_cursor() {
        input.cursor_grabbed = false;
        window.set_cursor_captured(false);
    }

    // The window's side of what input routing decided about the cursor.
    void apply(CursorChange change) {
        if (change == CursorChange::None) return;
        window.set_cursor_captured(change == CursorChange::Capture);
        if (change == CursorChange::Capture) on(FocusEvent::Resume);
    }

    // A text field of the menu takes or lets go of the keyboard in the menu's frame.
    void follow_typing() {
        const bool typing = engine.gui().typing();
        if (focus == Focus::Menu && typing) on(FocusEvent::TypingBegan);
        if (focus == Focus::TextField && !typing) on(FocusEvent::TypingEnded);
    }

    void run(GameCommand command) {
        switch (command) {
            case GameCommand::Screenshot:
                engine.request_screenshot();
                break;
            case GameCommand::ToggleDebugOverlay:
                engine.toggle_debug();
                break;
            case GameCommand::ToggleFullscreen:
                // The new size arrives as a size-changed event like any resize.
                if (Status toggled = window.toggle_fullscreen(); !toggled) {
                    spdlog::error("{}", toggled.error().message);
                } else {
                    Settings next = engine.settings();
                    next.fullscreen = window.is_fullscreen();
                    engine.change_settings(std::move(next));
                    settings_unsaved = true;
                }
                break;
        }
    }

    void resize() {
        // The event carries logical units; the surface wants physical pixels.
        const Size size = window.drawable_size();
        engine.resize(size.width, size.height);
        if (session) session->resize(size.width, size.height);
    }

    // A key for the text field that has the keyboard (the menu's or the chat line).
    void type_key(const SDL_Keysym& keysym, bool pressed) {
        const std::optional<GuiKey> key = gui_key(keysym);
        const bool plain_a = key == GuiKey::SelectAll && pressed && (keysym.mod & KMOD_CTRL) == 0;
        if (key && !plain_a) engine.gui().key(*key, pressed);
    }

    void handle_key(const SDL_Event& sdl_event) {
        const SDL_KeyboardEvent& event = sdl_event.key;
        const bool pressed = event.type == SDL_KEYDOWN;
        const bool escape = event.keysym.sym == SDLK_ESCAPE;
        const bool first_press = pressed && event.repeat == 0;
        switch (focus) {
            case Focus::Chat:
                // Keys type; Escape closes the line unsent.
                if (escape) {
                    if (first_press) on(FocusEvent::Escape);
                } else {
                    type_key(event.keysym, pressed);
                }
                return;
            case Focus::TextField:
                if (!escape) return type_key(event.keysym, pressed);
                break;
            case Focus::World:
                if (event.keysym.sym == SDLK_t && first_press && playable() && session->remote() &&
                    input.cursor_grabbed)
                    return on(FocusEvent::OpenChat);
                break;
            case Focus::Menu:
            case Focus::Joining:
                if (std::optional<GuiKey> key = gui_key(event.keysym); key && *key == GuiKey::Enter)
                    engine.gui().key(*key, pressed);
                break;
            case Focus::Switching:
                break;
        }
        const std::optional<Key> key = translate_key(event.keysym.sym);
        if (!key) return;
        if (std::optional<GameCommand> command = game_command(*key, pressed, event.repeat != 0))
            run(*command);
        if (escape && first_press) on(FocusEvent::Escape);
        // Every key reaches the player of a world being played, captured or not.
        if (!playable()) return;
        apply(route_key(input, session->player(), *key, pressed, key_times.seconds(sdl_event)));
    }

    void handle_button(const SDL_MouseButtonEvent& event) {
        const bool pressed = event.type == SDL_MOUSEBUTTONDOWN;
        const int index = event.button == SDL_BUTTON_LEFT ? 0 : event.button == SDL_BUTTON_RIGHT ? 1 : 2;
        // A click on the menu's panel stays in the menu; one on the world outside
        // it captures the cursor as always, and never acts on a block.
        const bool to_menu = !input.cursor_grabbed && shows_menu(focus) &&
                             (menu_contains(menu, static_cast<float>(event.x), static_cast<float>(event.y)) ||
                              (!pressed && menu_buttons_down[index]));
        if (to_menu) {
            menu_buttons_down[index] = pressed;
            engine.gui().pointer_moved(static_cast<float>(event.x), static_cast<float>(event.y));
            engine.gui().pointer_button(index, pressed);
            return;
        }
        menu_buttons_down[index] = false;
        const bool to_world = focus == Focus::World || focus == Focus::Menu || focus == Focus::TextField;
        if (!playable() || !to_world) return;
        apply(route_button(input, session->player(), translate_button(event.button), pressed));
    }

    void handle(const SDL_Event& event) {
        const uint32_t game_window = window.id();
        key_times.observe(event);
        switch (event.type) {
            case SDL_QUIT:
                running = false;
                break;
            case SDL_WINDOWEVENT:
                if (event.window.windowID != game_window) break;
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) running = false;
                if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED)
                    resize();
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (event.key.windowID == game_window) handle_key(event);
                break;
            case SDL_TEXTINPUT:
                if (event.text.windowID != game_window) break;
                if (focus == Focus::Chat && std::exchange(swallow_text, false)) break;
                if (focus == Focus::Chat || shows_menu(focus)) engine.gui().text_input(event.text.text);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (event.button.windowID == game_window) handle_button(event.button);
                break;
            case SDL_MOUSEWHEEL:
                if (event.wheel.windowID != game_window) break;
                if (shows_menu(focus) && !input.cursor_grabbed) {
                    engine.gui().pointer_wheel(event.wheel.preciseY);
                    break;
                }
                if (!playable()) break;
                route_wheel(input, session->player(), WheelLines{event.wheel.preciseX, event.wheel.preciseY},
                            event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED);
                break;
            case SDL_MOUSEMOTION:
                // In relative mode these are the device's raw counts, not cursor positions.
                if (SDL_GetRelativeMouseMode() == SDL_TRUE) {
                    route_motion(input, event.motion.xrel, event.motion.yrel);
                } else if (shows_menu(focus)) {
                    engine.gui().pointer_moved(static_cast<float>(event.motion.x),
                                               static_cast<float>(event.motion.y));
                }
                break;
            default:
                break;
        }
    }

    // --- Chat -----------------------------------------------------------------------------------

    void open_chat() {
        chat.open = true;
        chat.just_opened = true;
        chat.text[0] = '\0';
        swallow_text = true;
        // Keys held when the line opened would walk on without their releases.
        session->player().release_movement();
    }

    // --- Entering a world -------------------------------------------------------------------

    void join_error(std::string text) {
        show_join_error(menu, std::move(text));
        on(FocusEvent::MenuShown);
    }

    void start_join(const std::string& typed_address, const std::string& name,
                    std::optional<std::string> password) {
        if (entry && std::holds_alternative<Entry::Join>(entry->from)) return;
        fill_join_fields(menu, typed_address, name);
        Result<ServerAddress> address = parse_server_address(typed_address);
        if (!address) return join_error(address.error().message);
        if (!is_valid_player_name(name))
            if (!is_valid_player_name(name))
                return join_error("a name is 1 to 16 letters, digits, '_' or '-'");
        if (!content) {
            Result<ContentFingerprint> found = content_fingerprint(resources_root);
            if (!found) return join_error(found.error().message);
            content = *found;
        }
        ClientSettings settings;
        settings.server = address->host;
        settings.port = address->port;
        settings.name = name;
        settings.password = std::move(password);
        settings.content = *content;
        const std::string server = address_text(*address);
        Result<RemoteLink> link = RemoteLink::connect(settings, engine.atlas());
        if (!link) return join_error("Could not join " + server + ": " + link.error().message);
        spdlog::info("Joining {} as {}", server, name);
        cancel_entry();  // a world of one's own being built is not entered after all
        entry.emplace(Entry{.from = Entry::Join{std::make_unique<RemoteLink>(std::move(link.value())), name},
                            .build = std::nullopt,
                            .started = Clock::now()});
        menu.visible = true;
        open_screen(menu, MenuScreen::Joining);
        on(FocusEvent::JoinBegan);
    }

    // Leaves the world being played and starts building the one kept in
    // `store`; the frames go on (sky and HUD) until it is ready. The store is
    // opened by the caller first, so a world that cannot be opened leaves the
    // player where they were.
    void enter_world(WorldStore store, Keeping keeping) {
        switch_started = Clock::now();
        switch_longest_ms = 0;
        cancel_entry();
        leave_session();
        const uint64_t seed = store.seed();
        entry.emplace(Entry{.from = Entry::Own{std::move(store), keeping},
                            .build = WorldBuild(engine.atlas(), seed),
                            .started = *switch_started});
        on(FocusEvent::SwitchBegan);
    }

    // The world being entered is not entered after all: a join is closed, a
    // new world goes unkept, as a new world left unchanged does.
    void cancel_entry() {
        if (!entry) return;
        Entry cancelled = std::move(*entry);
        entry.reset();
        if (auto* join = std::get_if<Entry::Join>(&cancelled.from)) {
            spdlog::info("Joining {} cancelled", join->link->server());
            join->link->close();
            return;
        }
        auto& own = std::get<Entry::Own>(cancelled.from);
        if (!own.store) return;
        WorldEntry world;
        world.path = own.store->path();
        world.name = path_to_utf8(world.path.stem());
        const bool unkept = own.keeping == Keeping::OnceChanged;
        cancelled.build.reset();  // waits for the build's workers
        own.store.reset();        // closes the file
        if (!unkept) return;
        if (Status deleted = delete_world(world); !deleted)
            spdlog::warn("An unchanged new world could not be removed: {}", deleted.error().message);
    }

    // The entry's next step, whatever is ready: never waits for the network
    // or for the build.
    void advance_entry() {
        if (!entry) return;
        if (auto* join = std::get_if<Entry::Join>(&entry->from)) {
            RemoteLink& link = *join->link;
            link.poll(Clock::now());
            if (link.stage() == ClientStage::Closed) {
                spdlog::warn("Could not join {}: {}", link.server(), link.end_reason());
                const std::string why = "Could not join " + link.server() + ": " + link.end_reason();
                entry.reset();
                return join_error(why);
            }
            if (link.stage() == ClientStage::Playing && !entry->build)
                entry->build.emplace(engine.atlas(), link.world_copy(), link.seed());
        }
        if (!entry->build || !entry->build->ready()) return;

        Entry done = std::move(*entry);
        entry.reset();
        leave_session();  // a server's world replaces the one played until now
        Result<BuiltWorld> built = done.build->wait();
        const Clock::time_point creating = Clock::now();
        if (auto* own = std::get_if<Entry::Own>(&done.from)) {
            if (!built) fatal(built.error().message);
            const double generation_ms = built->generation_ms, meshing_ms = built->meshing_ms;
            const uint64_t seed = built->seed;
            Result<Session> entered =
                Session::create(engine, std::move(built.value()), std::move(own->store), own->keeping);
            if (!entered) fatal(entered.error().message);
            session.emplace(std::move(entered.value()));
            if (done.at_start && startup != nullptr) {
                startup->generation_wait =
                    std::chrono::duration<double, std::milli>(creating - done.started).count();
                startup->generation = generation_ms;
                startup->meshing = meshing_ms;
                startup->player = milliseconds_since(creating);
            } else {
                spdlog::info("World seed: {}", seed);
            }
        } else {
            auto& join = std::get<Entry::Join>(done.from);
            Result<Session> entered =
                built ? Session::create_remote(engine, std::move(built.value()), std::move(join.link))
                      : Result<Session>(built.error());
            if (!entered)
                return join_error("The server's world could not be entered: " + entered.error().message);
            session.emplace(std::move(entered.value()));
            Settings next = engine.settings();
            next.recent_servers =
                remember_server(next.recent_servers, session->remote()->server(), RECENT_SERVERS);
            next.player_name = join.name;
            engine.change_settings(std::move(next));
            settings_unsaved = true;
            disconnect_shown = false;
            switch_started = done.started;
            switch_longest_ms = 0;
            spdlog::info("Joined {} as {}: world seed {}", session->remote()->server(), join.name,
                         session->seed());
        }
        input.mouse_motion = {0.0, 0.0};
        // Start-up's world waits for the first click, as the game always has.
        on(FocusEvent::WorldEntered, !done.at_start);
    }

    // A connection that ended shows its reason in the menu, once.
    void notice_disconnect() {
        if (!session || !session->disconnected() || disconnect_shown) return;
        disconnect_shown = true;
        const RemoteLink& link = *session->remote();
        spdlog::warn("Disconnected from {}: {}", link.server(), link.end_reason());
        show_join_error(menu, "Disconnected from " + link.server() + ": " + link.end_reason());
        on(FocusEvent::ConnectionLost);
    }

    // --- Menu choices -----------------------------------------------------------------------

    void list_worlds_again() {
        const std::string& problem = engine.saving_problem();
        worlds =
            problem.empty() ? list_worlds(engine.data().worlds(), WORLD_SIZE) : std::vector<WorldEntry>{};
        suggested_name = problem.empty() ? next_world_name(engine.data().worlds()) : std::string();
        menu.selected = -1;
        // The world this game plays is locked by this game: shown as it is, not as in use.
        const std::filesystem::path playing = session ? session->file() : std::filesystem::path();
        for (WorldEntry& world : worlds) {
            std::error_code error;
            if (playing.empty() || !std::filesystem::equivalent(world.path, playing, error)) continue;
            world.problem.clear();
            world.in_use = false;
            world.seed = session->seed();
            world.stored_changes = session->stored_changes();
        }
    }

    // Saves and closes the world being played (or leaves its server) and lets go of its meshes.
    void leave_session() {
        if (!session) return;
        if (Status left = session->leave(); !left) spdlog::error("{}", left.error().message);
        engine.forget_meshes();
        session.reset();  // its memory goes before the next world's is taken
    }

    void continue_world(const WorldEntry& world) {
        Result<WorldStore> store = WorldStore::open(world.path, WORLD_SIZE, std::nullopt, std::cerr);
        if (!store) {
            menu.error = store.error().message;
            return;
        }
        enter_world(std::move(store.value()), Keeping::Always);
    }

    void new_world(const menu::NewWorld& choice) {
        if (!engine.saving_problem().empty()) {
            menu.error = "Worlds cannot be saved: " + engine.saving_problem();
            return;
        }
        const std::filesystem::path folder = engine.data().worlds();
        if (world_name_taken(folder, choice.name)) {
            menu.error = "there is a world named \"" + choice.name + "\" already";
            return;
        }
        const uint64_t seed = choice.seed ? *choice.seed : seed_from_os();
        Result<WorldStore> store =
            WorldStore::open(world_path(folder, choice.name), WORLD_SIZE, seed, std::cerr);
        if (!store) {
            menu.error = store.error().message;
            return;
        }
        enter_world(std::move(store.value()), Keeping::OnceChanged);
    }

    void change_settings(Settings next) {
        engine.change_settings(std::move(next));
        const Settings& now = engine.settings();
        if (session) session->apply_view_settings(now, engine.fovy());
        if (now.fullscreen != window.is_fullscreen()) {
            if (Status toggled = window.toggle_fullscreen(); !toggled)
                spdlog::error("{}", toggled.error().message);
        }
        settings_unsaved = true;
    }

    void save_settings_now() {
        if (!settings_unsaved || engine.data().root.empty()) return;
        settings_unsaved = false;
        if (Status saved = save_settings(engine.data().settings_file(), engine.settings()); !saved)
            spdlog::warn("The settings were not saved: {}", saved.error().message);
    }

    void carry_out(MenuChoice choice) {
        std::visit(
            [&](auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, menu::Resume>) {
                    on(FocusEvent::Resume);
                } else if constexpr (std::is_same_v<T, menu::Quit>) {
                    running = false;
                } else if constexpr (std::is_same_v<T, menu::ListWorlds>) {
                    list_worlds_again();
                } else if constexpr (std::is_same_v<T, menu::Continue>) {
                    continue_world(c.world);
                } else if constexpr (std::is_same_v<T, menu::NewWorld>) {
                    new_world(c);
                } else if constexpr (std::is_same_v<T, menu::Rename>) {
                    if (Status renamed = rename_world(c.world, c.name); !renamed) {
                        menu.error = renamed.error().message;
                    } else {
                        list_worlds_again();
                        open_screen(menu, MenuScreen::Worlds);
                    }
                } else if constexpr (std::is_same_v<T, menu::Delete>) {
                    if (Status deleted = delete_world(c.world); !deleted) {
                        menu.error = deleted.error().message;
                    } else {
                        list_worlds_again();
                        open_screen(menu, MenuScreen::Worlds);
                    }
                } else if constexpr (std::is_same_v<T, menu::OpenWorldsFolder>) {
                    if (SDL_OpenURL(file_url(engine.data().worlds()).c_str()) != 0)
                        menu.error = std::string("the folder could not be opened: ") + SDL_GetError();
                } else if constexpr (std::is_same_v<T, menu::ChangeSettings>) {
                    change_settings(std::move(c.settings));
                } else if constexpr (std::is_same_v<T, menu::Join>) {
                    start_join(c.address, c.name,
                               c.password.empty() ? std::nullopt : std::optional<std::string>(c.password));
                } else if constexpr (std::is_same_v<T, menu::CancelJoin>) {
                    if (entry && std::holds_alternative<Entry::Join>(entry->from)) {
                        cancel_entry();
                        open_screen(menu, MenuScreen::Join);
                        on(FocusEvent::JoinEnded);
                    }
                }
            },
            choice);
    }

    // Logs the menu's widgets whenever they move, for tests that click them.
    void log_widgets() {
        if (!spdlog::should_log(spdlog::level::debug) || menu.widgets == logged_widgets) return;
        logged_widgets = menu.widgets;
        for (const auto& [label, r] : menu.widgets)
            spdlog::debug("Menu widget \"{}\" at {:.0f} {:.0f} {:.0f} {:.0f}", label, r.x0, r.y0, r.x1, r.y1);
    }

    // --- The frame ------------------------------------------------------------------------------

    // One frame; `split` receives where its time went. With `scripted` the
    // camera flies that pose instead of following the player.
    void redraw(FrameSplit& split, const CameraPose* scripted = nullptr) {
        const Clock::time_point now = Clock::now();
        const FrameTime dt = split_duration(now - last_frame);
        const float frame_ms = std::chrono::duration<float, std::milli>(now - last_frame).count();
        engine.add_frame_time(frame_ms);
        const Clock::time_point previous_frame = last_frame;
        last_frame = now;

        const double update_cpu = thread_cpu_ms();
        if (switch_started) switch_longest_ms = std::max(switch_longest_ms, static_cast<double>(frame_ms));
        advance_entry();
        if (session) {
            hand_over_motion(input, session->player());
            session->update(dt.seconds, dt.nanoseconds, engine.audio(), scripted);
            split.network_cpu = session->network_cpu_ms();
        }
        clear_motion(input);
        notice_disconnect();
        split.update = milliseconds_since(now);
        split.update_cpu = thread_cpu_ms() - update_cpu;

        // The menu is built inside the HUD's frame; its choice is carried out after it.
        Clock::time_point menu_start = Clock::now();
        MenuChoice choice;
        GuiLayer layer;
        MenuView view;
        if (menu.visible) {
            const Entry::Join* join = entry ? std::get_if<Entry::Join>(&entry->from) : nullptr;
            const JoinProgress progress = join ? join->link->progress() : JoinProgress{};
            view = MenuView{
                .settings = &engine.settings(),
                .worlds = &worlds,
                .playing = session ? session->file() : std::filesystem::path(),
                .suggested_name = suggested_name,
                .saving_problem = engine.saving_problem(),
                .now = seconds_since_epoch(),
                .can_resume = playable(),
                .join_status = progress.status,
                .join_fraction = progress.fraction,
            };
        }
        const bool social = session && session->remote();
        std::vector<NameTag> tags;
        std::vector<std::string> chat_lines;
        if (social) {
            tags = session->name_tags(engine.width(), engine.height());
            for (const ChatLine& line : session->remote()->chat().shown(Clock::now()))
                chat_lines.push_back(line.text);
        }
        bool chat_entered = false;
        if (menu.visible || social) {
            layer = [&] {
                if (social) chat_entered = draw_social(tags, chat_lines, chat);
                if (menu.visible) choice = draw_menu(menu, view);
            };
        }
        split.menu = milliseconds_since(menu_start);
        std::optional<WorldFrame> world;
        if (session) world = session->frame(engine.width(), engine.height(), engine.showing_debug());
        const FrameResult result =
            engine.render(world ? &*world : nullptr, dt.seconds, dt.nanoseconds, layer, &split);
        // A lost device would leave a frozen window: end the game instead.
        if (Status finished = engine.finish_frame(result, surface_errors); !finished)
            fatal(finished.error().message);
        if (result == FrameResult::Presented) {
            // At trace level each frame on screen is a line: a stall shows in the log
            // beside what caused it, and scripts driving the game count frames by it.
            ++frames_presented;
            spdlog::trace("Frame {} presented; it began {:.1f} ms after the frame before", frames_presented,
                          std::chrono::duration<double, std::milli>(now - previous_frame).count());
        }
        if (switch_started && session && result == FrameResult::Presented) {
            spdlog::info(
                "World entered: first frame {:.1f} ms after the choice; longest frame meanwhile {:.1f} ms; "
                "peak RSS {:.1f} MB",
                milliseconds_since(*switch_started), switch_longest_ms, peak_rss_mb());
            switch_started.reset();
        }
        menu_start = Clock::now();
        follow_typing();
        if (chat_entered) {
            if (session && session->remote()) session->remote()->say(chat.text.data());
            on(FocusEvent::CloseChat);
        }
        swallow_text = false;
        log_widgets();
        carry_out(std::move(choice));
        if (!(menu.visible && menu.screen == MenuScreen::Settings)) save_settings_now();
        split.menu += milliseconds_since(menu_start);
    }

    void quit() {
        cancel_entry();
        if (session) {
            if (Status left = session->leave(); !left)
                std::fprintf(stderr, "vellmora: %s\n", left.error().message.c_str());
        }
        save_settings_now();
    }
};

// --- Timedemo --------------------------------------------------------------------------------

// Flies the timedemo path for TIMEDEMO_FRAMES frames after the first one and
// prints the report line on stdout. Closing the window stops it without a report.
int run_timedemo(FrameLoop& loop, const StartupTimings& timings, double startup_ms,
                 Clock::time_point process_start) {
    std::vector<double> frame_ms, cpu_ms;
    frame_ms.reserve(TIMEDEMO_FRAMES);
    cpu_ms.reserve(TIMEDEMO_FRAMES);
    double first_frame_ms = 0, cpu_at_start = 0, main_cpu_at_start = 0;
    glm::vec3 spawn_eye{0.0f};
    // Frame 0 is the first with the world, which it meshes whole: the
    // first-frame figure, not a sample. Frames before it draw the sky while the
    // world is still being built.
    for (uint32_t frame = 0; frame <= TIMEDEMO_FRAMES;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) loop.handle(event);
        if (!loop.running) return 0;

        const Clock::time_point start = Clock::now();
        if (!loop.session) {
            loop.advance_entry();  // before the pose: the path starts at the player's spawn
            if (loop.session)
                spawn_eye = loop.session->player().position() + glm::vec3(0.0f, EYE_HEIGHT, 0.0f);
        }
        const CameraPose pose = timedemo_pose(frame > 0 ? frame - 1 : 0, TIMEDEMO_FRAMES, spawn_eye);
        FrameSplit split;
        loop.redraw(split, loop.session ? &pose : nullptr);
        if (!loop.session) continue;
        if (frame++ == 0) {
            first_frame_ms = log_first_frame(timings, startup_ms, split, process_start);
            cpu_at_start = cpu_time_ms(CLOCK_PROCESS_CPUTIME_ID);
            main_cpu_at_start = thread_cpu_ms();
            continue;
        }
        frame_ms.push_back(milliseconds_since(start));
        cpu_ms.push_back(split.update_cpu + split.record_cpu);
    }
    // All threads, the driver's rasteriser included: steadier than wall time on a busy machine.
    spdlog::info("Timedemo: CPU {:.2f} ms per frame, {:.2f} ms of it on the main thread",
                 (cpu_time_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu_at_start) / TIMEDEMO_FRAMES,
                 (thread_cpu_ms() - main_cpu_at_start) / TIMEDEMO_FRAMES);
    const TimedemoReport report{
        .frames = TIMEDEMO_FRAMES,
        .width = loop.engine.width(),
        .height = loop.engine.height(),
        .seed = loop.session->seed(),
        .frame_ms = percentiles(frame_ms),
        .cpu_median_ms = percentiles(cpu_ms).median,
        .first_frame_ms = first_frame_ms,
        .peak_rss_mb = peak_rss_mb(),
    };
    std::printf("%s\n", format_report(report).c_str());
    std::fflush(stdout);
    return 0;
}

// --- Start-up --------------------------------------------------------------------------------

// The game's icon on the window; one the content lacks is only a warning.
void set_window_icon(const Window& window, const std::filesystem::path& resources_root) {
    Result<std::vector<uint8_t>> bytes = load_bytes(WINDOW_ICON_FILE, resources_root);
    Result<Image> image = bytes ? decode_image(bytes.value()) : Result<Image>(bytes.error());
    Status set = image ? window.set_icon(image.value()) : Status(image.error());
    if (!set) spdlog::warn("No window icon: {}", set.error().message);
}

// The data folder and whether worlds can be kept in it; the second is empty
// when they can, else the reason, for the HUD and the menu.
std::pair<DataFolder, std::string> find_data_folder(const Options& options) {
    Result<std::filesystem::path> root =
        options.data_dir ? Result<std::filesystem::path>(path_from_utf8(*options.data_dir))
                         : default_data_folder();
    if (!root) return {DataFolder{}, root.error().message};
    DataFolder data{root.value()};
    if (Status ready = prepare_folder(data.worlds()); !ready) return {data, ready.error().message};
    return {data, std::string()};
}

}  // namespace

int run(Clock::time_point process_start, const Options& options) {
    prepare_heap();
    StartupTimings timings;
    Clock::time_point step = Clock::now();

    // The timedemo measures the game as built, whatever the player has set, and keeps nothing.
    auto [data, saving_problem] =
        options.timedemo ? std::pair<DataFolder, std::string>{} : find_data_folder(options);
    // The log beside the player's worlds, from here on; the timedemo keeps none.
    std::filesystem::path log_file;
    if (!data.root.empty()) {
        if (Status logging = log_to_file(data.log_file()); logging) {
            log_file = data.log_file();
        } else {
            std::fprintf(stderr, "vellmora: no log file in %s: %s\n", path_to_utf8(data.root).c_str(),
                         logging.error().message.c_str());
        }
    }
    report_fatal_errors(log_file);
    // A game started from a shortcut may run in any folder: its content is then
    // the one beside it.
    std::error_code no_working_folder;
    const Result<std::filesystem::path> resources =
        find_resources_root(std::filesystem::current_path(no_working_folder), executable_folder());
    if (!resources) fatal(resources.error().message);
    Settings settings;
    if (!options.timedemo && !data.root.empty()) {
        LoadedSettings loaded = load_settings(data.settings_file());
        for (const std::string& warning : loaded.warnings)
            std::fprintf(stderr, "vellmora: %s\n", warning.c_str());
        settings = std::move(loaded.settings);
    }
    if (!saving_problem.empty())
        std::fprintf(stderr, "vellmora: worlds cannot be saved in %s: %s\n",
                     path_to_utf8(data.worlds()).c_str(), saving_problem.c_str());

    // The world: the --world file, else a new world kept in the data folder once changed.
    std::optional<WorldStore> store;
    Keeping keeping = Keeping::Never;
    if (options.world) {
        store = open_world_store(*options.world, options.seed);
        keeping = Keeping::Always;
    }
    // The timedemo flies over the same world every time unless told otherwise.
    const uint64_t seed = store              ? store->seed()
                          : options.seed     ? *options.seed
                          : options.timedemo ? TIMEDEMO_SEED
                                             : seed_from_os();
    // Joining a server, the game starts with no world of its own.
    const bool joining = options.join.has_value();
    std::optional<std::string> password;
    if (options.password_file) {
        Result<std::string> read = read_password_file(*options.password_file);
        if (!read) fatal(read.error().message, 2);
        password = std::move(read.value());
    }
    if (!store && !options.timedemo && !joining && saving_problem.empty()) {
        const std::filesystem::path path = world_path(data.worlds(), next_world_name(data.worlds()));
        if (Result<WorldStore> made = WorldStore::open(path, WORLD_SIZE, seed, std::cerr)) {
            store = std::move(made.value());
            keeping = Keeping::OnceChanged;
        } else {
            saving_problem = made.error().message;
            std::fprintf(stderr, "vellmora: worlds cannot be saved: %s\n", saving_problem.c_str());
        }
    }
    timings.world_file = milliseconds_since(step);

    Result<Window> window = Window::create(WINDOW_TITLE, WINDOW_WIDTH, WINDOW_HEIGHT);
    if (!window) fatal(window.error().message);
    set_window_icon(window.value(), resources.value());
    timings.window = milliseconds_since(process_start);

    // The Atlas first: the terrain needs it and nothing from the GPU. The world
    // is generated on a second thread while the GPU, the passes, the HUD and
    // the sound are set up.
    step = Clock::now();
    auto loaded_atlas = std::make_unique<Atlas>();
    if (Status loaded = loaded_atlas->load(resources.value(), std::cout); !loaded)
        fatal(loaded.error().message);
    std::unique_ptr<const Atlas> atlas = std::move(loaded_atlas);
    timings.atlas = milliseconds_since(step);
    // The first world takes the road every world takes in: built on the job
    // pool from here, entered by the frame loop once ready. The GPU set-up below
    // is the longer way, so the first frame usually draws it at once.
    std::optional<Entry> start;
    if (!joining) {
        spdlog::info("World seed: {}", seed);
        start.emplace(Entry{.from = Entry::Own{std::move(store), keeping},
                            .build = WorldBuild(*atlas, seed),
                            .started = Clock::now(),
                            .at_start = true});
    }

    Result<Engine> engine =
        Engine::create(window.value(), resources.value(), std::move(atlas), data, settings, timings);
    if (!engine) {
        // The world being built reads the Atlas, which is still ours: the build ends first.
        start.reset();
        fatal(engine.error().message);
    }
    engine->set_saving_problem(saving_problem);
    if (engine->settings().fullscreen && !options.timedemo) {
        if (Status toggled = window->toggle_fullscreen(); !toggled)
            spdlog::error("{}", toggled.error().message);
    }

    const KeyTimes key_times(window.value());
    FrameLoop loop{.window = std::move(window.value()),
                   .engine = std::move(engine.value()),
                   .resources_root = resources.value(),
                   .key_times = key_times,
                   .startup = &timings};
    if (start) {
        // From here the wait for the world is the frame loop's.
        start->started = Clock::now();
        loop.entry = std::move(start);
        loop.focus = Focus::Switching;
    }
    if (joining) {
        // The name given, else the last one used, else one made up for the first time.
        std::string name = options.name ? *options.name : loop.engine.settings().player_name;
        if (name.empty()) name = "Player" + std::to_string(seed_from_os() % 10000);
        loop.start_join(*options.join, name, password);
    } else {
        const std::vector<std::string>& recent = loop.engine.settings().recent_servers;
        fill_join_fields(loop.menu, recent.empty() ? std::string() : recent.front(),
                         loop.engine.settings().player_name);
    }
    const double startup_ms = milliseconds_since(process_start);
    if (options.timedemo) {
        const int status = run_timedemo(loop, timings, startup_ms, process_start);
        loop.quit();
        return status;
    }

    // The first update meshes and uploads the whole world: it is timed on its own.
    FrameSplit split;
    bool first_frame = true;
    FrameReport report(Clock::now());
    while (loop.running) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) loop.handle(event);
        if (!loop.running) break;

        split = {};
        loop.redraw(split);
        if (!first_frame) {
            report.add(split, Clock::now());
        } else if (!loop.starting()) {
            log_first_frame(timings, startup_ms, split, process_start);
            first_frame = false;
            report.restart(Clock::now());
        }
    }
    loop.quit();
    log_peak_rss();
    return 0;
}

}  // namespace vellmora
