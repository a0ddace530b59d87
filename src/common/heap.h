// Process-wide heap settings for a program that builds a large world at start.
#pragma once

#include <cstddef>

namespace vellmora {

// The first world update writes about 100 MB into memory the process never
// touched before: the chunks' vertex lists and the driver's copies of them. Each
// first touch of a 4 KB page is a page fault, and on a virtual machine a fault
// costs tens of microseconds. This keeps the main heap in one block that is
// never given back and asks for 2 MB pages there, which turns ~25 000 faults
// into ~50. Blocks up to 32 MB (glibc's largest threshold) come from this
// heap, for every thread. Call once, first thing; a no-op off Linux/glibc.
void prepare_heap();

// Touches `bytes` of free heap memory and gives it back, so that the next
// allocations of about that much find their pages already there. Start-up calls
// it on its second thread for the chunk meshes the GPU driver is about to copy,
// taking those first-touch faults off the main thread. A no-op off Linux/glibc.
void prefault_heap(size_t bytes);

}  // namespace vellmora
