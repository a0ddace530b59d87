// Reading content from the "resources" folder below the working directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vellmora {

// Why a file name taken from a content file cannot be joined to its folder.
enum class NameFault : uint8_t {
    LeavesFolder,  // a ".." climbs above the folder
    NamesFolder,   // nothing is left after "." and ".." steps: the folder itself
    Absolute,      // starts with '/'
    Drive,         // starts with a drive letter and ':' ("C:")
    Backslash,     // '\\' would separate folders on Windows only
    Nul,           // a NUL byte would cut the name short
};

// A content file's relative name, '/'-separated, with "." and empty steps dropped
// and each ".." taking back the step before it; or why it cannot be used.
struct RelativeName {
    std::string path;  // valid when `fault` is empty
    std::optional<NameFault> fault;
};
// Only the text is looked at: "block/../stone" is "stone" even when no folder
// "block" exists, so a name means the same on every file system.
RelativeName normalise_relative_name(std::string_view name);

// Why a name was refused, in words: "leaves the <folder> folder", "is an absolute path", ...
std::string describe_fault(NameFault fault, std::string_view folder);

// `name` in double quotes, with a NUL byte shown as \0 so the line stays text.
std::string quoted_name(std::string_view name);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The UTF-8 byte-order mark. The JSON reader skips a leading one; for our
// content files it is text before the value, so they are refused.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// --- Listing one folder --------------------------------------------------------------

// How one pass over a folder ended.
enum class ListingEnd : uint8_t { Complete, NotOpened, StepFailed };
// One pass over a folder in the file system's order: appends every entry it
// reaches to `found` and says how it ended.
using ListingPass = std::function<ListingEnd(std::vector<std::filesystem::directory_entry>& found)>;

// Every entry directly inside `folder`, in the file system's order (not sorted).
// A step of the listing that fails is passed over: `failed_step` is called once,
// the folder is listed again and the entries already found are not repeated.
// When the same step fails again, what was found is the result. An error when the
// folder cannot be opened at all.
// An entry keeps the type the listing told, so asking it whether it is a regular
// file costs no system call unless it is a symbolic link.
Result<std::vector<std::filesystem::directory_entry>> list_folder(const std::filesystem::path& folder,
                                                                  const std::function<void()>& failed_step);
// The same over any pass (tests use a pass that fails where they want).
Result<std::vector<std::filesystem::directory_entry>> list_folder(const ListingPass& pass,
                                                                  const std::function<void()>& failed_step);

// --- Reading files ---------------------------------------------------------------------

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;
// The file at `path` opened to read its bytes, by its wide name on Windows so
// that any name opens; empty, with errno telling why, when it cannot be.
OpenFile open_for_reading(const std::filesystem::path& path);

// The whole file at exactly `path`. An error names the path and the file-system reason.
Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path);

// The whole file at `path` as text; an error also when it is not valid UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

// --- Finding the content -----------------------------------------------------------------

// The folder that holds "resources": the working folder when it has one (returned
// as an empty path, so that messages show short relative paths), else
// `beside_executable` (the executable's own folder, when known) when that has
// one. The error names every place looked at.
Result<std::filesystem::path> find_resources_root(
    const std::filesystem::path& working, const std::optional<std::filesystem::path>& beside_executable);

// The whole file root/"resources"/file_name. An error carries the file-system
// reason. An empty file is zero bytes, not an error.
Result<std::vector<uint8_t>> load_bytes(std::string_view file_name, const std::filesystem::path& root = {});

// Width and height from an image file's header, without decoding any pixel. A
// PNG's are read from its IHDR chunk even when the decoder would refuse the size.
struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};
Result<ImageSize> image_size(const std::vector<uint8_t>& bytes);

// 8-bit RGBA pixels decoded from an image file's bytes (PNG in practice).
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows from the top
};
// Any colour type and bit depth the decoder knows becomes RGBA8: grey is copied
// to red, green and blue; alpha is 255 where the image has none.
Result<Image> decode_image(const std::vector<uint8_t>& bytes);

}  // namespace vellmora
