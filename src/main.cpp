// Vellmora: a first-person voxel sandbox. Start from the folder holding "resources".
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "app/app.h"
#include "options/options.h"

namespace {

int game_main(const std::vector<std::string>& arguments,
              std::chrono::steady_clock::time_point process_start) {
    const std::vector<std::string_view> args(arguments.begin(), arguments.end());
    vellmora::Result<vellmora::Options> options = vellmora::parse_options(args);
    if (!options) {
        std::fprintf(stderr, "vellmora: %s\n%.*s\n", options.error().message.c_str(),
                     static_cast<int>(vellmora::USAGE.size()), vellmora::USAGE.data());
        return 2;
    }
    if (options->help) {
        std::printf("%.*s\n", static_cast<int>(vellmora::HELP.size()), vellmora::HELP.data());
        return 0;
    }
    vellmora::install_logger();
    return vellmora::run(process_start, options.value());
}

}  // namespace

#ifdef _WIN32
// Windows hands main() its arguments in the ANSI code page, which cannot hold every
// path; wmain gets them exactly, as UTF-16, and the game takes them as UTF-8.
int wmain(int argc, wchar_t** argv) {
    const auto process_start = std::chrono::steady_clock::now();
    // Messages are UTF-8 (paths may be in any script): tell the console so.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? size - 1 : 0, '\0');
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), size, nullptr, nullptr);
        arguments.push_back(std::move(text));
    }
    return game_main(arguments, process_start);
}
#else
int main(int argc, char** argv) {
    const auto process_start = std::chrono::steady_clock::now();
    return game_main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), process_start);
}
#endif
