// The window's key table: SDL key codes to the game's keys.
#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>

#include "window/window.h"

namespace vellmora {
namespace {

TEST(TranslateKey, DigitsAndFunctionKeysByNameOthersAsOther) {
    struct Case {
        SDL_Keycode code;
        std::optional<Key> key;
    };
    // A key outside the table still gives Key::Other; only SDLK_UNKNOWN gives no key at all.
    // Keypad 5 has its own SDL code, so it is not Digit5, and the digit 0 and F1 are Other
    // although their neighbours have names.
    const Case cases[] = {
        {SDLK_1, Key::Digit1},
        {SDLK_5, Key::Digit5},
        {SDLK_9, Key::Digit9},
        {SDLK_F2, Key::F2},
        {SDLK_F3, Key::F3},
        {SDLK_F11, Key::F11},
        {SDLK_w, Key::W},
        {SDLK_ESCAPE, Key::Escape},
        {SDLK_0, Key::Other},
        {SDLK_KP_5, Key::Other},
        {SDLK_F1, Key::Other},
        {SDLK_F12, Key::Other},
        {SDLK_UNKNOWN, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(translate_key(c.code), c.key) << SDL_GetKeyName(c.code);
}

}  // namespace
}  // namespace vellmora
