/*
 * Turns the dedicated server's command-line arguments into a ServerOptions and builds the text
 * that describes them. Parsing only reads its arguments: it opens no file and makes no folder, and
 * it returns at the first argument it cannot accept. A result with help set may have no world, so
 * the caller has to look at help before relying on the rest.
 */
#include "server/server_options.h"

#include <algorithm>

#include "commands/commands.h"
#include "common/paths.h"
#include "options/options.h"

namespace vellmora {

// The options are written out by hand, while the command list is built from the registry as the
// console caller sees it, so an option added to the parser needs its own line here.
std::string server_help() {
    std::string help = std::string(SERVER_USAGE) + "\n";
    help +=
        "  --world PATH          the world file; made with a new world on the first start\n"
        "  --seed N              a new world's seed, 0 to 18446744073709551615 (default: from the OS);\n"
        "                        an existing world must have this one\n"
        "  --port N              the UDP port, 0 to 65535 (default " +
        std::to_string(DEFAULT_PORT) +
        "; 0: any free one, printed at start)\n"
        "  --max-players N       players at once, 1 to " +
        std::to_string(MAX_PLAYERS_LIMIT) + " (default " + std::to_string(DEFAULT_MAX_PLAYERS) +
        ")\n"
        "  --password-file PATH  players must give the password on the file's first line\n"
        "  --data-dir PATH       the folder holding a relative --world, made if missing\n"
        "                        (default: the working directory)\n"
        "  --help, -h            print this help and exit\n"
        "Commands, typed on the console while it runs (operators type them in chat after a '/'):\n";
    const CommandRegistry commands = server_commands();
    const Caller console{.name = "", .console = true};
    for (const Command* command : commands.runnable_by(console)) {
        // Pads to column 24: two spaces and a 10-character usage make 12, so 12 more follow. The
        // size is compared before subtracting because the unsigned difference would wrap for a
        // longer line.
        std::string line = "  " + commands.usage_of(*command, console);
        // The commands' usages are short; a long one still gets its help on the same line.
        line.append(line.size() < 24 ? 24 - line.size() : 1, ' ');
        help += line + command->help + "\n";
    }
    return help;
}

Result<ServerOptions> parse_server_options(std::span<const std::string_view> args) {
    ServerOptions options;
    bool seen[6] = {};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        // Splits at the first '=' only, so "--world=a=b" gives the value "a=b". "--seed=" gives an
        // empty value, not a missing one, and so does not take the next argument.
        if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inline_value = arg.substr(eq + 1);
        }
        // Parsing goes on after a help flag, so a bad argument later still fails. "--help=x" is
        // not matched here and ends as an unknown argument.
        if ((name == "--help" || name == "-h") && !inline_value) {
            options.help = true;
            continue;
        }
        // The position in this list is the index into seen and the case number in the switch
        // below; all three must change together.
        constexpr std::string_view NAMES[] = {"--world",       "--seed",          "--port",
                                              "--max-players", "--password-file", "--data-dir"};
        const auto* which = std::find(std::begin(NAMES), std::end(NAMES), name);
        if (which == std::end(NAMES)) return make_error("unknown argument \"" + std::string(arg) + "\"");
        const size_t index = static_cast<size_t>(which - std::begin(NAMES));
        if (seen[index]) return make_error(std::string(name) + " given twice");
        seen[index] = true;
        std::string_view text;
        if (inline_value) {
            text = *inline_value;
        } else if (i + 1 < args.size()) {
            // Steps past the value so the loop does not read it as an option; a value starting
            // with dashes is taken as it stands.
            text = args[++i];
        } else {
            return make_error(std::string(name) + " needs a value");
        }
        // A whole number within [lo, hi], or an error naming the option.
        auto number = [&](uint64_t lo, uint64_t hi) -> Result<uint64_t> {
            const std::optional<uint64_t> n = parse_u64(text);
            if (!n || *n < lo || *n > hi)
                return make_error(std::string(name) + " wants a whole number from " + std::to_string(lo) +
                                  " to " + std::to_string(hi) + ", not \"" + std::string(text) + "\"");
            return *n;
        };
        switch (index) {
            case 0:
                if (text.empty()) return make_error("--world needs a file path");
                options.world = std::string(text);
                break;
            case 1: {
                Result<uint64_t> n = number(0, UINT64_MAX);
                if (!n) return n.error();
                options.seed = *n;
                break;
            }
            case 2: {
                Result<uint64_t> n = number(0, 65535);
                if (!n) return n.error();
                // The range check above makes this narrowing lossless.
                options.port = static_cast<uint16_t>(*n);
                break;
            }
            case 3: {
                Result<uint64_t> n = number(1, MAX_PLAYERS_LIMIT);
                if (!n) return n.error();
                options.max_players = static_cast<size_t>(*n);
                break;
            }
            case 4:
                if (text.empty()) return make_error("--password-file needs a file path");
                options.password_file = std::string(text);
                break;
            // Index 5, --data-dir. Unlike the other two paths, it may be empty.
            default:
                options.data_dir = std::string(text);
                break;
        }
    }
    // Checked after the loop, so the order of options does not matter and a lone --help passes.
    if (!options.help && options.world.empty()) return make_error("--world is required");
    return options;
}

}  // namespace vellmora
