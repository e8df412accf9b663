// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Vector helpers shared by the NEON kernel files (aarch64 only).
#include <algorithm>
#include <arm_neon.h>
#include <cstdint>
#include <cstring>

namespace voxlet::engine::kernels::neon {

// All ones in the first `count` lanes (of 4).
inline uint32x4_t laneMask(int64_t count)
{
    const auto lanes = static_cast<uint32_t>(std::clamp<int64_t>(count, 0, 4));
    const uint32_t index[4] = {0, 1, 2, 3};
    return vcltq_u32(vld1q_u32(index), vdupq_n_u32(lanes));
}

// NEON has no masked loads and stores: a vector tail goes through a small buffer.
inline float32x4_t loadFloats(const float* x, int64_t count)
{
    if (count >= 4) {
        return vld1q_f32(x);
    }
    float part[4] = {};
    std::memcpy(part, x, static_cast<std::size_t>(std::max<int64_t>(count, 0)) * sizeof(float));
    return vld1q_f32(part);
}

inline void storeFloats(float* x, int64_t count, float32x4_t v)
{
    if (count >= 4) {
        vst1q_f32(x, v);
        return;
    }
    float part[4];
    vst1q_f32(part, v);
    std::memcpy(x, part, static_cast<std::size_t>(std::max<int64_t>(count, 0)) * sizeof(float));
}

// 4 half-precision values as f32.
inline float32x4_t loadHalves(const uint16_t* h)
{
    return vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(h)));
}

// The first `count` (< 4) of them, the rest zero.
inline float32x4_t loadHalves(const uint16_t* h, int64_t count)
{
    uint16_t part[4] = {};
    std::memcpy(part, h, static_cast<std::size_t>(std::clamp<int64_t>(count, 0, 4)) * sizeof(uint16_t));
    return loadHalves(part);
}

// 4 floats to half precision, rounded to nearest even (the default rounding mode).
inline uint16x4_t toHalves(float32x4_t v)
{
    return vreinterpret_u16_f16(vcvt_f16_f32(v));
}

// Four vectors to one: lane r holds the sum of the lanes of v[r].
inline float32x4_t sumEach(const float32x4_t* v)
{
    return vpaddq_f32(vpaddq_f32(v[0], v[1]), vpaddq_f32(v[2], v[3]));
}

// e^x for x ≤ 0 or moderate x: 2^n · p(r) with |r| ≤ ln2/2 and a degree-6 Taylor polynomial;
// 2^n is built in the exponent bits (the clamp keeps n within the normal range).
inline float32x4_t exp(float32x4_t x)
{
    x = vmaxq_f32(x, vdupq_n_f32(-87.0f));
    x = vminq_f32(x, vdupq_n_f32(88.0f));
    const float32x4_t n = vrndnq_f32(vmulq_n_f32(x, 1.44269504f));
    float32x4_t r = vfmsq_f32(x, n, vdupq_n_f32(0.693145752f));
    r = vfmsq_f32(r, n, vdupq_n_f32(1.42860677e-6f));
    float32x4_t p = vdupq_n_f32(1.0f / 720.0f);
    p = vfmaq_f32(vdupq_n_f32(1.0f / 120.0f), p, r);
    p = vfmaq_f32(vdupq_n_f32(1.0f / 24.0f), p, r);
    p = vfmaq_f32(vdupq_n_f32(1.0f / 6.0f), p, r);
    p = vfmaq_f32(vdupq_n_f32(0.5f), p, r);
    p = vfmaq_f32(vdupq_n_f32(1.0f), p, r);
    p = vfmaq_f32(vdupq_n_f32(1.0f), p, r);
    const int32x4_t exponent = vshlq_n_s32(vaddq_s32(vcvtq_s32_f32(n), vdupq_n_s32(127)), 23);
    return vmulq_f32(p, vreinterpretq_f32_s32(exponent));
}

// erf(x) by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), odd symmetry.
inline float32x4_t erf(float32x4_t x)
{
    const float32x4_t ax = vabsq_f32(x);
    const float32x4_t t = vdivq_f32(vdupq_n_f32(1.0f), vfmaq_n_f32(vdupq_n_f32(1.0f), ax, 0.3275911f));
    float32x4_t p = vdupq_n_f32(1.061405429f);
    p = vfmaq_f32(vdupq_n_f32(-1.453152027f), p, t);
    p = vfmaq_f32(vdupq_n_f32(1.421413741f), p, t);
    p = vfmaq_f32(vdupq_n_f32(-0.284496736f), p, t);
    p = vfmaq_f32(vdupq_n_f32(0.254829592f), p, t);
    p = vmulq_f32(p, t);
    const float32x4_t e = exp(vnegq_f32(vmulq_f32(ax, ax)));
    const float32x4_t y = vfmsq_f32(vdupq_n_f32(1.0f), p, e);
    const uint32x4_t signBit = vdupq_n_u32(0x80000000u);
    return vreinterpretq_f32_u32(vorrq_u32(vreinterpretq_u32_f32(y), vandq_u32(vreinterpretq_u32_f32(x), signBit)));
}

// GELU with the error function.
inline float32x4_t geluOf(float32x4_t x)
{
    const float32x4_t e = erf(vmulq_n_f32(x, 0.70710678f));
    return vmulq_f32(vmulq_n_f32(x, 0.5f), vaddq_f32(e, vdupq_n_f32(1.0f)));
}

} // namespace voxlet::engine::kernels::neon
