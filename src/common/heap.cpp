#include "common/heap.h"

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#endif

namespace vellmora {

void prepare_heap() {
#if defined(__linux__) && defined(__GLIBC__)
    constexpr int RESERVE = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest: buffers up to this come from the heap
    mallopt(M_TRIM_THRESHOLD, RESERVE);   // freed memory stays for the next allocation
    mallopt(M_TOP_PAD, RESERVE);          // the next growth of the heap reserves all of it at once
    const auto before = reinterpret_cast<uintptr_t>(sbrk(0));
    void* volatile grow = std::malloc(1 << 20);  // volatile: the pair must not be optimised away
    std::free(grow);
    const auto top = reinterpret_cast<uintptr_t>(sbrk(0));
    mallopt(M_TOP_PAD, 0);  // later growth in ordinary steps
    constexpr uintptr_t HUGE_PAGE = 2 << 20;
    const uintptr_t start = (before + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    // Only a hint: without transparent huge pages the heap simply keeps 4 KB pages.
    if (top > start) madvise(reinterpret_cast<void*>(start), top - start, MADV_HUGEPAGE);
#endif
}

}  // namespace vellmora
