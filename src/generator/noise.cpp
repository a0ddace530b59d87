// Simplex noise with precomputed gradient tables; the hot paths avoid modulo and
// libm floor so the cave pass (six 3D octaves per stone cell) stays cheap.
#include "generator/noise.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>

namespace vellmora {

// Turns a 64-bit seed into a shuffled lookup table, then samples that table as gradient noise in
// two or three dimensions. A sample finds the simplex holding the point, hashes each of its
// corners through the table to pick a gradient, and adds up the corners' fading contributions. The
// fractal sums repeat this over octaves with one table and rescale the total. The four-lane
// versions choose a vector or a scalar path at run time, so a change to the arithmetic of one path
// has to be made in the other too. Sampling only reads the table; the random source is the one
// object here whose state moves on, so the order of its draws matters.
SeedSource::~SeedSource() = default;

// The state only steps by a fixed odd constant, with unsigned wrap-around, so it visits all 2^64
// values before repeating. The mixing works on a copy and never feeds back into the state. Any
// change here gives every seed a different permutation, and so different noise.
uint64_t SplitMix64::next_u64() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Both draws are widened to 64 bits before use, because shifting a 32-bit value left by 32 would
// be undefined. The first draw fills the high half and the second the low half.
uint64_t seed_from_os() {
    std::random_device device;
    const uint64_t high = device(), low = device();
    return (high << 32) ^ low;
}

NoiseTable::NoiseTable(uint64_t seed) {
    std::iota(perm.begin(), perm.begin() + 256, uint16_t{0});
    SplitMix64 rng(seed);
    // Position i swaps with some j in 0..i, itself included, which makes the orderings equally
    // likely up to the generator's quality. Index 0 needs no turn, as it could only swap with
    // itself.
    for (int32_t i = 255; i >= 1; --i) {
        // The uniform is below 1, so the product stays below i + 1 and the cast gives at most i.
        // With i = 255, a draw of 0.5 gives j = 128.
        const auto j = static_cast<int32_t>(rng.next_uniform() * (i + 1));
        std::swap(perm[i], perm[j]);
    }
    // The copy has to follow the shuffle, or the upper half would still hold the unshuffled order.
    std::copy(perm.begin(), perm.begin() + 256, perm.begin() + 256);
}

namespace {

// F2 = (sqrt(3) - 1) / 2 skews a point onto a square grid, where its cell is found by flooring. G2
// = (3 - sqrt(3)) / 6 undoes the skew. A corner two grid steps away needs G2 twice.
constexpr double F2 = 0.3660254037844386;
constexpr double G2 = 0.21132486540518713;
constexpr double G2_TWICE = 0.42264973081037427;
constexpr double SCALE2 = 99.83685446303647;

// The same skew in three dimensions is 1/3 and its inverse 1/6. The third corner is two steps away
// and the last one three, hence 2/6 and 3/6.
constexpr double F3 = 0.3333333333333333;
constexpr double G3 = 0.16666666666666666;
constexpr double G3_TWICE = 0.3333333333333333;
constexpr double G3_THRICE = 0.5;
constexpr double SCALE3 = 76.88375854620836;

struct Grad2 {
    double x, y;
};
// There are four entries because the hash is masked with 3. Their order is part of the noise:
// reordering them changes the result for every seed.
constexpr Grad2 GRAD2[4] = {{0, -1}, {-1, 0}, {0, 1}, {1, 0}};

struct Grad3 {
    double x, y, z;
};
// These are the twelve edge directions of a cube, with four of them repeated to reach 16, so that
// a mask of 15 can replace a remainder by 12.
constexpr Grad3 GRAD3[16] = {
    {0, -1, -1}, {-1, 0, -1}, {-1, -1, 0}, {0, 1, -1}, {1, 0, -1},  {1, -1, 0}, {0, -1, 1}, {-1, 0, 1},
    {-1, 1, 0},  {0, 1, 1},   {1, 0, 1},   {1, 1, 0},  {0, -1, -1}, {0, -1, 1}, {-1, 1, 0}, {1, 1, 0},
};

// floor() through an integer cast (no libm call), with the cell's table index:
// two's-complement AND is the Euclidean remainder mod 256.
struct Cell {
    double floor;
    int32_t index;
};
inline Cell cell_of(double v) {
    // The cast truncates towards zero, so negative non-integers land one too high and are
    // corrected below. For v = -0.25, k is 0 and below is true, giving floor -1 and index 255. For
    // v = -3.0 nothing is corrected, giving floor -3 and index 253.
    const auto k = static_cast<int64_t>(v);
    const auto truncated = static_cast<double>(k);
    const bool below = v < truncated;
    return {truncated - (below ? 1.0 : 0.0), static_cast<int32_t>((k - below) & 255)};
}

// A corner's contribution t^4 * (g . d), with t = 0.5 - |d|^2; none when t <= 0.
// Clamping t instead of branching keeps the sign of t, which is unpredictable, off
// the branch predictor. A clamped corner may give -0.0, which compares as 0.
inline double corner2(const Grad2& g, double x, double y) {
    const double t = std::max(0.5 - x * x - y * y, 0.0);
    const double t2 = t * t;
    return t2 * t2 * (g.x * x + g.y * y);
}

inline double corner3(const Grad3& g, double x, double y, double z) {
    const double t = std::max(0.5 - x * x - y * y - z * z, 0.0);
    const double t2 = t * t;
    return t2 * t2 * (g.x * x + g.y * y + g.z * z);
}

[[gnu::always_inline]] inline double simplex2_at(const uint16_t* p, double x, double y) {
    const double s = (x + y) * F2;
    const Cell ci = cell_of(x + s), cj = cell_of(y + s);
    const double i = ci.floor, j = cj.floor;
    // Unskewing the cell's origin gives its place in the original space, so x0 and y0 are the
    // point's offset from the first corner.
    const double t = (i + j) * G2;
    const double x0 = x - i + t, y0 = y - j + t;

    // A tie goes to the x-first corner.
    const int32_t i1 = y0 > x0 ? 0 : 1;
    const int32_t j1 = 1 - i1;
    // Each grid step taken subtracts 1 on its axis and adds G2 on both. For the point (0.5, 0.2)
    // the cell is (0, 0) and the x-first corner is (1, 0), so x1 is about -0.289 and y1 about
    // 0.411.
    const double x1 = x0 - i1 + G2, y1 = y0 - j1 + G2;
    const double x2 = x0 - 1 + G2_TWICE, y2 = y0 - 1 + G2_TWICE;

    // The doubled table absorbs the +1s.
    const int32_t ii = ci.index, jj = cj.index;
    // A table value and a cell index are at most 255 each, so with the corner step the largest
    // index is 255 + 255 + 1 = 511, the last entry.
    const uint32_t g0 = p[p[ii] + jj] & 3;
    const uint32_t g1 = p[p[ii + i1] + jj + j1] & 3;
    const uint32_t g2 = p[p[ii + 1] + jj + 1] & 3;

    const double n0 = corner2(GRAD2[g0], x0, y0);
    const double n1 = corner2(GRAD2[g1], x1, y1);
    const double n2 = corner2(GRAD2[g2], x2, y2);
    return (n0 + n1 + n2) * SCALE2;
}

[[gnu::always_inline]] inline double simplex3_at(const uint16_t* p, double x, double y, double z) {
    const double s = (x + y + z) * F3;
    const Cell ci = cell_of(x + s), cj = cell_of(y + s), ck = cell_of(z + s);
    const double i = ci.floor, j = cj.floor, k = ck.floor;
    const double t = (i + j + k) * G3;
    const double x0 = x - i + t, y0 = y - j + t, z0 = z - k + t;

    // The helper breaks ties with strict comparisons, and the vector version has to break them the
    // same way, or lanes lying on a tie could pick another corner.
    const SimplexCorners c = simplex3_corners(x0, y0, z0);
    const auto [i1, j1, k1] = c.second;
    const auto [i2, j2, k2] = c.third;

    const double x1 = x0 - i1 + G3, y1 = y0 - j1 + G3, z1 = z0 - k1 + G3;
    const double x2 = x0 - i2 + G3_TWICE, y2 = y0 - j2 + G3_TWICE, z2 = z0 - k2 + G3_TWICE;
    const double x3 = x0 - 1 + G3_THRICE, y3 = y0 - 1 + G3_THRICE, z3 = z0 - 1 + G3_THRICE;

    const int32_t ii = ci.index, jj = cj.index, kq = ck.index;
    // The three axes are hashed one inside the other, so the order x, y, z matters. Each inner
    // result is at most 255, which keeps every lookup within the 512 entries.
    const uint32_t g0 = p[p[p[ii] + jj] + kq] & 15;
    const uint32_t g1 = p[p[p[ii + i1] + jj + j1] + kq + k1] & 15;
    const uint32_t g2 = p[p[p[ii + i2] + jj + j2] + kq + k2] & 15;
    const uint32_t g3 = p[p[p[ii + 1] + jj + 1] + kq + 1] & 15;

    const double n0 = corner3(GRAD3[g0], x0, y0, z0);
    const double n1 = corner3(GRAD3[g1], x1, y1, z1);
    const double n2 = corner3(GRAD3[g2], x2, y2, z2);
    const double n3 = corner3(GRAD3[g3], x3, y3, z3);
    return (n0 + n1 + n2 + n3) * SCALE3;
}

// 1 / (1 + 0.5 + ... ) for the common octave counts, so no division per sample.
constexpr int NORMALISATION_TABLE_SIZE = 17;
// Built at compile time by the same additions as the fallback loop in fbm_normalisation. Entry n
// covers n octaves: for n = 3 the total is 1.75. Entry 0 stays 0 and is never read, because the
// lookup demands a positive count.
constexpr auto NORMALISATION = [] {
    std::array<double, NORMALISATION_TABLE_SIZE> out{};
    double total = 0.0, amplitude = 1.0;
    for (int n = 1; n < NORMALISATION_TABLE_SIZE; ++n) {
        total += amplitude;
        amplitude *= 0.5;
        out[n] = 1.0 / total;
    }
    return out;
}();

}  // namespace

double simplex2(const NoiseTable& table, double x, double y) {
    return simplex2_at(table.perm.data(), x, y);
}

double simplex3(const NoiseTable& table, double x, double y, double z) {
    return simplex3_at(table.perm.data(), x, y, z);
}

double fbm_normalisation(int octaves) {
    // Counts from 1 to 16 hit the table, and larger ones are summed below. At least one octave is
    // needed for a finite factor.
    if (octaves > 0 && octaves < NORMALISATION_TABLE_SIZE) return NORMALISATION[octaves];
    double total = 0.0, amplitude = 1.0;
    for (int n = 0; n < octaves; ++n) {
        total += amplitude;
        amplitude *= 0.5;
    }
    return 1.0 / total;
}

// With x = 100, scale = 0.01 and three octaves, the x samples fall at 1, 2 and 4 with weights 1,
// 0.5 and 0.25, and the sum is multiplied by about 0.571. All octaves share one table.
double fbm2(const NoiseTable& table, double x, double y, int octaves, double scale) {
    double sum = 0.0, frequency = 1.0, amplitude = 1.0;
    for (int n = 0; n < octaves; ++n) {
        sum += simplex2_at(table.perm.data(), x * scale * frequency, y * scale * frequency) * amplitude;
        frequency *= 2.0;
        amplitude *= 0.5;
    }
    return sum * fbm_normalisation(octaves);
}

double fbm3(const NoiseTable& table, double x, double y, double z, int octaves, double scale_x,
            double scale_y, double scale_z) {
    double sum = 0.0, frequency = 1.0, amplitude = 1.0;
    for (int n = 0; n < octaves; ++n) {
        // The product runs coordinate, scale, frequency from left to right. The vector version
        // keeps this order, since regrouping could round differently and break the equality of the
        // two paths.
        sum += simplex3_at(table.perm.data(), x * scale_x * frequency, y * scale_y * frequency,
                           z * scale_z * frequency) *
               amplitude;
        frequency *= 2.0;
        amplitude *= 0.5;
    }
    return sum * fbm_normalisation(octaves);
}

}  // namespace vellmora

// --- Four samples at once --------------------------------------------------------------
// On x86-64 CPUs with AVX2 the four lanes run in vector registers, with the same
// arithmetic as above in the same order, so every lane equals the single-sample
// result bit for bit. Elsewhere the lanes are simply sampled one by one.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VM_NOISE_AVX2 1
// Every function handling 256-bit vectors is built for AVX2, so no vector ever
// crosses a call boundary compiled without it.
#define VM_AVX2_INLINE [[gnu::always_inline]] inline __attribute__((target("avx2")))
#else
#define VM_NOISE_AVX2 0
#endif

namespace vellmora {

#if VM_NOISE_AVX2
namespace {

using V4 = double __attribute__((vector_size(32)));
using M4 = int64_t __attribute__((vector_size(32)));  // per-lane comparison: -1 true, 0 false
using I4 = int32_t __attribute__((vector_size(16)));

struct Cells4 {
    V4 floor;
    I4 index;
};

// cell_of per lane; the int32 cast agrees with the scalar int64 one below 2^31.
VM_AVX2_INLINE Cells4 cells_of(V4 v) {
    const I4 k = __builtin_convertvector(v, I4);
    const V4 truncated = __builtin_convertvector(k, V4);
    const M4 below = v < truncated;
    // A true comparison is -1 in its lane, so adding it to k subtracts the one that the scalar
    // code takes off with k - below.
    return {below ? truncated - 1.0 : truncated, (k + __builtin_convertvector(below, I4)) & 255};
}

VM_AVX2_INLINE V4 one_where(M4 mask) {
    return mask ? V4{} + 1.0 : V4{};
}

VM_AVX2_INLINE V4 corner3_v4(V4 gx, V4 gy, V4 gz, V4 x, V4 y, V4 z) {
    V4 t = 0.5 - x * x - y * y - z * z;
    // This selects exactly as std::max(t, 0.0) does: t is replaced only when it is less than zero.
    t = t < 0.0 ? V4{} : t;
    const V4 t2 = t * t;
    return t2 * t2 * (gx * x + gy * y + gz * z);
}

VM_AVX2_INLINE V4 simplex3_v4(const uint16_t* p, V4 x, V4 y, V4 z) {
    const V4 s = (x + y + z) * F3;
    const Cells4 ci = cells_of(x + s), cj = cells_of(y + s), ck = cells_of(z + s);
    const V4 t = (ci.floor + cj.floor + ck.floor) * G3;
    const V4 x0 = x - ci.floor + t, y0 = y - cj.floor + t, z0 = z - ck.floor + t;

    // simplex3_corners with lane masks.
    const M4 xy = x0 > y0, yz = y0 > z0, xz = x0 > z0;
    // Masks are all ones or all zeros, so ~ serves as the logical not that the scalar code writes
    // as ^ 1. For offsets (0.1, 0.3, 0.2) only yz is true, which gives the second corner (0, 1, 0)
    // and the third (0, 1, 1).
    const M4 i1 = xy & xz, j1 = ~xy & yz, k1 = ~(i1 | j1);
    const M4 i2 = xy | xz, j2 = ~xy | yz, k2 = ~((xy & yz) | (~xy & xz));

    const V4 x1 = x0 - one_where(i1) + G3, y1 = y0 - one_where(j1) + G3, z1 = z0 - one_where(k1) + G3;
    const V4 x2 = x0 - one_where(i2) + G3_TWICE, y2 = y0 - one_where(j2) + G3_TWICE,
             z2 = z0 - one_where(k2) + G3_TWICE;
    const V4 x3 = x0 - 1.0 + G3_THRICE, y3 = y0 - 1.0 + G3_THRICE, z3 = z0 - 1.0 + G3_THRICE;

    // Table lookups have no vector form without gathers. Neighbouring samples
    // mostly share the cell and the corner order, so those look up once for all.
    V4 gx[4], gy[4], gz[4];
    auto gradients_of_lane = [&](int lane, uint32_t g[4]) {
        const int32_t ii = ci.index[lane], jj = cj.index[lane], kk = ck.index[lane];
        // A mask lane holds -1 or 0, and & 1 turns it into the step of 1 or 0 that the table index
        // needs.
        const int32_t a1 = i1[lane] & 1, b1 = j1[lane] & 1, c1 = k1[lane] & 1;
        const int32_t a2 = i2[lane] & 1, b2 = j2[lane] & 1, c2 = k2[lane] & 1;
        g[0] = p[p[p[ii] + jj] + kk] & 15u;
        g[1] = p[p[p[ii + a1] + jj + b1] + kk + c1] & 15u;
        g[2] = p[p[p[ii + a2] + jj + b2] + kk + c2] & 15u;
        g[3] = p[p[p[ii + 1] + jj + 1] + kk + 1] & 15u;
    };
    // Each index fits in 8 bits, so the three pack into one integer without overlap. Cells 256
    // apart get equal keys, which does no harm because they also read the same table entries.
    const I4 cell_key = ci.index | (cj.index << 8) | (ck.index << 16);
    // The z steps can be left out: the second corner has exactly one step and the third exactly
    // two, so the x and y steps settle them.
    const M4 order_key = (i1 & 1) | (j1 & 2) | (i2 & 4) | (j2 & 8);
    const bool shared = cell_key[0] == cell_key[1] && cell_key[0] == cell_key[2] &&
                        cell_key[0] == cell_key[3] && order_key[0] == order_key[1] &&
                        order_key[0] == order_key[2] && order_key[0] == order_key[3];
    // Only the gradients are shared. The offsets remain separate for each lane, so the four
    // results still differ.
    if (shared) {
        uint32_t g[4];
        gradients_of_lane(0, g);
        for (int c = 0; c < 4; ++c) {
            gx[c] = V4{} + GRAD3[g[c]].x;
            gy[c] = V4{} + GRAD3[g[c]].y;
            gz[c] = V4{} + GRAD3[g[c]].z;
        }
    } else {
        for (int lane = 0; lane < 4; ++lane) {
            uint32_t g[4];
            gradients_of_lane(lane, g);
            for (int c = 0; c < 4; ++c) {
                gx[c][lane] = GRAD3[g[c]].x;
                gy[c][lane] = GRAD3[g[c]].y;
                gz[c][lane] = GRAD3[g[c]].z;
            }
        }
    }

    const V4 n0 = corner3_v4(gx[0], gy[0], gz[0], x0, y0, z0);
    const V4 n1 = corner3_v4(gx[1], gy[1], gz[1], x1, y1, z1);
    const V4 n2 = corner3_v4(gx[2], gy[2], gz[2], x2, y2, z2);
    const V4 n3 = corner3_v4(gx[3], gy[3], gz[3], x3, y3, z3);
    return (n0 + n1 + n2 + n3) * SCALE3;
}

VM_AVX2_INLINE V4 load4(const std::array<double, 4>& a) {
    return V4{a[0], a[1], a[2], a[3]};
}
VM_AVX2_INLINE std::array<double, 4> store4(V4 v) {
    return {v[0], v[1], v[2], v[3]};
}

// Takes and returns plain arrays, so code built without AVX2 can call it, but only after checking
// the CPU. The target names avx2 alone: adding fma would let the compiler fuse multiplies and
// adds, which rounds differently from the scalar path.
__attribute__((target("avx2"))) std::array<double, 4> simplex3_avx2(const NoiseTable& table,
                                                                    const std::array<double, 4>& x,
                                                                    const std::array<double, 4>& y,
                                                                    const std::array<double, 4>& z) {
    return store4(simplex3_v4(table.perm.data(), load4(x), load4(y), load4(z)));
}

__attribute__((target("avx2"))) std::array<double, 4> fbm3_avx2(
    const NoiseTable& table, const std::array<double, 4>& x, const std::array<double, 4>& y,
    const std::array<double, 4>& z, int octaves, double scale_x, double scale_y, double scale_z) {
    const V4 vx = load4(x), vy = load4(y), vz = load4(z);
    V4 sum{};
    double frequency = 1.0, amplitude = 1.0;
    for (int n = 0; n < octaves; ++n) {
        // The scalars spread to all lanes, so every lane goes through the same octaves with the
        // same weights as fbm3.
        sum += simplex3_v4(table.perm.data(), vx * scale_x * frequency, vy * scale_y * frequency,
                           vz * scale_z * frequency) *
               amplitude;
        frequency *= 2.0;
        amplitude *= 0.5;
    }
    return store4(sum * fbm_normalisation(octaves));
}

}  // namespace
#endif

std::array<double, 4> simplex3_x4(const NoiseTable& table, const std::array<double, 4>& x,
                                  const std::array<double, 4>& y, const std::array<double, 4>& z) {
#if VM_NOISE_AVX2
    // The check happens at run time, so a single binary also works on x86-64 processors without
    // AVX2, which carry on to the loop below.
    if (__builtin_cpu_supports("avx2")) return simplex3_avx2(table, x, y, z);
#endif
    std::array<double, 4> out;
    for (int i = 0; i < 4; ++i) out[i] = simplex3(table, x[i], y[i], z[i]);
    return out;
}

std::array<double, 4> fbm3_x4(const NoiseTable& table, const std::array<double, 4>& x,
                              const std::array<double, 4>& y, const std::array<double, 4>& z, int octaves,
                              double scale_x, double scale_y, double scale_z) {
#if VM_NOISE_AVX2
    // The choice is made once per call, outside the octave loop, and either path fills lane i from
    // x[i], y[i] and z[i].
    if (__builtin_cpu_supports("avx2")) return fbm3_avx2(table, x, y, z, octaves, scale_x, scale_y, scale_z);
#endif
    std::array<double, 4> out;
    for (int i = 0; i < 4; ++i) out[i] = fbm3(table, x[i], y[i], z[i], octaves, scale_x, scale_y, scale_z);
    return out;
}

}  // namespace vellmora
