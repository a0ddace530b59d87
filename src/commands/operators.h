// The server's operators: the players who may run every command from chat. They
// are named in a text file beside the world, "<world file>.operators": one name
// per line, '#' starts a comment, blank lines and the spaces around a name are
// ignored. A server without the file has no operators; the console always is one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vellmora {

inline constexpr size_t MAX_OPERATORS = 1000;
inline constexpr size_t MAX_OPERATORS_FILE_BYTES = 64 * 1024;

class OperatorList {
public:
    OperatorList() = default;
    explicit OperatorList(std::vector<std::string> names);

    // Whatever the letters' case, as the server compares players' names.
    bool contains(std::string_view name) const;
    size_t size() const { return names_.size(); }

private:
    std::vector<std::string> names_;  // their keys (player_name_key), sorted, each once
};

// "shared.vmw" -> "shared.vmw.operators", in the same folder.
std::filesystem::path operators_file_of(const std::filesystem::path& world_file);

// The operators named beside `world_file`; none when the file does not exist.
// An error names the file: it cannot be read, is larger than
// MAX_OPERATORS_FILE_BYTES, names more than MAX_OPERATORS players, or a line
// holds what cannot be a player's name.
Result<OperatorList> load_operators(const std::filesystem::path& world_file);

}  // namespace vellmora
