// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Vector helpers shared by the SSE4.2 kernel files (x86-64-v2: no FMA, no F16C); include only
// from files built for SSE4.2.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace voxlet::engine::kernels::sse42 {

// The first `count` floats (of 4), the rest zero; SSE has no masked loads.
inline __m128 loadFloats(const float* x, int64_t count)
{
    if (count >= 4) {
        return _mm_loadu_ps(x);
    }
    float part[4] = {};
    std::memcpy(part, x, static_cast<std::size_t>(std::max<int64_t>(count, 0)) * sizeof(float));
    return _mm_loadu_ps(part);
}

inline void storeFloats(float* x, int64_t count, __m128 v)
{
    if (count >= 4) {
        _mm_storeu_ps(x, v);
        return;
    }
    float part[4];
    _mm_storeu_ps(part, v);
    std::memcpy(x, part, static_cast<std::size_t>(std::max<int64_t>(count, 0)) * sizeof(float));
}

// 4 half-precision values as f32 without F16C: the exponent and mantissa shifted into place and
// rescaled by 2^112 (exact for normal and subnormal halves), an all-ones exponent kept for
// infinities and NaNs, then the sign.
inline __m128 loadHalves(const uint16_t* h)
{
    const __m128i bits = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(h)));
    const __m128i sign = _mm_slli_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x8000)), 16);
    const __m128i magnitude = _mm_and_si128(bits, _mm_set1_epi32(0x7FFF));
    __m128 f
        = _mm_mul_ps(_mm_castsi128_ps(_mm_slli_epi32(magnitude, 13)), _mm_castsi128_ps(_mm_set1_epi32(0x77800000)));
    const __m128i special = _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(0x7BFF));
    f = _mm_or_ps(f, _mm_castsi128_ps(_mm_and_si128(special, _mm_set1_epi32(0x7F800000))));
    return _mm_or_ps(f, _mm_castsi128_ps(sign));
}

inline __m128 loadHalves(const uint16_t* h, int64_t count)
{
    uint16_t part[4] = {};
    std::memcpy(part, h, static_cast<std::size_t>(std::clamp<int64_t>(count, 0, 4)) * sizeof(uint16_t));
    return loadHalves(part);
}

inline float sum(__m128 v)
{
    const __m128 pair = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_movehdup_ps(pair)));
}

inline float max(__m128 v)
{
    const __m128 pair = _mm_max_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_max_ss(pair, _mm_movehdup_ps(pair)));
}

// Four vectors to one: lane r holds the sum of the lanes of v[r].
inline __m128 sumEach(const __m128* v)
{
    return _mm_hadd_ps(_mm_hadd_ps(v[0], v[1]), _mm_hadd_ps(v[2], v[3]));
}

inline __m128 multiplyAdd(__m128 a, __m128 b, __m128 c)
{
    return _mm_add_ps(_mm_mul_ps(a, b), c);
}

// e^x as in the other sets: 2^n · p(r), |r| ≤ ln2/2, a degree-6 Taylor polynomial.
inline __m128 exp(__m128 x)
{
    x = _mm_max_ps(x, _mm_set1_ps(-87.0f));
    x = _mm_min_ps(x, _mm_set1_ps(88.0f));
    const __m128 n
        = _mm_round_ps(_mm_mul_ps(x, _mm_set1_ps(1.44269504f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m128 r = _mm_sub_ps(x, _mm_mul_ps(n, _mm_set1_ps(0.693145752f)));
    r = _mm_sub_ps(r, _mm_mul_ps(n, _mm_set1_ps(1.42860677e-6f)));
    __m128 p = _mm_set1_ps(1.0f / 720.0f);
    p = multiplyAdd(p, r, _mm_set1_ps(1.0f / 120.0f));
    p = multiplyAdd(p, r, _mm_set1_ps(1.0f / 24.0f));
    p = multiplyAdd(p, r, _mm_set1_ps(1.0f / 6.0f));
    p = multiplyAdd(p, r, _mm_set1_ps(0.5f));
    p = multiplyAdd(p, r, _mm_set1_ps(1.0f));
    p = multiplyAdd(p, r, _mm_set1_ps(1.0f));
    const __m128i exponent = _mm_slli_epi32(_mm_add_epi32(_mm_cvtps_epi32(n), _mm_set1_epi32(127)), 23);
    return _mm_mul_ps(p, _mm_castsi128_ps(exponent));
}

// erf(x) by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), odd symmetry.
inline __m128 erf(__m128 x)
{
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 ax = _mm_andnot_ps(signBit, x);
    const __m128 t = _mm_div_ps(_mm_set1_ps(1.0f), multiplyAdd(ax, _mm_set1_ps(0.3275911f), _mm_set1_ps(1.0f)));
    __m128 p = _mm_set1_ps(1.061405429f);
    p = multiplyAdd(p, t, _mm_set1_ps(-1.453152027f));
    p = multiplyAdd(p, t, _mm_set1_ps(1.421413741f));
    p = multiplyAdd(p, t, _mm_set1_ps(-0.284496736f));
    p = multiplyAdd(p, t, _mm_set1_ps(0.254829592f));
    p = _mm_mul_ps(p, t);
    const __m128 e = exp(_mm_sub_ps(_mm_setzero_ps(), _mm_mul_ps(ax, ax)));
    const __m128 y = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(p, e));
    return _mm_or_ps(y, _mm_and_ps(x, signBit));
}

inline __m128 geluOf(__m128 x)
{
    const __m128 e = erf(_mm_mul_ps(x, _mm_set1_ps(0.70710678f)));
    return _mm_mul_ps(_mm_mul_ps(x, _mm_set1_ps(0.5f)), _mm_add_ps(e, _mm_set1_ps(1.0f)));
}

} // namespace voxlet::engine::kernels::sse42
