/*
 * Reads the operators file beside a world into a sorted list of player_name_key keys, in which
 * contains looks a name up. load_operators reads at most one byte beyond the limit, then checks
 * the text line by line and gives up with an error at the first line it cannot accept, so a list
 * is returned whole or not at all.
 */
#include "commands/operators.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "common/paths.h"
#include "protocol/protocol.h"
#include "resources/resources.h"

namespace vellmora {

namespace {

std::string_view trim(std::string_view text) {
    // Lines are cut at '\n' alone, so '\r' is here to remove what a Windows line ending leaves.
    constexpr std::string_view SPACES = " \t\r";
    const size_t first = text.find_first_not_of(SPACES);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(SPACES) - first + 1);
}

}  // namespace

OperatorList::OperatorList(std::vector<std::string> names) : names_(std::move(names)) {
    for (std::string& name : names_) name = player_name_key(name);
    // Order matters: unique removes equal neighbours alone, and contains needs sorted keys.
    // Spellings that share a key count once in size().
    std::sort(names_.begin(), names_.end());
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
}

bool OperatorList::contains(std::string_view name) const {
    return std::binary_search(names_.begin(), names_.end(), player_name_key(name));
}

std::filesystem::path operators_file_of(const std::filesystem::path& world_file) {
    std::filesystem::path file = world_file;
    // Appends to the file name and keeps its extension; /= would start a new path component.
    file += ".operators";
    return file;
}

Result<OperatorList> load_operators(const std::filesystem::path& world_file) {
    const std::filesystem::path path = operators_file_of(world_file);
    const std::string shown = path_to_utf8(path);
    errno = 0;
    OpenFile file = open_for_reading(path);
    if (!file) {
        // A missing file means no operators. Other failures to open are reported, so an unreadable
        // file does not quietly take everybody's role away.
        if (errno == ENOENT) return OperatorList();
        return make_error(shown +
                          ": cannot read the operators file: " + std::strerror(errno != 0 ? errno : EIO));
    }
    // One byte past the limit tells a file at the limit from a larger one; the
    // file's stated size is never trusted.
    std::string text(MAX_OPERATORS_FILE_BYTES + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    if (std::ferror(file.get()))
        return make_error(shown +
                          ": cannot read the operators file: " + std::strerror(errno != 0 ? errno : EIO));
    if (text.size() > MAX_OPERATORS_FILE_BYTES)
        return make_error(shown + ": the operators file is larger than " +
                          std::to_string(MAX_OPERATORS_FILE_BYTES / 1024) + " KB, the most it may be");

    std::string_view rest = text;
    // Windows editors may start a text file with a byte-order mark; it is no part of the first name.
    if (rest.starts_with(UTF8_BOM)) rest.remove_prefix(UTF8_BOM.size());
    std::vector<std::string> names;
    for (size_t number = 1; !rest.empty(); ++number) {
        // A last line without '\n' ends at the text's end: for "Ann", `end` is 3 and the step
        // below is min(4, 3) = 3, which leaves nothing and ends the loop.
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        if (!is_valid_player_name(line))
            return make_error(shown + " line " + std::to_string(number) + ": \"" + printable_line(line, 32) +
                              "\" is not a player's name (1 to " + std::to_string(MAX_NAME_CHARS) +
                              " letters, digits, '_' or '-')");
        // Tested before adding, so exactly MAX_OPERATORS names pass; repeated names count too,
        // being merged later.
        if (names.size() == MAX_OPERATORS)
            return make_error(shown + ": the operators file names more than " +
                              std::to_string(MAX_OPERATORS) + " players, the most it may");
        names.emplace_back(line);
    }
    return OperatorList(std::move(names));
}

}  // namespace vellmora
