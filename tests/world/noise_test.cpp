// Seeded randomness, noise tables, simplex noise and fractal sums.
#include <algorithm>
#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "generator/noise.h"
#include "world/world_fixtures.h"

namespace vellmora {
namespace {

using world_test::ScriptedSource;

// A fixed permutation (37 is odd, so i -> 37i + 11 mod 256 is one) that is not
// symmetric in its arguments, so a mixed-up lookup order gives other gradients.
NoiseTable affine_table() {
    // The seed does not matter, as the loop overwrites all 512 entries. The inner i % 256 makes
    // the second half repeat the first: entries 0 and 256 are both 11, entries 1 and 257 both 48.
    NoiseTable table(0);
    for (size_t i = 0; i < 512; ++i) table.perm[i] = static_cast<uint16_t>((i % 256 * 37 + 11) % 256);
    return table;
}

TEST(SplitMix64, MatchesTheReferenceSequence) {
    // A fixed seed must give these exact values. Generated worlds depend on this sequence, so a
    // change here changes the terrain of existing seeds.
    SplitMix64 rng(1234567);
    const uint64_t expected[] = {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
                                 4593380528125082431ull, 16408922859458223821ull};
    for (uint64_t e : expected) EXPECT_EQ(rng.next_u64(), e);
}

TEST(SeedSource, UniformUsesTheTop53Bits) {
    struct Case {
        uint64_t raw;
        double expected;
    };
    // The result is the top 53 bits times 2^-53. That fits a double exactly, hence the exact
    // comparison, and the largest value is 1 - 2^-53, so 1 is never returned.
    const Case cases[] = {
        {0, 0.0},
        {(1ull << 11) - 1, 0.0},  // the low 11 bits are dropped
        {1ull << 11, 0x1.0p-53},
        {1ull << 63, 0.5},
        {~0ull, 1.0 - 0x1.0p-53},
    };
    for (const Case& c : cases) {
        ScriptedSource source({c.raw});
        EXPECT_EQ(source.next_uniform(), c.expected) << std::hex << c.raw;
    }
}

TEST(NoiseTable, IsAPermutationFollowedByItsCopy) {
    for (uint64_t seed : {0ull, 1ull, 42ull, 0xDEADBEEFull, ~0ull}) {
        const NoiseTable table(seed);
        std::vector<uint16_t> first(table.perm.begin(), table.perm.begin() + 256);
        // The second half lets a sum of two values up to 255 serve as an index without wrapping.
        EXPECT_TRUE(std::equal(first.begin(), first.end(), table.perm.begin() + 256)) << "seed " << seed;
        // Sorted, the first half must be 0 to 255 with no gap, which rules out both lost and
        // repeated entries.
        std::sort(first.begin(), first.end());
        std::vector<uint16_t> identity(256);
        std::iota(identity.begin(), identity.end(), uint16_t{0});
        EXPECT_EQ(first, identity) << "seed " << seed;
    }
}

TEST(NoiseTable, SeedDecidesTheOrder) {
    EXPECT_EQ(NoiseTable(7).perm, NoiseTable(7).perm);
    EXPECT_NE(NoiseTable(7).perm, NoiseTable(8).perm);
    const NoiseTable shuffled(7);
    EXPECT_FALSE(std::is_sorted(shuffled.perm.begin(), shuffled.perm.begin() + 256));
}

TEST(NoiseTable, ShuffleCanLeaveEntriesInPlace) {
    // j runs over 0..i inclusive: an entry may stay where it is. A shuffle that
    // always swaps away (0..i-1) never leaves 255 in the last slot.
    int last_kept = 0, first_kept = 0;
    for (uint64_t seed = 0; seed < 4096; ++seed) {
        const NoiseTable table(seed);
        last_kept += table.perm[255] == 255;
        first_kept += table.perm[0] == 0;
    }
    // About 16 of 4096 each for a uniform shuffle.
    EXPECT_GT(last_kept, 2);
    EXPECT_LT(last_kept, 50);
    EXPECT_GT(first_kept, 2);
    EXPECT_LT(first_kept, 50);
}

TEST(Simplex2, MatchesHandComputedValues) {
    const NoiseTable table = affine_table();
    struct Case {
        double x, y, expected;
    };
    const Case cases[] = {
        {0.3, 0.1, 0.2892633932925205},      {0.1, 0.3, 0.8295940459384948},
        {5.75, -3.2, -0.7650754352179087},   {123.456, 78.9, 0.7248390720531236},
        {-0.6, -17.25, -0.5245028146946786},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(simplex2(table, c.x, c.y), c.expected, 1e-12) << c.x << "," << c.y;
}

TEST(Simplex3, MatchesHandComputedValuesInEveryBranch) {
    const NoiseTable table = affine_table();
    struct Case {
        double x, y, z, expected;
    };
    // One point in each of the six orderings of the offset inside its cell.
    const Case cases[] = {
        {-10.718, 128.999, 281.874, -0.19208360791108703}, {130.102, 58.903, 154.003, 0.8218025109719},
        {289.301, 265.997, 75.612, -0.08742667798208818},  {163.661, -15.803, 49.354, -0.560216235260658},
        {187.672, 268.288, 16.226, -0.1285053924975339},   {179.329, 217.372, 234.462, 0.537111044411964},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(simplex3(table, c.x, c.y, c.z), c.expected, 1e-12) << c.x << "," << c.y << "," << c.z;
}

TEST(Simplex3, CornerTableOnTies) {
    using A = std::array<int32_t, 3>;
    // An offset inside the cell and the two middle corners of its simplex. The second corner steps
    // along the largest component and the third adds the next largest: (0.3, 0.1, 0.2) steps along
    // x to (1, 0, 0), then along z to (1, 0, 1).
    struct Case {
        double x0, y0, z0;
        A second, third;
    };
    const Case cases[] = {
        // Strict orderings.
        {0.3, 0.2, 0.1, {1, 0, 0}, {1, 1, 0}},
        {0.3, 0.1, 0.2, {1, 0, 0}, {1, 0, 1}},
        {0.2, 0.1, 0.3, {0, 0, 1}, {1, 0, 1}},
        {0.2, 0.3, 0.1, {0, 1, 0}, {1, 1, 0}},
        {0.1, 0.3, 0.2, {0, 1, 0}, {0, 1, 1}},
        {0.1, 0.2, 0.3, {0, 0, 1}, {0, 1, 1}},
        // Ties fall to the branch whose comparisons are all strict.
        {0.2, 0.2, 0.2, {0, 0, 1}, {0, 1, 1}},
        {0.2, 0.2, 0.1, {0, 1, 0}, {1, 1, 0}},
        {0.3, 0.2, 0.2, {1, 0, 0}, {1, 0, 1}},
        {0.2, 0.1, 0.2, {0, 0, 1}, {1, 0, 1}},
        {0.1, 0.2, 0.2, {0, 0, 1}, {0, 1, 1}},
        {0.2, 0.2, 0.3, {0, 0, 1}, {0, 1, 1}},
        {0.2, 0.3, 0.2, {0, 1, 0}, {0, 1, 1}},
    };
    for (const Case& c : cases) {
        const SimplexCorners corners = simplex3_corners(c.x0, c.y0, c.z0);
        EXPECT_EQ(corners.second, c.second) << c.x0 << "," << c.y0 << "," << c.z0;
        EXPECT_EQ(corners.third, c.third) << c.x0 << "," << c.y0 << "," << c.z0;
    }
}

TEST(Simplex, StaysWithinUnitRangeAndIsContinuous) {
    const NoiseTable table(99);
    double lo2 = 0, hi2 = 0, lo3 = 0, hi3 = 0, jump2 = 0, jump3 = 0;
    // Together with the limit of 1e-4 below, this step allows a slope of up to 100. Smooth noise
    // stays under that, while a wrong corner makes a jump that does not shrink with the step.
    constexpr double EPS = 1e-6;
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < 200; ++j) {
            const double x = i * 0.173 + 0.01, y = j * 0.211 + 0.02, z = (i + 2 * j) * 0.097;
            const double v2 = simplex2(table, x, y), v3 = simplex3(table, x, y, z);
            lo2 = std::min(lo2, v2), hi2 = std::max(hi2, v2);
            lo3 = std::min(lo3, v3), hi3 = std::max(hi3, v3);
            // A corner mixed up between neighbouring cells shows as a jump.
            jump2 = std::max({jump2, std::abs(simplex2(table, x + EPS, y) - v2),
                              std::abs(simplex2(table, x, y + EPS) - v2)});
            jump3 = std::max({jump3, std::abs(simplex3(table, x + EPS, y, z) - v3),
                              std::abs(simplex3(table, x, y + EPS, z) - v3),
                              std::abs(simplex3(table, x, y, z + EPS) - v3)});
        }
    }
    EXPECT_GE(lo2, -1.0);
    EXPECT_LE(hi2, 1.0);
    EXPECT_GE(lo3, -1.0);
    EXPECT_LE(hi3, 1.0);
    // The range is used, not a sliver of it.
    EXPECT_LT(lo2, -0.6);
    EXPECT_GT(hi2, 0.6);
    EXPECT_LT(lo3, -0.6);
    EXPECT_GT(hi3, 0.6);
    EXPECT_LT(jump2, 1e-4);
    EXPECT_LT(jump3, 1e-4);
}

TEST(Simplex, VanishesOnLatticePoints) {
    // Every corner's falloff is zero or its offset is zero at a lattice point.
    const NoiseTable table(3);
    for (int i = -3; i <= 3; ++i) {
        for (int j = -3; j <= 3; ++j) {
            // Turns lattice indexes into plane coordinates; the factor is (3 - √3) / 6. Lattice
            // point (1, 0) lies at about (0.789, -0.211). In three dimensions the factor is 1/6.
            const double unskew2 = (i + j) * 0.21132486540518713;
            EXPECT_NEAR(simplex2(table, i - unskew2, j - unskew2), 0.0, 1e-12) << i << "," << j;
            const int k = i - j;
            const double unskew3 = (i + j + k) * 0.16666666666666666;
            EXPECT_NEAR(simplex3(table, i - unskew3, j - unskew3, k - unskew3), 0.0, 1e-9) << i << "," << j;
        }
    }
}

TEST(Fbm, NormalisationConstants) {
    // The constant is one over the sum of the weights 1, 1/2, 1/4 and so on: four octaves sum to
    // 1.875, giving 0.5333, and three to 1.75, giving 0.5714. It brings the sum back into the
    // range of a single sample.
    EXPECT_EQ(fbm_normalisation(4), 0.5333333333333333);
    EXPECT_EQ(fbm_normalisation(3), 0.5714285714285714);
    EXPECT_EQ(fbm_normalisation(1), 1.0);
}

TEST(Fbm, SumsOctavesOfDoublingFrequencyAndHalvingWeight) {
    const NoiseTable table(11);
    struct Case {
        int octaves;
        double x, y, z;
    };
    const Case cases[] = {{1, 10, 20, 30}, {3, 17, 5, 200}, {4, 250, 63, 1}};
    for (const Case& c : cases) {
        double sum2 = 0, sum3 = 0, weight = 0;
        for (int n = 0; n < c.octaves; ++n) {
            // Powers of two from ldexp are exact, so octave 2 has frequency 4 and weight 0.25
            // without rounding error.
            const double f = std::ldexp(1.0, n), a = std::ldexp(1.0, -n);
            sum2 += a * simplex2(table, c.x * 0.025 * f, c.y * 0.025 * f);
            sum3 += a * simplex3(table, c.x * 0.005 * f, c.y * 0.01 * f, c.z * 0.0075 * f);
            weight += a;
        }
        // The tolerance covers the rounding between dividing by the weight here and scaling by a
        // constant.
        EXPECT_NEAR(fbm2(table, c.x, c.y, c.octaves, 0.025), sum2 / weight, 1e-15) << c.octaves;
        EXPECT_NEAR(fbm3(table, c.x, c.y, c.z, c.octaves, 0.005, 0.01, 0.0075), sum3 / weight, 1e-15)
            << c.octaves;
    }
}

TEST(Noise4, EveryLaneEqualsTheSingleSampleExactly) {
    const NoiseTable table(2718);
    SplitMix64 rng(17);
    // Maps a uniform draw from [0, 1) to [-range, range).
    auto coordinate = [&](double range) { return (rng.next_uniform() * 2 - 1) * range; };
    // Lanes near each other (the generator's case: neighbouring cells) and far apart.
    for (double spread : {0.004, 0.3, 50.0}) {
        for (int round = 0; round < 3000; ++round) {
            std::array<double, 4> x, y, z;
            const double cx = coordinate(400), cy = coordinate(400), cz = coordinate(400);
            for (int lane = 0; lane < 4; ++lane) {
                x[lane] = cx + coordinate(spread);
                y[lane] = cy + coordinate(spread);
                z[lane] = cz + coordinate(spread);
            }
            const std::array<double, 4> single = simplex3_x4(table, x, y, z);
            const std::array<double, 4> fractal = fbm3_x4(table, x, y, z, 3, 0.005, 0.01, 0.0075);
            for (int lane = 0; lane < 4; ++lane) {
                // Compared as values: a clamped corner may differ in the sign of a zero.
                ASSERT_EQ(single[lane], simplex3(table, x[lane], y[lane], z[lane]))
                    << x[lane] << "," << y[lane] << "," << z[lane];
                ASSERT_EQ(fractal[lane], fbm3(table, x[lane], y[lane], z[lane], 3, 0.005, 0.01, 0.0075))
                    << x[lane] << "," << y[lane] << "," << z[lane];
            }
        }
    }
}

TEST(Noise4, TiesAndLatticePointsMatchToo) {
    const NoiseTable table = affine_table();
    // Offsets with equal components exercise the tie rules of the corner table.
    const std::array<double, 4> x = {0.2, 0.3, 5.0, -3.0}, y = {0.2, 0.2, 5.0, -3.0},
                                z = {0.2, 0.2, 7.25, 1.0};
    const std::array<double, 4> got = simplex3_x4(table, x, y, z);
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(got[lane], simplex3(table, x[lane], y[lane], z[lane])) << lane;
}

}  // namespace
}  // namespace vellmora
