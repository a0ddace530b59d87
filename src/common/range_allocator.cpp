/*
 * Hands out ranges of units from an ordered map of free runs; ranges in use are not recorded.
 * Allocation cuts from the front of the lowest run that fits, and freeing joins a range with the
 * runs it touches, so two free runs never lie side by side.
 */
#include "common/range_allocator.h"

#include <algorithm>

#include "common/fatal.h"

namespace vellmora {

RangeAllocator::RangeAllocator(uint32_t capacity) : capacity_(capacity), free_units_(capacity) {
    if (capacity > 0) free_[0] = capacity;
}

std::optional<uint32_t> RangeAllocator::allocate(uint32_t count) {
    if (count == 0) return 0;
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second < count) continue;
        const uint32_t first = it->first, rest = it->second - count;
        // The key and the remainder are copied out first, as erasing invalidates the iterator.
        // Taking 10 from a run 0 -> 100 leaves 10 -> 90.
        free_.erase(it);
        if (rest > 0) free_[first + count] = rest;
        free_units_ -= count;
        return first;
    }
    return std::nullopt;
}

void RangeAllocator::free(uint32_t first, uint32_t count) {
    if (count == 0) return;
    // Compared by subtraction because first + count could wrap; past this check the sums below
    // stay within capacity_.
    if (first > capacity_ || count > capacity_ - first) fatal("freeing a range beyond the allocator's end");
    auto next = free_.lower_bound(first);
    if (next != free_.end() && next->first < first + count) fatal("freeing a range that is already free");
    if (next != free_.begin()) {
        const auto before = std::prev(next);
        if (before->first + before->second > first) fatal("freeing a range that is already free");
    }
    uint32_t start = first, length = count;
    // With runs 0 -> 10 and 20 -> 10, freeing 10..19 grows to length 20 here, then to 0 -> 30
    // below.
    if (next != free_.end() && next->first == first + count) {
        length += next->second;
        next = free_.erase(next);
    }
    if (next != free_.begin()) {
        const auto before = std::prev(next);
        if (before->first + before->second == first) {
            start = before->first;
            length += before->second;
            free_.erase(before);
        }
    }
    free_[start] = length;
    free_units_ += count;
}

uint32_t RangeAllocator::largest_free_run() const {
    uint32_t largest = 0;
    for (const auto& [first, length] : free_) largest = std::max(largest, length);
    return largest;
}

}  // namespace vellmora
