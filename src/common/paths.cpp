/*
 * Converts file paths to and from UTF-8, with one set of functions for Windows and another for the
 * other platforms. On Windows text comes in through MultiByteToWideChar and goes out through a
 * hand-written UTF-16 decoder, which the command line passes through too. Elsewhere the path's own
 * bytes are copied both ways.
 */
#include "common/paths.h"

#ifdef _WIN32
#include <cstdint>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace vellmora {

#ifdef _WIN32

std::filesystem::path path_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    // Called without a buffer, this only measures. The explicit length means no terminator is
    // counted, so size is exactly what the second call writes.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    return std::filesystem::path(std::move(wide));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    // By hand: the system's conversion would turn an unpaired surrogate into a
    // valid U+FFFD and hide it.
    const std::wstring& wide = path.native();
    std::string text;
    text.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i];
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                          wide[i + 1] <= 0xDFFF;
        // The pre-increment consumes the low half, so the loop does not meet it again. Example:
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes the four-byte
        // branch below.
        if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | c >> 12);
            text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | c >> 18);
            text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

std::vector<std::string> arguments_from_wide(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(path_to_utf8(std::filesystem::path(argv[i])));
    return arguments;
}

#else

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return path.native();
}

#endif

}  // namespace vellmora
