// The one fatal path: a message on stderr and a non-zero exit. Used for start-up
// failures and for broken invariants (a block id the Atlas does not hold).
#pragma once

#include <string_view>

namespace vellmora {

// Prints "vellmora: fatal: <message>" on stderr and exits with `status`.
[[noreturn]] void fatal(std::string_view message, int status = 1);

}  // namespace vellmora
