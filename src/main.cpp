// Vellmora: a first-person voxel sandbox. Start from the folder holding "resources".
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "options/options.h"

int main(int argc, char** argv) {
    const auto process_start = std::chrono::steady_clock::now();
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    vellmora::Result<vellmora::Options> options = vellmora::parse_options(args);
    if (!options) {
        std::fprintf(stderr, "vellmora: %s\n%.*s\n", options.error().message.c_str(),
                     static_cast<int>(vellmora::USAGE.size()), vellmora::USAGE.data());
        return 2;
    }
    if (options->help) {
        std::printf("%.*s\n", static_cast<int>(vellmora::USAGE.size()), vellmora::USAGE.data());
        return 0;
    }
    vellmora::install_logger();
    return vellmora::run(process_start, options.value());
}
