#include "common/heap.h"

#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#if defined(__linux__) && defined(__GLIBC__)
#include <unistd.h>
#endif

namespace vellmora {
namespace {

// Once the heap is prepared, a large buffer comes from the heap itself (not a
// mapping of its own that the system takes back when it is freed), and freeing it
// gives nothing back: the next buffer of that size touches no fresh pages.
TEST(Heap, LargeBuffersStayInThePreparedHeap) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator replaces glibc's, which the set-up tunes";
#elif defined(__linux__) && defined(__GLIBC__)
    prepare_heap();
    const auto heap_end = [] { return reinterpret_cast<uintptr_t>(sbrk(0)); };
    for (size_t size : {size_t{2} << 20, size_t{16} << 20}) {
        void* volatile buffer = std::malloc(size);
        ASSERT_NE(buffer, nullptr);
        const uintptr_t end = heap_end();
        EXPECT_LT(reinterpret_cast<uintptr_t>(buffer), end) << size << " bytes: mapped apart from the heap";
        std::free(buffer);
        EXPECT_EQ(heap_end(), end) << size << " bytes: freeing it shrank the heap";
    }
#else
    GTEST_SKIP() << "the heap set-up is for glibc on Linux";
#endif
}

}  // namespace
}  // namespace vellmora
