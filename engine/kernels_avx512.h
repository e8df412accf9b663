// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Vector helpers shared by the AVX-512 kernel files; include only from files built for AVX-512.
#include <cstdint>
#include <immintrin.h>

namespace voxlet::engine::kernels::avx512 {

inline __mmask16 tailMask(int64_t count)
{
    return count >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << count) - 1u);
}

// 16 half-precision values as f32.
inline __m512 loadHalves(const uint16_t* h)
{
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h)));
}

inline __m512 loadHalves(const uint16_t* h, __mmask16 mask)
{
    return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, h));
}

// Sixteen vectors to one: lane r holds the sum of the lanes of v[r]. Pairs are folded level by
// level (within 128-bit lanes, then across them), 45 instructions for 16 sums.
inline __m512 sumEach(const __m512* v)
{
    __m512 pairs[8];
    for (int i = 0; i < 8; ++i) {
        pairs[i]
            = _mm512_add_ps(_mm512_unpacklo_ps(v[2 * i], v[2 * i + 1]), _mm512_unpackhi_ps(v[2 * i], v[2 * i + 1]));
    }
    __m512 quads[4];
    for (int i = 0; i < 4; ++i) {
        const __m512d x = _mm512_castps_pd(pairs[2 * i]);
        const __m512d y = _mm512_castps_pd(pairs[2 * i + 1]);
        quads[i]
            = _mm512_add_ps(_mm512_castpd_ps(_mm512_unpacklo_pd(x, y)), _mm512_castpd_ps(_mm512_unpackhi_pd(x, y)));
    }
    __m512 octets[2];
    for (int i = 0; i < 2; ++i) {
        octets[i] = _mm512_add_ps(_mm512_shuffle_f32x4(quads[2 * i], quads[2 * i + 1], 0x88),
                                  _mm512_shuffle_f32x4(quads[2 * i], quads[2 * i + 1], 0xDD));
    }
    return _mm512_add_ps(_mm512_shuffle_f32x4(octets[0], octets[1], 0x88),
                         _mm512_shuffle_f32x4(octets[0], octets[1], 0xDD));
}

} // namespace voxlet::engine::kernels::avx512
