/*
 * Checks the server's text commands from the typed line to the reply. CommandRegistry::run takes a
 * line, the Caller who typed it and a CommandHost; it finds the command, tests whether the caller
 * may run it and only then enters the handler, which acts through the host and fills a
 * CommandReply. FakeHost logs kick and say, so a test can tell a refusal from an action. Other
 * tests cover printable_line, which cleans and cuts text, and commands added beside the built-in
 * ones.
 */
#include "commands/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vellmora {
namespace {

// Records what the commands asked of the server.
class FakeHost : public CommandHost {
public:
    std::vector<std::string> shown{"Ann (1, 2, 3)", "Bob (4, 5, 6)"};  // what list() answers
    std::vector<std::string> players{"Ann", "Bob"};                    // who kick() finds
    uint64_t ticks = 0;
    // One entry per kick or say, in order. list() and age_ticks() leave no trace here.
    std::vector<std::string> calls;

    std::vector<std::string> list() const override { return shown; }
    // Logged before the name is looked up, so kicking somebody absent shows in calls too. The
    // player is not removed from players.
    bool kick(const std::string& name, const std::string& reason) override {
        calls.push_back("kick " + name + " | " + reason);
        return playing(name);
    }
    // Compares with same_player_name rather than ==, so that "bOB" finds "Bob".
    bool playing(const std::string& name) const override {
        return std::any_of(players.begin(), players.end(),
                           [&](const std::string& player) { return same_player_name(player, name); });
    }
    void say(const std::string& from, const std::string& text) override {
        calls.push_back("say <" + from + "> " + text);
    }
    uint64_t age_ticks() const override { return ticks; }
};

// The flags mark the console and an operator. The console's operator flag is false, yet it may run
// the operators' commands; its empty name is why its say reaches the host as "<>".
const Caller CONSOLE{"", true, false};
const Caller OPERATOR{"Ann", false, true};
const Caller PLAYER{"Bob", false, false};

// One line from one caller and what must come of it. lines and calls are compared whole, so an
// empty list means no reply, or no kick or say.
struct Case {
    const char* what;
    std::string line;
    Caller caller;
    std::vector<std::string> lines;  // the reply
    std::vector<std::string> calls;  // on the host
    bool stop = false;
};

// Arguments lose their outer spaces and keep the inner ones: "/kick Bob   griefing  the spawn  "
// gives the name Bob and the reason "griefing  the spawn". Each control character becomes a space
// before that trimming, so bell and escape after "bad" leave two spaces, and a say of nothing but
// control characters counts as empty.
TEST(Commands, LinesCallersAndReplies) {
    const std::string CONSOLE_COMMANDS = "commands: help, kick, list, say, stop, time";
    // "say " and 252 letters make 256 bytes and pass; 253 letters make 257 and are refused.
    // SeventeenCharsXYZ is one character over the limit for names. The literals in the C1 row are
    // split because a \x escape takes in every hex digit that follows, so "\x9b31" would be read
    // as one number.
    const Case cases[] = {
        {"console lists", "list", CONSOLE, {"2 players online", "  Ann (1, 2, 3)", "  Bob (4, 5, 6)"}, {}},
        {"any player lists", "/list", PLAYER, {"2 players online", "  Ann (1, 2, 3)", "  Bob (4, 5, 6)"}, {}},
        {"list takes nothing", "list all", CONSOLE, {"usage: list"}, {}},
        {"a player may not kick", "/kick Ann", PLAYER, {"/kick: only operators may use this command"}, {}},
        {"a player may not say", "/say hi", PLAYER, {"/say: only operators may use this command"}, {}},
        {"a player may not stop", "/stop", PLAYER, {"/stop: only operators may use this command"}, {}},
        {"the console stops", "stop", CONSOLE, {"stopping the server"}, {}, true},
        {"an operator stops", "/stop", OPERATOR, {"stopping the server"}, {}, true},
        {"stop takes nothing", "stop now", CONSOLE, {"usage: stop"}, {}},
        {"kick without a name", "kick", CONSOLE, {"usage: kick NAME [REASON]"}, {}},
        {"a player's usage has the slash", "/kick  ", OPERATOR, {"usage: /kick NAME [REASON]"}, {}},
        {"kick without a reason", "kick Bob", CONSOLE, {"kicked Bob"}, {"kick Bob | kicked by the server"}},
        {"kick with a reason, trimmed",
         "/kick Bob   griefing  the spawn  ",
         OPERATOR,
         {"kicked Bob (griefing  the spawn)"},
         {"kick Bob | kicked by Ann: griefing  the spawn"}},
        {"kick's reason without control characters",
         "kick Bob bad\a\x1b[5m boy",
         CONSOLE,
         {"kicked Bob (bad  [5m boy)"},
         {"kick Bob | kicked by the server: bad  [5m boy"}},
        {"a name is one word: the rest is the reason",
         "kick Bob the Builder",
         CONSOLE,
         {"kicked Bob (the Builder)"},
         {"kick Bob | kicked by the server: the Builder"}},
        {"kick of nobody",
         "kick Zed",
         CONSOLE,
         {"nobody called Zed is playing"},
         {"kick Zed | kicked by the server"}},
        {"a name is one whatever its letters' case",
         "kick bOB",
         CONSOLE,
         {"kicked bOB"},
         {"kick bOB | kicked by the server"}},
        {"kick of what is no name",
         "kick SeventeenCharsXYZ",
         CONSOLE,
         {"\"SeventeenCharsXYZ\" is not a player's name (1 to 16 letters, digits, '_' or '-')"},
         {}},
        {"the console says", "say  hello   world ", CONSOLE, {}, {"say <> hello   world"}},
        {"an operator says", "/say hi all", OPERATOR, {}, {"say <Ann> hi all"}},
        {"say without control characters",
         "say \x1b[2Jgone\r\n<Ann> forged\x7f",
         CONSOLE,
         {},
         {"say <> [2Jgone  <Ann> forged"}},
        {"say without C1 controls",
         "say a\xc2\x9b"
         "31mb\xc2\xa0"
         "c",
         CONSOLE,
         {},
         {"say <> a 31mb\xc2\xa0"
          "c"}},
        {"say without text", "say", CONSOLE, {"usage: say TEXT"}, {}},
        {"say of nothing but control characters", "say \t\x01 ", CONSOLE, {"usage: say TEXT"}, {}},
        {"commands are case-sensitive",
         "LIST",
         CONSOLE,
         {"unknown command \"LIST\"; " + CONSOLE_COMMANDS},
         {}},
        {"a player hears of the commands they may run",
         "/frobnicate now",
         PLAYER,
         {"unknown command \"/frobnicate\"; commands: /help, /list, /time"},
         {}},
        {"an unknown name is cut when echoed",
         std::string(60, 'x'),
         CONSOLE,
         {"unknown command \"" + std::string(32, 'x') + "\"; " + CONSOLE_COMMANDS},
         {}},
        {"the console may type the slash",
         "/list",
         CONSOLE,
         {"2 players online", "  Ann (1, 2, 3)", "  Bob (4, 5, 6)"},
         {}},
        {"an empty line", "", CONSOLE, {}, {}},
        {"a line of spaces", "   ", CONSOLE, {}, {}},
        {"a slash alone", "/", PLAYER, {}, {}},
        {"help on a command",
         "help kick",
         CONSOLE,
         {"usage: kick NAME [REASON]", "disconnects a player, telling them the reason"},
         {}},
        {"help on a command typed with its slash",
         "/help /say",
         OPERATOR,
         {"usage: /say TEXT", "a message from the server to every player"},
         {}},
        {"help on a command the player may not run",
         "/help kick",
         PLAYER,
         {"/kick: only operators may use this command"},
         {}},
        {"help on an unknown command",
         "/help fly",
         PLAYER,
         {"unknown command \"/fly\"; commands: /help, /list, /time"},
         {}},
        {"help takes one command", "help kick say", CONSOLE, {"usage: help [COMMAND]"}, {}},
        {"a line of 257 bytes",
         "say " + std::string(253, 'a'),
         CONSOLE,
         {"a command line is at most 256 bytes"},
         {}},
        {"a line of 256 bytes",
         "say " + std::string(252, 'a'),
         CONSOLE,
         {},
         {"say <> " + std::string(252, 'a')}},
        {"a line that is not UTF-8", "say caf\xe9", CONSOLE, {"a command line must be UTF-8 text"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host for each row, or the calls of one row would show up in the next.
        FakeHost host;
        const CommandReply reply = server_commands().run(c.line, c.caller, host);
        EXPECT_EQ(reply.lines, c.lines);
        EXPECT_EQ(host.calls, c.calls);
        // The command only sets this flag and asks nothing of the host; whoever called run() has
        // to act on it.
        EXPECT_EQ(reply.stop, c.stop);
    }
}

TEST(Commands, HelpListsWhatTheCallerMayRun) {
    const CommandRegistry registry = server_commands();
    FakeHost host;
    const std::vector<std::string> for_operators{
        "help [COMMAND] - the commands you may use, or how to use one",
        "kick NAME [REASON] - disconnects a player, telling them the reason",
        "list - the players in the game and where they are",
        "say TEXT - a message from the server to every player",
        "stop - saves the world, lets every player go and stops the server",
        "time - the world's age in ticks (20 a second) and as time of play",
    };
    EXPECT_EQ(registry.run("help", CONSOLE, host).lines, for_operators);

    std::vector<std::string> for_operator_players;
    for (const std::string& line : for_operators) for_operator_players.push_back("/" + line);
    EXPECT_EQ(registry.run("/help", OPERATOR, host).lines, for_operator_players);

    // Rows 0, 2 and 5 are help, list and time, the ones open to everyone. A new built-in command
    // that sorts between them shifts these indices.
    EXPECT_EQ(registry.run("/help", PLAYER, host).lines,
              (std::vector<std::string>{for_operator_players[0], for_operator_players[2],
                                        for_operator_players[5]}));
    EXPECT_TRUE(host.calls.empty());
}

// Ticks are divided by 20 and the remainder dropped, so 1199 ticks are still 59 s. The text starts
// at the largest unit that is not zero and then names every smaller one, zeros included; seconds
// appear even at age 0.
TEST(Commands, TimeAtSomeAges) {
    struct Age {
        uint64_t ticks;
        std::string line;
    };
    // The last row is the largest age: 922337203685477580 whole seconds, which are 10675199116730
    // days and 5580 s, or 1 h 33 min 0 s. Adding to the ticks before dividing, as rounding up
    // does, would wrap.
    const Age ages[] = {
        {0, "the world is 0 ticks old: 0 s of play"},
        {1, "the world is 1 tick old: 0 s of play"},
        {20 * 59 + 19, "the world is 1199 ticks old: 59 s of play"},
        {20 * 60, "the world is 1200 ticks old: 1 min 0 s of play"},
        {20 * 3600, "the world is 72000 ticks old: 1 h 0 min 0 s of play"},
        {20 * 3661, "the world is 73220 ticks old: 1 h 1 min 1 s of play"},
        {20 * (86400 + 59), "the world is 1729180 ticks old: 1 d 0 h 0 min 59 s of play"},
        {20 * 86400, "the world is 1728000 ticks old: 1 d 0 h 0 min 0 s of play"},
        {20 * (2 * 86400 + 3 * 3600 + 5) + 7, "the world is 3672107 ticks old: 2 d 3 h 0 min 5 s of play"},
        {UINT64_MAX, "the world is 18446744073709551615 ticks old: 10675199116730 d 1 h 33 min 0 s of play"},
    };
    const CommandRegistry registry = server_commands();
    for (const Age& age : ages) {
        SCOPED_TRACE(age.ticks);
        FakeHost host;
        host.ticks = age.ticks;
        EXPECT_EQ(registry.run("/time", PLAYER, host).lines, std::vector<std::string>{age.line});
    }
}

// Whatever the host hands back, a reply line is one printable chat line.
TEST(Commands, RepliesArePrintableChatLines) {
    FakeHost host;
    // A line break that could fake a second chat line, a line too long, bytes that never occur in
    // UTF-8, and a character cut off after two of its three bytes.
    host.shown = {"Eve\r\n[server] forged", std::string(400, 'y'), "bad\xff\xfe bytes", "cut \xe2\x82"};
    const CommandReply reply = server_commands().run("list", CONSOLE, host);
    // The count of players, then one line per entry. ASSERT, because the checks below index into
    // the vector.
    ASSERT_EQ(reply.lines.size(), 5u);
    EXPECT_EQ(reply.lines[1], "  Eve  [server] forged");
    // The two spaces of indent count towards the limit, so two fewer letters fit.
    EXPECT_EQ(reply.lines[2], "  " + std::string(MAX_CHAT_BYTES - 2, 'y'));
    EXPECT_EQ(reply.lines[3], "  bad?? bytes");
    EXPECT_EQ(reply.lines[4], "  cut ??");
}

// A control character turns into one space whether it takes one byte or two, while each byte of a
// malformed sequence turns into its own '?': two for the overlong form, three for the surrogate.
// Spaces at the end stay, as in "tab here ", so trimming is not done here.
TEST(Commands, PrintableLine) {
    struct Text {
        std::string in;
        size_t max_bytes;
        std::string out;
    };
    // The limit counts bytes: two three-byte characters need 6, so a limit of 5 leaves one. The
    // explicit length 8 keeps the last text from ending at its NUL.
    const Text texts[] = {
        {"plain", 10, "plain"},
        {"tab\there\x7f", 20, "tab here "},
        {"\xc2\x85next line", 20, " next line"},  // U+0085, a C1 control
        {"caf\xc3\xa9", 5, "caf\xc3\xa9"},        // exactly fits
        {"caf\xc3\xa9", 4, "caf"},                // never half a character
        {"\xe2\x82\xac\xe2\x82\xac", 5, "\xe2\x82\xac"},
        {"\xc0\xaf overlong", 20, "?? overlong"},
        {"\xed\xa0\x80 surrogate", 20, "??? surrogate"},
        {"cut \xf0\x9f\x98", 20, "cut ???"},
        {std::string("nul\0byte", 8), 20, "nul byte"},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.out);
        EXPECT_EQ(printable_line(t.in, t.max_bytes), t.out);
    }
}

// A command is one more row: it shows in help for those who may run it and runs
// through the same checks as the server's own.
TEST(Commands, RegisteredCommandsJoinTheRest) {
    CommandRegistry registry = server_commands();
    int runs = 0;
    // Returning false makes run() answer with the command's usage line; returning true sends the
    // reply as filled in. runs counts both outcomes.
    const auto echo = [&runs](const CommandCall& call, CommandReply& reply) {
        ++runs;
        if (call.arguments.empty()) return false;
        reply.lines.push_back(call.caller.name + " said " + std::string(call.arguments));
        return true;
    };
    ASSERT_TRUE(registry.add({"echo", "TEXT", "says it back", CommandRole::Everyone, echo}).ok());
    ASSERT_TRUE(registry.add({"wipe", "", "forgets everything", CommandRole::Operator, echo}).ok());

    FakeHost host;
    EXPECT_EQ(registry.run("/echo  hi there ", PLAYER, host).lines,
              std::vector<std::string>{"Bob said hi there"});
    EXPECT_EQ(registry.run("/echo", PLAYER, host).lines, std::vector<std::string>{"usage: /echo TEXT"});
    EXPECT_EQ(registry.run("/wipe", PLAYER, host).lines,
              std::vector<std::string>{"/wipe: only operators may use this command"});
    EXPECT_EQ(runs, 2);  // the refusal never reached the handler

    const std::vector<std::string> help = registry.run("/help", PLAYER, host).lines;
    EXPECT_NE(std::find(help.begin(), help.end(), "/echo TEXT - says it back"), help.end());
    EXPECT_EQ(
        std::count_if(help.begin(), help.end(), [](const std::string& l) { return l.starts_with("/wipe"); }),
        0);

    // A name with a space could never be matched, since a line's first word is the command, and a
    // leading slash is taken off before the lookup.
    const struct {
        const char* what;
        Command command;
    } refused[] = {
        {"a name taken", {"kick", "", "again", CommandRole::Everyone, echo}},
        {"two words", {"two words", "", "", CommandRole::Everyone, echo}},
        {"a slash", {"/echo2", "", "", CommandRole::Everyone, echo}},
        {"no name", {"", "", "", CommandRole::Everyone, echo}},
        {"no handler", {"nothing", "", "", CommandRole::Everyone, nullptr}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(registry.add(r.command).ok());
    }
    // Still the built-in kick: had the refused row replaced it, echo would have answered " said
    // Bob".
    EXPECT_EQ(registry.run("kick Bob", CONSOLE, host).lines, std::vector<std::string>{"kicked Bob"});
}

}  // namespace
}  // namespace vellmora
