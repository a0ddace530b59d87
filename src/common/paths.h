// File paths to and from UTF-8 text. On Windows a path is UTF-16, and
// std::filesystem converts std::string through the ANSI code page, which cannot
// hold every name (a user folder "C:\Users\Jürgen" on a Greek system, any CJK
// name): these convert through UTF-8 on every platform, and never throw. On Linux
// a path is its bytes and both are plain copies.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellmora {

// The path named by UTF-8 text (content file names, the command line). On
// Windows an invalid sequence becomes U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text, for messages and for names compared as bytes. A
// Windows name may hold an unpaired surrogate; it comes out as its three-byte
// form, which is not valid UTF-8, so is_valid_utf8 refuses such a name as it
// refuses a Linux name that is not UTF-8.
std::string path_to_utf8(const std::filesystem::path& path);

#ifdef _WIN32
// A wmain's command line after the program's name, each argument as UTF-8 the
// way path_to_utf8 converts it.
std::vector<std::string> arguments_from_wide(int argc, wchar_t** argv);
#endif

}  // namespace vellmora
