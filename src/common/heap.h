// Process-wide heap settings for a program that builds a large world at start.
#pragma once

namespace vellmora {

// The first world update writes about 100 MB into memory the process never
// touched before: the chunks' vertex lists and the driver's copies of them. Each
// first touch of a 4 KB page is a page fault, and on a virtual machine a fault
// costs tens of microseconds. This keeps the main heap in one block that is
// never given back and asks for 2 MB pages there, which turns ~25 000 faults
// into ~50. Call once, first thing; a no-op off Linux/glibc.
void prepare_heap();

}  // namespace vellmora
