// The command line: a handful of opt-in switches. With none given the game does
// what it always did: a new world from an OS-seeded generator, nothing written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vellmora {

// One line, printed on stderr (exit status 2) when the arguments cannot be used.
inline constexpr std::string_view USAGE =
    "usage: vellmora [--seed N] [--world PATH] [--data-dir PATH] [--timedemo]\n"
    "       vellmora --join HOST[:PORT] [--name NAME] [--password-file PATH] [--data-dir PATH]";
// --help: the usage line, then one line per option.
inline constexpr std::string_view HELP =
    "usage: vellmora [--seed N] [--world PATH] [--data-dir PATH] [--timedemo]\n"
    "       vellmora --join HOST[:PORT] [--name NAME] [--password-file PATH] [--data-dir PATH]\n"
    "  --seed N         the new world's seed, 0 to 18446744073709551615 (default: from the OS)\n"
    "  --world PATH     play the world kept in the file PATH (made if missing)\n"
    "  --data-dir PATH  keep worlds, settings, screenshots and the log in PATH\n"
    "                   instead of the player's data folder\n"
    "  --join HOST[:PORT]   play on the server at HOST (port 28462 unless given)\n"
    "  --name NAME      the name the others see there (default: the last one used)\n"
    "  --password-file PATH  the server's password, read from the file's first line\n"
    "  --timedemo       fly the benchmark path, print one line of figures and exit\n"
    "  --help, -h       print this help and exit";

struct Options {
    std::optional<uint64_t> seed;              // --seed N: the generator's seed source starts from N
    std::optional<std::string> world;          // --world PATH: the world file to open or create (UTF-8)
    std::optional<std::string> data_dir;       // --data-dir PATH: replaces the player's data folder (UTF-8)
    std::optional<std::string> join;           // --join HOST[:PORT]: play on that server
    std::optional<std::string> name;           // --name NAME: the player's name there
    std::optional<std::string> password_file;  // --password-file PATH: the server's password
    bool timedemo = false;                     // --timedemo: fly the benchmark path, print one line, exit
    bool help = false;                         // --help / -h: print HELP on stdout and exit 0
};

// Parses the arguments after the program name. Each option takes its value as the
// next argument or after '=' ("--seed 42", "--seed=42"); a repeated option, an
// unknown one, a missing value or a seed that is not a decimal u64 is an error
// whose message names the argument.
Result<Options> parse_options(std::span<const std::string_view> args);

// A decimal unsigned 64-bit integer: digits only, no sign, no blanks, no overflow.
std::optional<uint64_t> parse_u64(std::string_view text);

}  // namespace vellmora
