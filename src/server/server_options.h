// The dedicated server's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "protocol/protocol.h"
#include "server/server.h"

namespace vellmora {

inline constexpr std::string_view SERVER_USAGE =
    "usage: vellmora-server --world PATH [--seed N] [--port N] [--max-players N] [--password-file PATH] "
    "[--data-dir PATH]";

// --help: the usage line, one line per option, then the console's commands from
// the command registry, one line each.
std::string server_help();

struct ServerOptions {
    std::string world;                         // the world file, made on the first start (UTF-8)
    std::optional<uint64_t> seed;              // for a new world; an existing one must match
    uint16_t port = DEFAULT_PORT;              // UDP; 0 lets the system choose (printed at start)
    size_t max_players = DEFAULT_MAX_PLAYERS;  // 1 .. 255
    std::optional<std::string> password_file;  // its first line is the password
    std::string
        data_dir;  // the server's data folder, holding a relative --world; empty: the working directory
    bool help = false;
};

// As the game's options: "--name value" or "--name=value"; each at most once;
// --world is required. An error names the argument.
Result<ServerOptions> parse_server_options(std::span<const std::string_view> args);

}  // namespace vellmora
