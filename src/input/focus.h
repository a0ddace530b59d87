// What has the game's input: exactly one of a few states at a time. The frame
// loop routes every window event by the state it is in, and moves between
// states only through next_focus, so the rules of who gets a key or a click
// are one table instead of an order of checks.
#pragma once

namespace vellmora {

enum class Focus {
    World,      // the world is played: keys reach the player; a click captures the cursor
    Menu,       // the menu's panel: the pointer, the wheel, Enter and Escape
    TextField,  // a text field of the menu has the keyboard
    Chat,       // the chat line has the keyboard
    Joining,    // a server is being joined; the menu shows how far
    Switching,  // a world of one's own is being built; there is nothing to play yet
};

enum class FocusEvent {
    Escape,          // Escape pressed (not its auto-repeat)
    OpenChat,        // T on a server's world with the cursor captured
    CloseChat,       // the chat line was sent
    Resume,          // a click on the world, or the menu's Resume
    TypingBegan,     // a text field of the menu took the keyboard
    TypingEnded,     // ... and let go of it
    JoinBegan,       // a server is being joined
    JoinEnded,       // the join failed or was cancelled
    SwitchBegan,     // a world of one's own is being built to be entered
    WorldEntered,    // the world built or joined is there to play
    ConnectionLost,  // the server of the world played ended the connection
    MenuShown,       // something the player must read opened the menu (an error)
};

// The state after `event` in state `now`. `playable`: there is a world to go
// back to (a world of one's own, or a server still connected). Events that
// mean nothing in a state leave it as it is.
Focus next_focus(Focus now, FocusEvent event, bool playable);

// The menu is on screen in this state.
constexpr bool shows_menu(Focus focus) {
    return focus == Focus::Menu || focus == Focus::TextField || focus == Focus::Joining;
}

const char* focus_name(Focus focus);

}  // namespace vellmora
