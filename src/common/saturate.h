// Float-to-integer conversions for block coordinates. A plain cast of a float
// outside the int32 range is undefined, and far-away rays and boxes do produce
// such values, so every conversion saturates (NaN becomes 0).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vellmora {

// v truncated toward zero, clamped to the int32 range; NaN -> 0.
template <typename F>
inline int32_t saturate_to_i32(F v) {
    if (std::isnan(v)) return 0;
    if (v >= F(2147483648.0)) return std::numeric_limits<int32_t>::max();
    if (v < F(-2147483648.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

inline int32_t floor_to_i32(float v) {
    return saturate_to_i32(std::floor(v));
}
inline int32_t ceil_to_i32(float v) {
    return saturate_to_i32(std::ceil(v));
}

// For the loop bounds that go one past a saturated value.
inline int32_t clamp_to_i32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace vellmora
