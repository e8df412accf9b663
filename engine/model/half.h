// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <bit>
#include <cstdint>

namespace voxlet::engine {

// IEEE half precision to single, exact for every input (subnormals, infinities, NaN).
inline float halfToFloat(uint16_t h)
{
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    if (exponent == 0x1F) {
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    }
    if (exponent != 0) {
        return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
    }
    // Subnormal or zero: mantissa × 2^-24, exact in single precision.
    const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
    return sign ? -magnitude : magnitude;
}

// Single to half precision, rounding to nearest even; overflow gives infinity.
inline uint16_t floatToHalf(float f)
{
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) {
        return static_cast<uint16_t>(sign | 0x7E00u);
    }
    if (magnitude >= 0x47800000u) { // 65536 and above (after rounding) is out of range
        return static_cast<uint16_t>(sign | 0x7C00u);
    }
    if (magnitude < 0x38800000u) { // below the smallest normal half: build a subnormal
        const float scaled = std::bit_cast<float>(magnitude) * 0x1p24f;
        const auto rounded = static_cast<uint32_t>(scaled);
        const float rest = scaled - static_cast<float>(rounded);
        uint32_t m = rounded + ((rest > 0.5f || (rest == 0.5f && (rounded & 1u))) ? 1u : 0u);
        return static_cast<uint16_t>(sign | m);
    }
    const uint32_t rebased = magnitude - (112u << 23);
    uint32_t h = rebased >> 13;
    const uint32_t rest = rebased & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) {
        ++h; // a carry into the exponent is the right result, up to infinity
    }
    return static_cast<uint16_t>(sign | h);
}

} // namespace voxlet::engine
