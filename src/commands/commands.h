// The server's commands: one registry for the console and for operators typing
// "/kick Ann" in chat. It parses a line, checks that the caller may run the
// command, and carries it out through CommandHost, which the server implements;
// it knows nothing of sockets, sessions or the world file. A command is a row
// added to the registry (name, usage, help, role, handler), so a new one needs
// no edit here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "protocol/protocol.h"

namespace vellmora {

// A command line, from chat or the console, is at most a chat line.
inline constexpr size_t MAX_COMMAND_LINE_BYTES = MAX_CHAT_BYTES;

// What the commands need of the server. Names and texts reach it already
// bounded and printable.
class CommandHost {
public:
    virtual ~CommandHost() = default;
    // "name (x, y, z)" for every player in the game, in join order.
    virtual std::vector<std::string> list() const = 0;
    // Whether a player of that exact name is in the game.
    virtual bool playing(const std::string& name) const = 0;
    // Disconnects the player of that exact name, telling them `reason` (a whole
    // sentence, "kicked by Ann: griefing"); false when nobody of that name plays.
    virtual bool kick(const std::string& name, const std::string& reason) = 0;
    // A line to every player, from `from` (a player's name; empty: the console).
    virtual void say(const std::string& from, const std::string& text) = 0;
    // Ticks since the world began (TICKS_PER_SECOND of them a second).
    virtual uint64_t age_ticks() const = 0;
};

// Who runs a line.
struct Caller {
    std::string name;  // the player's name; empty for the console
    bool console = false;
    bool operator_role = false;  // named in the operators file
    bool is_operator() const { return console || operator_role; }
};

// What running a line gives: lines for the caller alone (the console prints
// them, a player gets them as server chat only they see), each printable and at
// most a chat line; and whether the server should now stop.
struct CommandReply {
    std::vector<std::string> lines;
    bool stop = false;
};

enum class CommandRole { Everyone, Operator };

class CommandRegistry;

// What a handler is given.
struct CommandCall {
    const Caller& caller;
    // The rest of the line after the command's name: printable, trimmed, at most
    // MAX_COMMAND_LINE_BYTES.
    std::string_view arguments;
    CommandHost& host;
    const CommandRegistry& registry;
};

struct Command {
    std::string name;   // one word, matched case-sensitively
    std::string usage;  // the arguments, "NAME [REASON]"; empty for none
    std::string help;   // one line: what it does
    CommandRole role = CommandRole::Operator;
    // Carries the command out, adding lines to the reply; false when the
    // arguments do not fit the usage (the caller is then shown it).
    std::function<bool(const CommandCall&, CommandReply&)> handler;
};

class CommandRegistry {
public:
    // Refused when the name is not one word or is taken, or the handler is missing.
    Status add(Command command);

    // One line from the console or from chat (a leading '/' is dropped). Never
    // fails: an unknown command, a refusal or a wrong usage is a reply line.
    CommandReply run(std::string_view line, const Caller& caller, CommandHost& host) const;

    const Command* find(std::string_view name) const;
    bool may_run(const Command& command, const Caller& caller) const;
    // The commands the caller may run, by name.
    std::vector<const Command*> runnable_by(const Caller& caller) const;
    // "kick NAME [REASON]", with a leading '/' for a player.
    std::string usage_of(const Command& command, const Caller& caller) const;

private:
    std::vector<Command> commands_;  // kept sorted by name
};

// The server's commands: help, list, kick, say, stop, time.
CommandRegistry server_commands();

// The world's age in ticks as play time: "2 d 3 h 0 min 5 s", leading zero
// units left out ("42 s", "1 min 0 s"); the part of a second is dropped.
std::string play_time(uint64_t ticks);

// Text as it may be shown to players, at most `max_bytes`: control and
// invisible format characters (is_hidden_code_point: a forged line break, a
// terminal escape, a bidirectional override) become spaces, bytes that are not
// UTF-8 become '?', and it is cut at a character's boundary. Logs take
// log_text instead, which shows what was there.
std::string printable_line(std::string_view text, size_t max_bytes);

}  // namespace vellmora
