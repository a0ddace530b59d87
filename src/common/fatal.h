// The one fatal path: a message on stderr and a non-zero exit. Used for start-up
// failures and for broken invariants (a block id the Atlas does not hold).
#pragma once

#include <string_view>

namespace vellmora {

// Prints "<program>: fatal: <message>" on stderr ("vellmora" unless
// set_fatal_program named another), hands the message to the fatal handler if one
// is set, and exits with `status`.
[[noreturn]] void fatal(std::string_view message, int status = 1);

// The program's name at the start of a fatal line, so an operator reading a log
// of several programs knows which one stopped. `name` must live as long as the
// process (a string literal); set first thing in main.
void set_fatal_program(const char* name);

// What else a fatal error does before the process ends (the Windows game shows a
// message box). One for the whole process, since fatal() is its one way out
// from any thread; set at start-up, before anything can fail.
using FatalHandler = void (*)(std::string_view message);
void set_fatal_handler(FatalHandler handler);

}  // namespace vellmora
