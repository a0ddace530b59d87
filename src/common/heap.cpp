#include "common/heap.h"

// Any C library header first: it is what defines __GLIBC__ for the test below.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vellmora {

void prepare_heap() {
#if defined(__linux__) && defined(__GLIBC__)
    constexpr int RESERVE = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest: buffers up to this come from the heap
    mallopt(M_ARENA_MAX, 1);              // other threads (start-up's terrain thread) allocate there too
    // Freed memory stays for the next allocation. Above the reserve, or the
    // reserve itself would go back at the first free while it lies unused.
    mallopt(M_TRIM_THRESHOLD, 2 * RESERVE);
    mallopt(M_TOP_PAD, RESERVE);  // the next growth of the heap reserves all of it at once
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

void prefault_heap(size_t bytes) {
#if defined(__linux__) && defined(__GLIBC__)
    // In blocks the heap serves (larger ones would be mappings of their own,
    // unmapped again when freed); freed together they merge back into one.
    constexpr size_t BLOCK = 16 << 20;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<void*> blocks;
    for (size_t left = bytes; left > 0;) {
        const size_t size = std::min(left, BLOCK);
        auto* block = static_cast<volatile char*>(std::malloc(size));
        if (block == nullptr) break;
        for (size_t at = 0; at < size; at += page) block[at] = 0;
        blocks.push_back(const_cast<char*>(block));
        left -= size;
    }
    for (void* block : blocks) std::free(block);
#else
    (void)bytes;
#endif
}

}  // namespace vellmora
