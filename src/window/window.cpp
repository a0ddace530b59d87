#include "window/window.h"

#include "common/paths.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <SDL2/SDL_syswm.h>

namespace vellmora {

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}
#endif

// Which window systems SDL may try. Without a display it would settle for its
// offscreen driver, which has no window the GPU can present to, and a Wayland
// attempt with no compositor prints noise of its own: neither is tried.
// (Xlib's headers define Status as a macro: the result type is spelt out.)
Result<Ok> choose_video_driver() {
#if defined(SDL_VIDEO_DRIVER_X11)
    const bool wayland = !environment("WAYLAND_DISPLAY").empty();
    if (environment("DISPLAY").empty() && !wayland) {
        return make_error("no X11 display: the DISPLAY environment variable is not set");
    }
    // An SDL_VIDEODRIVER in the environment still wins over this.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland ? "x11,wayland" : "x11");
#endif
    return Ok{};
}

std::string video_init_error(const std::string& reason) {
#if defined(SDL_VIDEO_DRIVER_X11)
    const std::string display = environment("DISPLAY");
    if (!display.empty() && environment("WAYLAND_DISPLAY").empty()) {
        return "cannot open the X11 display \"" + display + "\" (" + reason + ")";
    }
#endif
    return "could not initialise the window system: " + reason;
}

}  // namespace

Result<Window> Window::create(const char* title, uint32_t width, uint32_t height) {
    if (Result<Ok> chosen = choose_video_driver(); !chosen) return chosen.error();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return make_error(video_init_error(SDL_GetError()));
    Window window;
    window.window_ =
        SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, static_cast<int>(width),
                         static_cast<int>(height), SDL_WINDOW_RESIZABLE);
    if (window.window_ == nullptr) {
        std::string reason = SDL_GetError();
        SDL_Quit();
        return make_error("could not create the window: " + reason);
    }
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "x11") {
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        window.native_event_times_ = true;
    }
    return window;
}

Window::Window(Window&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)), native_event_times_(other.native_event_times_) {}

Window& Window::operator=(Window&& other) noexcept {
    if (this != &other) {
        this->~Window();
        window_ = std::exchange(other.window_, nullptr);
        native_event_times_ = other.native_event_times_;
    }
    return *this;
}

Window::~Window() {
    if (window_ == nullptr) return;
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_Quit();
}

uint32_t Window::id() const {
    return SDL_GetWindowID(window_);
}

Size Window::drawable_size() const {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    return {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

void Window::set_cursor_captured(bool captured) const {
    // Relative mode hides the cursor, confines it and delivers raw motion.
    SDL_SetRelativeMouseMode(captured ? SDL_TRUE : SDL_FALSE);
    SDL_ShowCursor(captured ? SDL_DISABLE : SDL_ENABLE);
}

bool Window::is_fullscreen() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

// Spelled out: Xlib defines Status as a macro in this file.
Result<Ok> Window::toggle_fullscreen() const {
    // The desktop's own mode: no mode switch, and SDL restores the windowed
    // size and position when it is left.
    const Uint32 flags = is_fullscreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (SDL_SetWindowFullscreen(window_, flags) != 0)
        return make_error(std::string("could not change full screen: ") + SDL_GetError());
    return Ok{};
}

Result<NativeWindow> Window::native() const {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE) {
        return make_error(std::string("the window system \"") + SDL_GetCurrentVideoDriver() +
                          "\" has no native window to draw to: " + SDL_GetError());
    }
    NativeWindow native;
    switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_X11)
        case SDL_SYSWM_X11:
            native.kind = NativeWindow::Kind::Xlib;
            native.display = info.info.x11.display;
            native.x11_window = static_cast<uint64_t>(info.info.x11.window);
            return native;
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
        case SDL_SYSWM_WAYLAND:
            native.kind = NativeWindow::Kind::Wayland;
            native.display = info.info.wl.display;
            native.surface = info.info.wl.surface;
            return native;
#endif
#if defined(SDL_VIDEO_DRIVER_WINDOWS)
        case SDL_SYSWM_WINDOWS:
            native.kind = NativeWindow::Kind::Win32;
            native.display = info.info.win.hinstance;
            native.surface = info.info.win.window;
            return native;
#endif
        default:
            return make_error("unsupported window system (SDL subsystem " +
                              std::to_string(static_cast<int>(info.subsystem)) + ")");
    }
}

void KeyTimes::observe(const SDL_Event& event) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!native_ || event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr) return;
    if (event.syswm.msg->subsystem != SDL_SYSWM_X11) return;
    const XEvent& raw = event.syswm.msg->msg.x11.event;
    // The server's clock is 32 bits of milliseconds in a wider field.
    if (raw.type == KeyPress || raw.type == KeyRelease) native_ms_ = static_cast<uint32_t>(raw.xkey.time);
#else
    (void)event;
#endif
}

double KeyTimes::seconds(const SDL_Event& key_event) {
    if (!native_) return clock_.seconds(key_event.key.timestamp);
    // SDL makes up key events of its own (releases when the focus leaves, presses
    // of keys held when it returns) without a raw event: they get the latest time.
    // Never mixing in SDL's clock keeps two unrelated clocks from reading as a double tap.
    if (!native_ms_) return clock_.latest();
    const double at = clock_.seconds(*native_ms_);
    native_ms_.reset();
    return at;
}

namespace {

struct KeyName {
    SDL_Keycode code;
    Key key;
};

// Virtual key codes (layout-dependent, like the letters printed on the keys).
constexpr KeyName KEY_TABLE[] = {
    {SDLK_a, Key::A},         {SDLK_d, Key::D},
    {SDLK_w, Key::W},         {SDLK_s, Key::S},
    {SDLK_LEFT, Key::Left},   {SDLK_RIGHT, Key::Right},
    {SDLK_UP, Key::Up},       {SDLK_DOWN, Key::Down},
    {SDLK_SPACE, Key::Space}, {SDLK_LSHIFT, Key::LeftShift},
    {SDLK_c, Key::C},         {SDLK_ESCAPE, Key::Escape},
    {SDLK_1, Key::Digit1},    {SDLK_2, Key::Digit2},
    {SDLK_3, Key::Digit3},    {SDLK_4, Key::Digit4},
    {SDLK_5, Key::Digit5},    {SDLK_6, Key::Digit6},
    {SDLK_7, Key::Digit7},    {SDLK_8, Key::Digit8},
    {SDLK_9, Key::Digit9},    {SDLK_F2, Key::F2},
    {SDLK_F3, Key::F3},       {SDLK_F11, Key::F11},
};

}  // namespace

std::optional<Key> translate_key(int32_t sdl_keycode) {
    if (sdl_keycode == SDLK_UNKNOWN) return std::nullopt;
    for (const KeyName& entry : KEY_TABLE) {
        if (entry.code == sdl_keycode) return entry.key;
    }
    return Key::Other;
}

MouseButton translate_button(uint8_t sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT:
            return MouseButton::Left;
        case SDL_BUTTON_MIDDLE:
            return MouseButton::Middle;
        case SDL_BUTTON_RIGHT:
            return MouseButton::Right;
        default:
            return MouseButton::Other;
    }
}

std::optional<std::filesystem::path> executable_folder() {
    char* folder = SDL_GetBasePath();
    if (folder == nullptr) return std::nullopt;
    std::filesystem::path path = path_from_utf8(folder);  // UTF-8, with a trailing separator
    SDL_free(folder);
    return path.parent_path();
}

Result<Ok> Window::set_icon(const Image& image) const {
    // SDL copies the pixels: the surface only borrows them for the call.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t*>(image.rgba.data()), static_cast<int>(image.width),
        static_cast<int>(image.height), 32, static_cast<int>(image.width * 4), SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return make_error(std::string("cannot make the window icon: ") + SDL_GetError());
    SDL_SetWindowIcon(window_, surface);
    SDL_FreeSurface(surface);
    return Ok{};
}

Result<std::filesystem::path> default_data_folder() {
#ifdef _WIN32
    const char* app = "Vellmora";
#else
    const char* app = "vellmora";  // folders under ~/.local/share are lower case by custom
#endif
    // No organisation folder: the game's own name is the folder.
    char* folder = SDL_GetPrefPath("", app);
    if (folder == nullptr) return make_error(std::string("no data folder for the game: ") + SDL_GetError());
    std::filesystem::path path = path_from_utf8(folder);  // SDL gives UTF-8
    SDL_free(folder);
    return path;
}

}  // namespace vellmora
