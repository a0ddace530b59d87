// The game window (SDL2): creation, its drawable size, the native handle the GPU
// surface is made from, cursor capture, and the translation of SDL's key and
// button codes into the Player's input types.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/result.h"
#include "context/context.h"
#include "input/input.h"
#include "player/player.h"
#include "resources/resources.h"

struct SDL_Window;
union SDL_Event;

namespace vellmora {

inline constexpr const char* WINDOW_TITLE = "Vellmora";
// The window's icon below the resources folder (drawn by tools/content/icon.py).
inline constexpr const char* WINDOW_ICON_FILE = "assets/vellmora/icon.png";
// 480 * 16 / 9 = 853.33, rounded.
inline constexpr uint32_t WINDOW_WIDTH = 853;
inline constexpr uint32_t WINDOW_HEIGHT = 480;

struct Size {
    uint32_t width = 0, height = 0;
};

// Owns the SDL video subsystem and one window; both end with it.
class Window {
public:
    // Initialises SDL's video and opens a resizable window of the given inner size
    // with every other attribute at SDL's default.
    static Result<Window> create(const char* title, uint32_t width, uint32_t height);

    Window(Window&& other) noexcept;
    Window& operator=(Window&& other) noexcept;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    uint32_t id() const;  // SDL's window id, to match window events
    // The inner (client-area) size in physical pixels.
    Size drawable_size() const;
    // The window-system handle for the GPU surface (X11 now; Wayland and Win32 where SDL was built with
    // them).
    Result<NativeWindow> native() const;
    // Capture: hidden cursor, confined, raw relative motion. Release undoes it.
    // A refusal from the window system is ignored.
    void set_cursor_captured(bool captured) const;
    // Borderless full screen on the display the window is on, or back to the
    // size and position it had before; the drawable size then arrives as a
    // size-changed event, as for any resize. An error when SDL refuses.
    Status toggle_fullscreen() const;
    bool is_fullscreen() const;
    // The window's icon, from 8-bit RGBA pixels (rows from the top). An error
    // when SDL cannot take the image.
    Status set_icon(const Image& image) const;
    // True when the window system's raw events come through (X11), which carry the
    // time each key was pressed (see KeyTimes).
    bool native_event_times() const { return native_event_times_; }

private:
    Window() = default;
    SDL_Window* window_ = nullptr;
    bool native_event_times_ = false;
};

// When each key event happened, in seconds. SDL stamps an event when it pumps it,
// once per frame, so at 3 fps two taps 0.2 s apart would read 0.33 s apart; under
// X11 the server's own time of each key event is taken instead, from the raw event
// SDL passes on just before its own.
class KeyTimes {
public:
    explicit KeyTimes(const Window& window) : native_(window.native_event_times()) {}
    // Every event, in order, before it is handled.
    void observe(const SDL_Event& event);
    // Seconds of an SDL_KEYDOWN or SDL_KEYUP event.
    double seconds(const SDL_Event& key_event);

private:
    bool native_;
    std::optional<uint32_t> native_ms_;  // the latest raw key event's time
    EventClock clock_;
};

// The player's data folder for the game, made if missing: SDL's preference
// folder ("%APPDATA%\Vellmora\" on Windows, "~/.local/share/vellmora/" on
// Linux, following XDG_DATA_HOME). An error when the system offers none.
Result<std::filesystem::path> default_data_folder();

// The folder the game's executable is in (SDL's base path), or nullopt when the
// system does not say.
std::optional<std::filesystem::path> executable_folder();

// The game's key for an SDL key code: the movement keys, Space, Left Shift, C,
// Escape, the digits 1-9 of the main row, F2, F3 and F11 by name, every other
// known key as Key::Other; nullopt for
// SDLK_UNKNOWN (an event without a virtual key code is dropped).
std::optional<Key> translate_key(int32_t sdl_keycode);

// SDL_BUTTON_LEFT/MIDDLE/RIGHT by name, every other button as Other.
MouseButton translate_button(uint8_t sdl_button);

}  // namespace vellmora
