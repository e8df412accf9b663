// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Vector helpers shared by the AVX2 kernel files; include only from files built for AVX2, FMA
// and F16C.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace voxlet::engine::kernels::avx2 {

// All ones in the first `count` lanes (of 8), for masked loads and stores of floats.
inline __m256i tailMask(int64_t count)
{
    const auto lanes = static_cast<int>(std::min<int64_t>(count, 8));
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

inline __m256 loadFloats(const float* x, int64_t count)
{
    return _mm256_maskload_ps(x, tailMask(count));
}

inline void storeFloats(float* x, int64_t count, __m256 v)
{
    _mm256_maskstore_ps(x, tailMask(count), v);
}

// 8 half-precision values as f32.
inline __m256 loadHalves(const uint16_t* h)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)));
}

// The first `count` (< 8) of them, the rest zero: AVX2 has no masked 16-bit loads.
inline __m256 loadHalves(const uint16_t* h, int64_t count)
{
    uint16_t part[8] = {};
    std::memcpy(part, h, static_cast<std::size_t>(std::min<int64_t>(count, 8)) * sizeof(uint16_t));
    return loadHalves(part);
}

inline float sum(__m256 v)
{
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pair = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_movehdup_ps(pair)));
}

inline float max(__m256 v)
{
    const __m128 half = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pair = _mm_max_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_max_ss(pair, _mm_movehdup_ps(pair)));
}

// Eight vectors to one: lane r holds the sum of the lanes of v[r]. Pairs are folded within
// 128-bit lanes, then the two halves added.
inline __m256 sumEach(const __m256* v)
{
    const __m256 quads0 = _mm256_hadd_ps(_mm256_hadd_ps(v[0], v[1]), _mm256_hadd_ps(v[2], v[3]));
    const __m256 quads1 = _mm256_hadd_ps(_mm256_hadd_ps(v[4], v[5]), _mm256_hadd_ps(v[6], v[7]));
    return _mm256_add_ps(_mm256_permute2f128_ps(quads0, quads1, 0x20), _mm256_permute2f128_ps(quads0, quads1, 0x31));
}

// e^x for x ≤ 0 or moderate x: 2^n · p(r) with |r| ≤ ln2/2 and a degree-6 Taylor polynomial;
// 2^n is built in the exponent bits (the clamp keeps n within the normal range).
inline __m256 exp(__m256 x)
{
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
    x = _mm256_min_ps(x, _mm256_set1_ps(88.0f));
    const __m256 n
        = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693145752f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(1.42860677e-6f), r);
    __m256 p = _mm256_set1_ps(1.0f / 720.0f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(exponent));
}

// erf(x) by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), odd symmetry.
inline __m256 erf(__m256 x)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 ax = _mm256_andnot_ps(signBit, x);
    const __m256 t
        = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(ax, _mm256_set1_ps(0.3275911f), _mm256_set1_ps(1.0f)));
    __m256 p = _mm256_set1_ps(1.061405429f);
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
    p = _mm256_mul_ps(p, t);
    const __m256 e = exp(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(ax, ax)));
    const __m256 y = _mm256_fnmadd_ps(p, e, _mm256_set1_ps(1.0f));
    return _mm256_or_ps(y, _mm256_and_ps(x, signBit));
}

// GELU with the error function.
inline __m256 geluOf(__m256 x)
{
    const __m256 e = erf(_mm256_mul_ps(x, _mm256_set1_ps(0.70710678f)));
    return _mm256_mul_ps(_mm256_mul_ps(x, _mm256_set1_ps(0.5f)), _mm256_add_ps(e, _mm256_set1_ps(1.0f)));
}

} // namespace voxlet::engine::kernels::avx2
