// Reading content from the "resources" folder below the working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vellmora {

// True when `name` is a relative path that stays inside the folder it is joined
// to: no ".." component, not absolute, no backslash, no NUL, not empty.
bool is_safe_relative_name(std::string_view name);

// The whole file root/"resources"/file_name. An error carries the file-system
// reason. An empty file is zero bytes, not an error.
Result<std::vector<uint8_t>> load_bytes(std::string_view file_name, const std::filesystem::path& root = {});

// 8-bit RGBA pixels decoded from an image file's bytes (PNG in practice).
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows from the top
};
Result<Image> decode_image(const std::vector<uint8_t>& bytes);

}  // namespace vellmora
