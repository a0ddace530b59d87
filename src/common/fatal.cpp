#include "common/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vellmora {

namespace {
std::atomic<FatalHandler> fatal_handler{nullptr};
}  // namespace

void set_fatal_handler(FatalHandler handler) {
    fatal_handler.store(handler);
}

void fatal(std::string_view message, int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "vellmora: fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    if (const FatalHandler handler = fatal_handler.load()) handler(message);
    std::_Exit(status);
}

}  // namespace vellmora
