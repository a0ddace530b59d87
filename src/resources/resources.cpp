#include "resources/resources.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include <stb/stb_image.h>

#include "common/paths.h"

namespace vellmora {

namespace {

// Lead bytes of multi-byte sequences, with the range allowed for the second
// byte (narrowed to exclude overlong forms, surrogates and code points above
// U+10FFFF) and the number of continuation bytes.
struct Utf8Lead {
    uint8_t lead_min, lead_max;
    uint8_t second_min, second_max;
    int continuation_count;
};
constexpr Utf8Lead UTF8_LEADS[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 1}, {0xE0, 0xE0, 0xA0, 0xBF, 2}, {0xE1, 0xEC, 0x80, 0xBF, 2},
    {0xED, 0xED, 0x80, 0x9F, 2}, {0xEE, 0xEF, 0x80, 0xBF, 2}, {0xF0, 0xF0, 0x90, 0xBF, 3},
    {0xF1, 0xF3, 0x80, 0xBF, 3}, {0xF4, 0xF4, 0x80, 0x8F, 3},
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::FILE* open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

Error file_error(const std::filesystem::path& path, int err) {
    return make_error("Failed to read \"" + path_to_utf8(path) + "\": " + std::strerror(err));
}

}  // namespace

bool is_safe_relative_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        const Utf8Lead* lead = nullptr;
        for (const Utf8Lead& l : UTF8_LEADS)
            if (byte >= l.lead_min && byte <= l.lead_max) lead = &l;
        if (lead == nullptr || text.size() - i <= static_cast<size_t>(lead->continuation_count)) return false;
        const auto second = static_cast<uint8_t>(text[i + 1]);
        if (second < lead->second_min || second > lead->second_max) return false;
        for (int k = 2; k <= lead->continuation_count; ++k)
            if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
        i += 1 + lead->continuation_count;
    }
    return true;
}

Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(open_for_reading(path));
    if (!file) return file_error(path, errno != 0 ? errno : ENOENT);
    std::vector<uint8_t> bytes;
    uint8_t chunk[16384];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof chunk) break;
    }
    // Opening a directory succeeds on POSIX; the read is what fails.
    if (std::ferror(file.get())) return file_error(path, errno != 0 ? errno : EIO);
    return bytes;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return bytes.error();
    std::string text(bytes->begin(), bytes->end());
    if (!is_valid_utf8(text))
        return make_error("File \"" + path_to_utf8(path) + "\" is not valid UTF-8 text");
    return text;
}

Result<std::vector<uint8_t>> load_bytes(std::string_view file_name, const std::filesystem::path& root) {
    return read_file(root / "resources" / path_from_utf8(file_name));
}

Result<Image> decode_image(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return make_error("Failed to decode image: no data");
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return make_error("Failed to decode image: file too large");
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (pixels == nullptr) return make_error(std::string("Failed to decode image: ") + stbi_failure_reason());
    Image image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.rgba.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    stbi_image_free(pixels);
    return image;
}

}  // namespace vellmora
