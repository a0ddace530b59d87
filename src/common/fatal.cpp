#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace vellmora {

void fatal(std::string_view message, int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "vellmora: fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace vellmora
