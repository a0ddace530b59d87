/*
 * Turns one typed line into reply lines and calls on the host. CommandRegistry::run bounds and
 * cleans the line, splits off its first word, looks that up in a vector sorted by name, checks the
 * caller's role and hands the rest to the row's handler. A handler returns false to have its usage
 * shown, and true once it has answered, even with a refusal. Handlers keep no state: they work
 * through the CommandCall and the reply. server_commands fills the registry first; running lines
 * does not change it.
 */
#include "commands/commands.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "authority/events.h"
#include "common/fatal.h"
#include "protocol/protocol.h"
#include "resources/resources.h"

namespace vellmora {

namespace {

// A name echoed back in a refusal is cut to this: enough to recognise a typo.
constexpr size_t MAX_SHOWN_NAME_BYTES = 32;
// What a kicked player is told fits a disconnect's reason.
static_assert(std::string_view("kicked by ").size() + MAX_NAME_BYTES + std::string_view(": ").size() +
                  MAX_COMMAND_LINE_BYTES <=
              MAX_REASON_BYTES);

// Strips spaces alone and returns a view into the caller's buffer, which must outlive the result.
std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The first word and the rest of the text, both trimmed. Runs on printable text,
// where every control character (a tab too) is already a space.
std::pair<std::string_view, std::string_view> split_first(std::string_view text) {
    text = trim(text);
    // "kick  Ann being rude" gives "kick" and "Ann being rude": the second trim removes the extra
    // space, while spaces inside the rest stay.
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return {text, {}};
    return {text.substr(0, space), trim(text.substr(space + 1))};
}

// The caller as others are told of them: the player's name, empty for the console.
std::string speaker(const Caller& caller) {
    return caller.console ? std::string() : printable_line(caller.name, MAX_NAME_BYTES);
}

std::string slash_for(const Caller& caller) {
    return caller.console ? "" : "/";
}

std::string unknown_command(std::string_view name, const Caller& caller, const CommandRegistry& registry) {
    std::string line = "unknown command \"" + slash_for(caller) + printable_line(name, MAX_SHOWN_NAME_BYTES) +
                       "\"; commands:";
    // A player without the operator role who types "/fly" reads: unknown command "/fly"; commands:
    // /help, /list, /time. The separator becomes a comma after the first name.
    const char* separator = " ";
    for (const Command* command : registry.runnable_by(caller)) {
        line += separator + slash_for(caller) + command->name;
        separator = ", ";
    }
    return line;
}

std::string operators_only(const Command& command, const Caller& caller) {
    return slash_for(caller) + command.name + ": only operators may use this command";
}

// --- The server's commands ---------------------------------------------------------------------------

bool run_help(const CommandCall& call, CommandReply& reply) {
    auto [wanted, extra] = split_first(call.arguments);
    if (!extra.empty()) return false;
    const CommandRegistry& registry = call.registry;
    if (wanted.empty()) {
        for (const Command* command : registry.runnable_by(call.caller))
            reply.lines.push_back(registry.usage_of(*command, call.caller) + " - " + command->help);
        return true;
    }
    if (wanted.starts_with('/')) wanted.remove_prefix(1);  // "help /kick", as typed in chat
    const Command* command = registry.find(wanted);
    if (command == nullptr) {
        // An unknown or refused name is a complete answer, so the function still returns true;
        // false would add help's own usage line below it.
        reply.lines.push_back(unknown_command(wanted, call.caller, registry));
    } else if (!registry.may_run(*command, call.caller)) {
        reply.lines.push_back(operators_only(*command, call.caller));
    } else {
        reply.lines.push_back("usage: " + registry.usage_of(*command, call.caller));
        reply.lines.push_back(command->help);
    }
    return true;
}

bool run_list(const CommandCall& call, CommandReply& reply) {
    if (!call.arguments.empty()) return false;
    const std::vector<std::string> players = call.host.list();
    reply.lines.push_back(std::to_string(players.size()) + (players.size() == 1 ? " player" : " players") +
                          " online");
    for (const std::string& player : players) reply.lines.push_back("  " + player);
    return true;
}

bool run_kick(const CommandCall& call, CommandReply& reply) {
    auto [name, reason] = split_first(call.arguments);
    if (name.empty()) return false;
    const std::string shown = printable_line(name, MAX_SHOWN_NAME_BYTES);
    // Checked before the host is asked, so a malformed name is explained instead of being reported
    // as somebody who is not playing.
    if (!is_valid_player_name(name)) {
        reply.lines.push_back("\"" + shown + "\" is not a player's name (1 to " +
                              std::to_string(MAX_NAME_CHARS) + " letters, digits, '_' or '-')");
        return true;
    }
    std::string told =
        "kicked by " + (call.caller.console ? std::string("the server") : speaker(call.caller));
    // The reason is part of a line of at most MAX_COMMAND_LINE_BYTES, which keeps the whole
    // sentence within MAX_REASON_BYTES.
    if (!reason.empty()) told += ": " + std::string(reason);
    // The host looks the player up and disconnects them in one call, so no earlier test of
    // playing() can have gone stale by then.
    if (call.host.kick(std::string(name), told))
        reply.lines.push_back("kicked " + shown + (reason.empty() ? "" : " (" + std::string(reason) + ")"));
    else
        reply.lines.push_back("nobody called " + shown + " is playing");
    return true;
}

bool run_say(const CommandCall& call, CommandReply&) {
    if (call.arguments.empty()) return false;
    // The console speaks under an empty name. No reply line is added, so the caller gets no
    // confirmation from here.
    call.host.say(speaker(call.caller), std::string(call.arguments));
    return true;
}

bool run_stop(const CommandCall& call, CommandReply& reply) {
    if (!call.arguments.empty()) return false;
    reply.lines.push_back("stopping the server");
    // Nothing stops here: the flag travels back in the reply, for whoever called run to act on.
    reply.stop = true;
    return true;
}

bool run_time(const CommandCall& call, CommandReply& reply) {
    if (!call.arguments.empty()) return false;
    const uint64_t ticks = call.host.age_ticks();
    reply.lines.push_back("the world is " + std::to_string(ticks) + (ticks == 1 ? " tick" : " ticks") +
                          " old: " + play_time(ticks) + " of play");
    return true;
}

}  // namespace

// --- The registry --------------------------------------------------------------------------------------

Status CommandRegistry::add(Command command) {
    const std::string& name = command.name;
    // run drops a leading '/' and ends the name at the first space, so a name with either could
    // not be typed as it stands.
    const bool one_word = !name.empty() && name.size() <= MAX_SHOWN_NAME_BYTES && name.front() != '/' &&
                          std::none_of(name.begin(), name.end(), [](char c) {
                              // Without the cast, bytes from 0x80 up would be negative where char
                              // is signed and would count as control characters.
                              return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
                          });
    if (!one_word)
        return make_error("a command's name must be one word: \"" + printable_line(name, 64) + "\"");
    if (!command.handler) return make_error("the command \"" + name + "\" has no handler");
    // The first name not less than the new one: either the duplicate itself or the place where
    // inserting keeps the order that find's binary search needs.
    const auto at = std::lower_bound(commands_.begin(), commands_.end(), name,
                                     [](const Command& c, const std::string& n) { return c.name < n; });
    if (at != commands_.end() && at->name == name)
        return make_error("the command \"" + name + "\" is already registered");
    // Inserting can move the stored commands, so pointers from find or runnable_by do not survive
    // an add.
    commands_.insert(at, std::move(command));
    return Ok{};
}

const Command* CommandRegistry::find(std::string_view name) const {
    // The comparison is by bytes and so case-sensitive: "Kick" does not find "kick". The search
    // stops at the first name not less than the wanted one, hence the equality test before its
    // address is returned.
    const auto at = std::lower_bound(commands_.begin(), commands_.end(), name,
                                     [](const Command& c, std::string_view n) { return c.name < n; });
    return at != commands_.end() && at->name == name ? &*at : nullptr;
}

bool CommandRegistry::may_run(const Command& command, const Caller& caller) const {
    return command.role == CommandRole::Everyone || caller.is_operator();
}

std::vector<const Command*> CommandRegistry::runnable_by(const Caller& caller) const {
    std::vector<const Command*> found;
    for (const Command& command : commands_)
        if (may_run(command, caller)) found.push_back(&command);
    return found;
}

std::string CommandRegistry::usage_of(const Command& command, const Caller& caller) const {
    return slash_for(caller) + command.name + (command.usage.empty() ? "" : " " + command.usage);
}

CommandReply CommandRegistry::run(std::string_view line, const Caller& caller, CommandHost& host) const {
    CommandReply reply;
    // Nothing of a line that is too long or not text is echoed: it may be anything.
    if (line.size() > MAX_COMMAND_LINE_BYTES) {
        reply.lines.push_back("a command line is at most " + std::to_string(MAX_COMMAND_LINE_BYTES) +
                              " bytes");
        return reply;
    }
    // Tested before printable_line, which would turn bad bytes into '?' and let an altered command
    // through.
    if (!is_valid_utf8(line)) {
        reply.lines.push_back("a command line must be UTF-8 text");
        return reply;
    }
    // From here on no raw control character remains to reach a reply, the host or a log.
    const std::string text = printable_line(line, MAX_COMMAND_LINE_BYTES);
    // rest, name and arguments are views into `text`, which therefore has to stay alive until the
    // handler has returned.
    std::string_view rest = trim(text);
    // One slash goes, for the console too. "/ kick Ann" still works, as split_first trims again,
    // while "//kick" looks for "/kick" and ends as unknown.
    if (rest.starts_with('/')) rest.remove_prefix(1);
    const auto [name, arguments] = split_first(rest);
    // An empty line, spaces or a lone "/" get an empty reply, not an error.
    if (name.empty()) return reply;

    const Command* command = find(name);
    if (command == nullptr) {
        reply.lines.push_back(unknown_command(name, caller, *this));
    } else if (!may_run(*command, caller)) {
        reply.lines.push_back(operators_only(*command, caller));
    } else if (!command->handler(CommandCall{caller, arguments, host, *this}, reply)) {
        reply.lines.push_back("usage: " + usage_of(*command, caller));
    }
    // Whatever a handler or the host wrote, a player receives each line as one chat line.
    for (std::string& shown : reply.lines) shown = printable_line(shown, MAX_CHAT_BYTES);
    return reply;
}

CommandRegistry server_commands() {
    // help, list and time are open to every player: help shows only what its
    // caller may run, every player's program already receives the others' names
    // and positions that list prints, and the world's age tells nothing of anyone.
    // The rest act on other players or the server, and need the operator role.
    Command commands[] = {
        {"help", "[COMMAND]", "the commands you may use, or how to use one", CommandRole::Everyone, run_help},
        {"list", "", "the players in the game and where they are", CommandRole::Everyone, run_list},
        {"kick", "NAME [REASON]", "disconnects a player, telling them the reason", CommandRole::Operator,
         run_kick},
        {"say", "TEXT", "a message from the server to every player", CommandRole::Operator, run_say},
        {"stop", "", "saves the world, lets every player go and stops the server", CommandRole::Operator,
         run_stop},
        {"time", "",
         "the world's age in ticks (" + std::to_string(TICKS_PER_SECOND) + " a second) and as time of play",
         CommandRole::Everyone, run_time},
    };
    CommandRegistry registry;
    // A row that add refuses, such as a second "kick", is a mistake in the table and ends the
    // program here, so a returned registry holds every row.
    for (Command& command : commands)
        if (Status added = registry.add(std::move(command)); !added) fatal(added.error().message);
    return registry;
}

std::string play_time(uint64_t ticks) {
    const uint64_t seconds = ticks / TICKS_PER_SECOND;
    // Each unit takes what the larger ones leave: 183605 seconds are 2 d, 51 % 24 = 3 h, 3060 % 60
    // = 0 min and 183605 % 60 = 5 s. Days have no upper limit.
    const std::pair<uint64_t, const char*> parts[] = {{seconds / 86400, " d"},
                                                      {seconds / 3600 % 24, " h"},
                                                      {seconds / 60 % 60, " min"},
                                                      {seconds % 60, " s"}};
    std::string text;
    for (size_t i = 0; i < std::size(parts); ++i) {
        const auto [count, unit] = parts[i];
        // Leading zero units say nothing; the seconds always show.
        if (text.empty() && count == 0 && i + 1 < std::size(parts)) continue;
        if (!text.empty()) text += ' ';
        text += std::to_string(count) + unit;
    }
    return text;
}

std::string printable_line(std::string_view text, size_t max_bytes) {
    std::string shown;
    shown.reserve(std::min(text.size(), max_bytes));
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        const size_t length = utf8_char_at(text, i, code);
        std::string_view piece = text.substr(i, length);
        if (length == 0) {
            // Skipping a single byte gives each bad one its own '?' and picks up again at the next
            // valid character: the bytes 41 FF 42 become "A?B".
            piece = "?";
            i += 1;
        } else {
            if (is_hidden_code_point(code)) piece = " ";
            i += length;
        }
        // Stops at the first character that does not fit, so the result is an unbroken start of
        // the text. With a limit of 4, "abcé" gives "abc", because the two-byte é would make 5.
        if (shown.size() + piece.size() > max_bytes) break;
        shown += piece;
    }
    return shown;
}

}  // namespace vellmora
