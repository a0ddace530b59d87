// Seeded randomness and the simplex noise the terrain is shaped from. Everything
// is in double precision so a seed always gives the same terrain.
#pragma once

#include <array>
#include <cstdint>

namespace vellmora {

// --- Randomness -------------------------------------------------------------------------

// Where the generator takes its table seeds and uniform draws from.
class SeedSource {
public:
    virtual ~SeedSource();
    virtual uint64_t next_u64() = 0;
    // Uniform in [0, 1): the top 53 bits of the next value.
    double next_uniform() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }
};

// SplitMix64: small, fast and fully determined by its seed.
class SplitMix64 : public SeedSource {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t next_u64() override;

private:
    uint64_t state_;
};

// A seed from the operating system's random source, so every run differs.
uint64_t seed_from_os();

// --- Noise ------------------------------------------------------------------------------

// A permutation of 0..255 followed by a copy of it, so lookups of the form
// P[P[a] + b] with a, b <= 255 need no wrap-around.
struct NoiseTable {
    std::array<uint16_t, 512> perm;

    // Fisher-Yates shuffle of 0..255 driven by SplitMix64(seed).
    explicit NoiseTable(uint64_t seed);
};

// 2D simplex noise in about [-1, 1]. Coordinates must be finite and below 2^62 in size.
double simplex2(const NoiseTable& table, double x, double y);
// 3D simplex noise in about [-1, 1]. Same coordinate limits as simplex2.
double simplex3(const NoiseTable& table, double x, double y, double z);

// Fractal sums: octave n samples at point * scale * 2^n with weight 0.5^n; the sum
// is divided by the total weight so it stays in about [-1, 1].
double fbm2(const NoiseTable& table, double x, double y, int octaves, double scale);
double fbm3(const NoiseTable& table, double x, double y, double z, int octaves, double scale_x,
            double scale_y, double scale_z);
// Four simplex3 / fbm3 samples at once, lane i at (x[i], y[i], z[i]); each lane
// equals the single-sample result exactly for coordinates below 2^31 in size.
std::array<double, 4> simplex3_x4(const NoiseTable& table, const std::array<double, 4>& x,
                                  const std::array<double, 4>& y, const std::array<double, 4>& z);
std::array<double, 4> fbm3_x4(const NoiseTable& table, const std::array<double, 4>& x,
                              const std::array<double, 4>& y, const std::array<double, 4>& z, int octaves,
                              double scale_x, double scale_y, double scale_z);
// 1 / (sum of the octave weights): 0.5333333333333333 for 4 octaves, 0.5714285714285714 for 3.
double fbm_normalisation(int octaves);

// The second and third corners of the 3D simplex holding an offset (x0, y0, z0)
// from its first corner; the comparisons are strict, which decides the ties.
struct SimplexCorners {
    std::array<int32_t, 3> second;
    std::array<int32_t, 3> third;
};
constexpr SimplexCorners simplex3_corners(double x0, double y0, double z0) {
    // The table by rows: x0 > y0 > z0 -> (1,0,0),(1,1,0); x0 > y0, x0 > z0, y0 <= z0
    // -> (1,0,0),(1,0,1); x0 > y0, x0 <= z0 -> (0,0,1),(1,0,1); x0 <= y0, x0 > z0 ->
    // (0,1,0),(1,1,0); x0 <= y0, y0 > z0, x0 <= z0 -> (0,1,0),(0,1,1); x0 <= y0 <= z0
    // -> (0,0,1),(0,1,1). Computed without branches: the ordering is random.
    const int32_t xy = x0 > y0, yz = y0 > z0, xz = x0 > z0;
    const int32_t i1 = xy & xz, j1 = (xy ^ 1) & yz;
    const int32_t k2 = ((xy & yz) | ((xy ^ 1) & xz)) ^ 1;
    return {{i1, j1, (i1 | j1) ^ 1}, {xy | xz, (xy ^ 1) | yz, k2}};
}

}  // namespace vellmora
