#include "input/focus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellmora {
namespace {

using enum Focus;
using E = FocusEvent;

struct Step {
    Focus from;
    FocusEvent event;
    bool playable;
    Focus to;
};

// Each row a rule of who takes the input next; the ones that matter most are
// the ones that keep a state (a join that Escape must not leave, a menu over no world).
const std::vector<Step> STEPS = {
    // Escape opens the menu over a world and goes back to it, but never to no world.
    {World, E::Escape, true, Menu},
    {Menu, E::Escape, true, World},
    {Menu, E::Escape, false, Menu},
    {TextField, E::Escape, true, World},
    {TextField, E::Escape, false, TextField},
    // A click on the world, or Resume, plays it, when there is one to play.
    {Menu, E::Resume, true, World},
    {Menu, E::Resume, false, Menu},
    {World, E::Resume, true, World},
    // The menu's text fields take the keyboard and give it back.
    {Menu, E::TypingBegan, true, TextField},
    {TextField, E::TypingEnded, true, Menu},
    {World, E::TypingBegan, true, World},
    // The chat line opens only over a world played and closes back to it.
    {World, E::OpenChat, true, Chat},
    {World, E::OpenChat, false, World},
    {Menu, E::OpenChat, true, Menu},
    {Chat, E::Escape, true, World},
    {Chat, E::CloseChat, true, World},
    {Chat, E::Resume, true, Chat},
    // A join keeps its screen until it ends; Escape does not leave it.
    {Menu, E::JoinBegan, true, Joining},
    {Joining, E::Escape, true, Joining},
    {Joining, E::Resume, true, Joining},
    {Joining, E::JoinEnded, false, Menu},
    {Joining, E::WorldEntered, false, World},
    {Joining, E::ConnectionLost, true, Joining},
    // A world being built can be waited for in the menu.
    {Menu, E::SwitchBegan, false, Switching},
    {Switching, E::Escape, false, Menu},
    {Switching, E::Resume, false, Switching},
    {Switching, E::WorldEntered, false, World},
    {Menu, E::WorldEntered, false, World},
    // A lost connection and an error are read in the menu, whatever had the input.
    {World, E::ConnectionLost, false, Menu},
    {Chat, E::ConnectionLost, false, Menu},
    {TextField, E::MenuShown, true, Menu},
    {World, E::MenuShown, true, Menu},
};

TEST(Focus, EachEventMovesTheInputAsTheTableSays) {
    for (const Step& step : STEPS) {
        SCOPED_TRACE(std::string(focus_name(step.from)) + " + event " +
                     std::to_string(static_cast<int>(step.event)) + (step.playable ? ", playable" : ""));
        EXPECT_EQ(focus_name(next_focus(step.from, step.event, step.playable)),
                  std::string(focus_name(step.to)));
    }
}

TEST(Focus, TheMenuIsOnScreenExactlyInItsThreeStates) {
    for (const Focus f : {World, Menu, TextField, Chat, Joining, Switching})
        EXPECT_EQ(shows_menu(f), f == Menu || f == TextField || f == Joining) << focus_name(f);
}

// A whole evening: start building, wait in the menu, play, chat, lose the
// server, join again. No event sequence leaves the chat open over a menu.
TEST(Focus, AnEveningOfPlayEndsWhereThePlayerExpects) {
    Focus f = Switching;
    const auto go = [&](FocusEvent e, bool playable) { return f = next_focus(f, e, playable); };
    EXPECT_EQ(go(E::Escape, false), Menu);
    EXPECT_EQ(go(E::WorldEntered, true), World);
    EXPECT_EQ(go(E::OpenChat, true), Chat);
    EXPECT_EQ(go(E::ConnectionLost, false), Menu);
    EXPECT_EQ(go(E::Escape, false), Menu);
    EXPECT_EQ(go(E::JoinBegan, false), Joining);
    EXPECT_EQ(go(E::JoinEnded, false), Menu);
    EXPECT_EQ(go(E::JoinBegan, false), Joining);
    EXPECT_EQ(go(E::WorldEntered, true), World);
}

}  // namespace
}  // namespace vellmora
