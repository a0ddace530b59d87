/*
 * Prints one line, calls the handler if one is set, and ends the process; both settings are
 * atomic, as any thread may fail.
 */
#include "common/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vellmora {

namespace {
std::atomic<FatalHandler> fatal_handler{nullptr};
std::atomic<const char*> fatal_program{"vellmora"};
}  // namespace

void set_fatal_program(const char* name) {
    fatal_program.store(name);
}

void set_fatal_handler(FatalHandler handler) {
    fatal_handler.store(handler);
}

void fatal(std::string_view message, int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: fatal: %.*s\n", fatal_program.load(), static_cast<int>(message.size()),
                 message.data());
    std::fflush(stderr);
    if (const FatalHandler handler = fatal_handler.load()) handler(message);
    // Skips destructors and exit handlers, which could wait on other threads; hence the explicit
    // flushes above.
    std::_Exit(status);
}

}  // namespace vellmora
