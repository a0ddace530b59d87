/*
 * Drives RangeAllocator through its calls and checks which offsets come back, how freed ranges
 * join up and what is refused. Three tests use small hand-worked layouts of 100 units; the random
 * one keeps its own record of owners and compares the allocator with it after each step. No
 * allocator is shared between tests, so they can run in any order.
 */
#include "common/range_allocator.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vellmora {
namespace {

TEST(RangeAllocator, TakesTheLowestRunThatFits) {
    RangeAllocator a(100);
    EXPECT_EQ(a.allocate(30), 0u);
    EXPECT_EQ(a.allocate(30), 30u);
    EXPECT_EQ(a.allocate(30), 60u);
    EXPECT_EQ(a.allocate(11), std::nullopt);  // 10 left
    EXPECT_EQ(a.allocate(0), 0u);             // nothing to place
    a.free(0, 30);
    EXPECT_EQ(a.allocate(40), std::nullopt);  // 30 + 10, but not side by side
    // Free are now 0 to 29 and 90 to 99. Taking 20 and then 10 uses up the lower run, at 0 and 20,
    // so the last 10 can only come from 90.
    EXPECT_EQ(a.allocate(20), 0u);
    EXPECT_EQ(a.allocate(10), 20u);
    EXPECT_EQ(a.allocate(10), 90u);
    EXPECT_EQ(a.free_units(), 0u);
}

TEST(RangeAllocator, FreedNeighboursMergeIntoOneRun) {
    struct Case {
        const char* name;
        std::vector<int> order;  // which of the four 25-unit ranges to free, in turn
    };
    const Case cases[] = {
        {"left to right", {0, 1, 2, 3}},
        {"right to left", {3, 2, 1, 0}},
        {"ends first", {0, 3, 1, 2}},
        {"middle last", {1, 3, 0, 2}},
    };
    for (const Case& c : cases) {
        RangeAllocator a(100);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(a.allocate(25), uint32_t(25 * i)) << c.name;
        for (int i : c.order) a.free(uint32_t(25 * i), 25);
        // The free count would be 100 even with four separate runs; the longest run shows that the
        // pieces have joined.
        EXPECT_EQ(a.largest_free_run(), 100u) << c.name;
        EXPECT_EQ(a.allocate(100), 0u) << c.name;
    }
}

// Against a plain array of owners: whatever is taken never overlaps anything
// still taken, and the free count always matches.
TEST(RangeAllocator, RandomTakesAndGivesNeverOverlap) {
    constexpr uint32_t CAPACITY = 4096;
    RangeAllocator a(CAPACITY);
    std::vector<int> owner(CAPACITY, -1);
    struct Taken {
        uint32_t first, count;
    };
    std::vector<Taken> taken;
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        if (!taken.empty() && random() % 2 == 0) {
            const size_t k = random() % taken.size();
            a.free(taken[k].first, taken[k].count);
            for (uint32_t u = 0; u < taken[k].count; ++u) owner[taken[k].first + u] = -1;
            taken.erase(taken.begin() + static_cast<long>(k));
        } else {
            const uint32_t count = 1 + random() % 200;
            if (const std::optional<uint32_t> first = a.allocate(count)) {
                // Checked before the loop, since a range past the end would index outside owner.
                ASSERT_LE(*first + count, CAPACITY);
                for (uint32_t u = 0; u < count; ++u) {
                    ASSERT_EQ(owner[*first + u], -1)
                        << "step " << step << ": unit " << *first + u << " taken twice";
                    owner[*first + u] = step;
                }
                taken.push_back({*first, count});
            }
        }
        uint32_t free_units = 0;
        for (int o : owner) free_units += o == -1;
        ASSERT_EQ(a.free_units(), free_units) << "step " << step;
    }
}

using RangeAllocatorDeathTest = ::testing::Test;

TEST(RangeAllocatorDeathTest, GivingBackWhatIsFreeIsFatal) {
    RangeAllocator a(100);
    ASSERT_EQ(a.allocate(50), 0u);
    // Units 40 to 49 are taken but 50 to 59 are free, so a range that is only partly taken is
    // refused too. The call dies in a child process, which leaves this allocator as it was for the
    // next line.
    EXPECT_DEATH(a.free(40, 20), "already free");
    EXPECT_DEATH(a.free(90, 20), "beyond");
}

}  // namespace
}  // namespace vellmora
