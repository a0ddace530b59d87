// Reading content from the "resources" folder below the working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vellmora {

// True when `name` is a relative path that stays inside the folder it is joined
// to: no ".." component, not absolute, no backslash, no NUL, not empty.
bool is_safe_relative_name(std::string_view name);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The UTF-8 byte-order mark. The JSON reader skips a leading one; for our
// content files it is text before the value, so they are refused.
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// The whole file at exactly `path`. An error names the path and the file-system reason.
Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path);

// The whole file at `path` as text; an error also when it is not valid UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

// The whole file root/"resources"/file_name. An error carries the file-system
// reason. An empty file is zero bytes, not an error.
Result<std::vector<uint8_t>> load_bytes(std::string_view file_name, const std::filesystem::path& root = {});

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
