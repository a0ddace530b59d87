// The one fatal path: a message on stderr and a non-zero exit. Used for start-up
// failures and for broken invariants (a block id the Atlas does not hold).
#pragma once

#include <string_view>

namespace vellmora {

[[noreturn]] void fatal(std::string_view message);

}  // namespace vellmora
