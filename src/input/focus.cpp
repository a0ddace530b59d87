#include "input/focus.h"

namespace vellmora {

Focus next_focus(Focus now, FocusEvent event, bool playable) {
    // What holds in every state: a world entered is played, a lost connection
    // and an error are read in the menu, a join shows its progress. A join or a
    // switch begins only from the menu, which the player chose them in.
    switch (event) {
        case FocusEvent::WorldEntered:
            return Focus::World;
        case FocusEvent::ConnectionLost:
            // A join under way keeps its screen: the world it replaces was the one lost.
            return now == Focus::Joining ? Focus::Joining : Focus::Menu;
        case FocusEvent::MenuShown:
            return Focus::Menu;
        case FocusEvent::JoinBegan:
            return Focus::Joining;
        case FocusEvent::SwitchBegan:
            return Focus::Switching;
        default:
            break;
    }
    switch (now) {
        case Focus::World:
            if (event == FocusEvent::Escape) return Focus::Menu;
            if (event == FocusEvent::OpenChat && playable) return Focus::Chat;
            return now;
        case Focus::Menu:
        case Focus::TextField:
            if ((event == FocusEvent::Escape || event == FocusEvent::Resume) && playable) return Focus::World;
            if (event == FocusEvent::TypingBegan) return Focus::TextField;
            if (event == FocusEvent::TypingEnded) return Focus::Menu;
            return now;
        case Focus::Chat:
            if (event == FocusEvent::Escape || event == FocusEvent::CloseChat) return Focus::World;
            return now;
        case Focus::Joining:
            // Only the join's own end leaves it (its screen has a Cancel button).
            if (event == FocusEvent::JoinEnded) return Focus::Menu;
            return now;
        case Focus::Switching:
            // The menu may be opened while the world is built; the build goes on.
            if (event == FocusEvent::Escape) return Focus::Menu;
            return now;
    }
    return now;
}

const char* focus_name(Focus focus) {
    switch (focus) {
        case Focus::World:
            return "world";
        case Focus::Menu:
            return "menu";
        case Focus::TextField:
            return "text field";
        case Focus::Chat:
            return "chat";
        case Focus::Joining:
            return "joining";
        case Focus::Switching:
            return "switching";
    }
    return "?";
}

}  // namespace vellmora
