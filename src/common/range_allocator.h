// Space management for one big buffer shared by many small lists: ranges of
// units (vertices, say) taken and given back, with free neighbours merged again.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace vellmora {

class RangeAllocator {
public:
    // Units 0 .. capacity - 1, all free.
    explicit RangeAllocator(uint32_t capacity);

    // The first `count` units of the lowest free run that holds them, or nullopt
    // when none does. A count of 0 takes nothing and gives 0.
    std::optional<uint32_t> allocate(uint32_t count);
    // Gives back a range that allocate returned; it merges with free neighbours.
    void free(uint32_t first, uint32_t count);

    uint32_t capacity() const { return capacity_; }
    uint32_t free_units() const { return free_units_; }
    uint32_t largest_free_run() const;

private:
    uint32_t capacity_;
    uint32_t free_units_;
    std::map<uint32_t, uint32_t> free_;  // first unit of each free run -> its length
};

}  // namespace vellmora
