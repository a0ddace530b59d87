#include "window/window.h"

#include <SDL2/SDL.h>

#include <string>
#include <utility>

// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <SDL2/SDL_syswm.h>

namespace vellmora {

Result<Window> Window::create(const char* title, uint32_t width, uint32_t height) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return make_error(std::string("could not initialise the window system: ") + SDL_GetError());
    }
    Window window;
    window.window_ =
        SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, static_cast<int>(width),
                         static_cast<int>(height), SDL_WINDOW_RESIZABLE);
    if (window.window_ == nullptr) {
        std::string reason = SDL_GetError();
        SDL_Quit();
        return make_error("could not create the window: " + reason);
    }
    return window;
}

Window::Window(Window&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}

Window& Window::operator=(Window&& other) noexcept {
    if (this != &other) {
        this->~Window();
        window_ = std::exchange(other.window_, nullptr);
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
        return make_error(std::string("could not read the native window handle: ") + SDL_GetError());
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

}  // namespace vellmora
