// SPDX-License-Identifier: GPL-3.0-or-later
// Built with AVX-512 code generation; only called after supported() says the processor has it.
#include "kernels_impl.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

namespace voxlet::engine::kernels::avx512 {

bool supported()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
        && __builtin_cpu_supports("fma");
}

namespace {

__mmask16 tailMask(int64_t count)
{
    return count >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << count) - 1u);
}

template <DType T> __m512 loadB(const void* row, int64_t p, __mmask16 mask)
{
    if constexpr (T == DType::f16) {
        const auto* h = static_cast<const uint16_t*>(row) + p;
        return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, h));
    } else {
        return _mm512_maskz_loadu_ps(mask, static_cast<const float*>(row) + p);
    }
}

// a (m ≤ 4 rows) times four rows of b at a time: the decoder's case, bound by reading b once.
template <int M, DType T>
void productSmall(int64_t n, int64_t k, const float* a, int64_t lda, const void* b, int64_t ldb, const float* bias,
                  float* c, int64_t ldc)
{
    const std::size_t bElement = T == DType::f16 ? 2 : 4;
    const auto rowOf
        = [&](int64_t j) { return static_cast<const std::byte*>(b) + static_cast<std::size_t>(j * ldb) * bElement; };
    for (int64_t j = 0; j < n; j += 4) {
        const void* rows[4];
        for (int q = 0; q < 4; ++q) {
            rows[q] = rowOf(j + q < n ? j + q : j);
        }
        __m512 acc[M][4];
        for (int i = 0; i < M; ++i) {
            for (int q = 0; q < 4; ++q) {
                acc[i][q] = _mm512_setzero_ps();
            }
        }
        for (int64_t p = 0; p < k; p += 16) {
            const __mmask16 mask = tailMask(k - p);
            __m512 w[4];
            for (int q = 0; q < 4; ++q) {
                w[q] = loadB<T>(rows[q], p, mask);
            }
            for (int i = 0; i < M; ++i) {
                const __m512 x = _mm512_maskz_loadu_ps(mask, a + i * lda + p);
                for (int q = 0; q < 4; ++q) {
                    acc[i][q] = _mm512_fmadd_ps(x, w[q], acc[i][q]);
                }
            }
        }
        for (int q = 0; q < 4 && j + q < n; ++q) {
            for (int i = 0; i < M; ++i) {
                c[i * ldc + j + q] = _mm512_reduce_add_ps(acc[i][q]) + (bias ? bias[j + q] : 0.0f);
            }
        }
    }
}

// Packs rows [i0, i0 + mc) × depth [p0, p0 + kc) of a into panels of blockRows rows, depth-major.
void packA(const float* a, int64_t lda, int64_t m, int64_t i0, int64_t mc, int64_t p0, int64_t kc, float* out)
{
    for (int64_t r = 0; r < mc; r += blockRows) {
        float* panel = out + r * kc;
        for (int64_t ii = 0; ii < blockRows; ++ii) {
            const int64_t row = i0 + r + ii;
            if (r + ii >= mc || row >= m) {
                for (int64_t p = 0; p < kc; ++p) {
                    panel[p * blockRows + ii] = 0.0f;
                }
                continue;
            }
            const float* src = a + row * lda + p0;
            for (int64_t p = 0; p < kc; ++p) {
                panel[p * blockRows + ii] = src[p];
            }
        }
    }
}

// Packs rows [j0, j0 + nc) × depth [p0, p0 + kc) of b into f32 panels of blockCols rows, depth-major.
template <DType T> void packB(const void* b, int64_t ldb, int64_t j0, int64_t nc, int64_t p0, int64_t kc, float* out)
{
    const std::size_t bElement = T == DType::f16 ? 2 : 4;
    alignas(64) float chunk[16];
    for (int64_t q = 0; q < nc; q += blockCols) {
        float* panel = out + q * kc;
        for (int64_t jj = 0; jj < blockCols; ++jj) {
            if (q + jj >= nc) {
                for (int64_t p = 0; p < kc; ++p) {
                    panel[p * blockCols + jj] = 0.0f;
                }
                continue;
            }
            const void* row
                = static_cast<const std::byte*>(b) + static_cast<std::size_t>((j0 + q + jj) * ldb) * bElement;
            for (int64_t p = 0; p < kc; p += 16) {
                _mm512_store_ps(chunk, loadB<T>(row, p0 + p, tailMask(kc - p)));
                for (int64_t t = 0; t < 16 && p + t < kc; ++t) {
                    panel[(p + t) * blockCols + jj] = chunk[t];
                }
            }
        }
    }
}

// One register tile: blockRows × blockCols of c from packed panels of depth kc.
void tile(int64_t kc, const float* ap, const float* bp, float* c, int64_t ldc, int64_t rows, int64_t cols,
          const float* bias, bool accumulate)
{
    __m512 acc[blockRows][2];
#pragma GCC unroll 8
    for (int i = 0; i < blockRows; ++i) {
        acc[i][0] = _mm512_setzero_ps();
        acc[i][1] = _mm512_setzero_ps();
    }
    for (int64_t p = 0; p < kc; ++p) {
        const __m512 b0 = _mm512_load_ps(bp + p * blockCols);
        const __m512 b1 = _mm512_load_ps(bp + p * blockCols + 16);
#pragma GCC unroll 8
        for (int i = 0; i < blockRows; ++i) {
            const __m512 x = _mm512_set1_ps(ap[p * blockRows + i]);
            acc[i][0] = _mm512_fmadd_ps(x, b0, acc[i][0]);
            acc[i][1] = _mm512_fmadd_ps(x, b1, acc[i][1]);
        }
    }
    const __mmask16 m0 = tailMask(cols);
    const __mmask16 m1 = tailMask(cols - 16 > 0 ? cols - 16 : 0);
    const __m512 bias0 = bias ? _mm512_maskz_loadu_ps(m0, bias) : _mm512_setzero_ps();
    const __m512 bias1 = bias ? _mm512_maskz_loadu_ps(m1, bias + 16) : _mm512_setzero_ps();
    for (int64_t i = 0; i < rows; ++i) {
        float* out = c + i * ldc;
        __m512 v0 = _mm512_add_ps(acc[i][0], bias0);
        __m512 v1 = _mm512_add_ps(acc[i][1], bias1);
        if (accumulate) {
            v0 = _mm512_add_ps(v0, _mm512_maskz_loadu_ps(m0, out));
            v1 = _mm512_add_ps(v1, _mm512_maskz_loadu_ps(m1, out + 16));
        }
        _mm512_mask_storeu_ps(out, m0, v0);
        _mm512_mask_storeu_ps(out + 16, m1, v1);
    }
}

template <DType T>
void productBlocked(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const void* b, int64_t ldb,
                    const float* bias, float* c, int64_t ldc, GemmScratch& scratch)
{
    for (int64_t jc = 0; jc < n; jc += blockColsL3) {
        const int64_t nc = std::min(blockColsL3, n - jc);
        for (int64_t pc = 0; pc < k; pc += blockDepth) {
            const int64_t kc = std::min(blockDepth, k - pc);
            packB<T>(b, ldb, jc, nc, pc, kc, scratch.packedB);
            for (int64_t ic = 0; ic < m; ic += blockRowsL2) {
                const int64_t mc = std::min(blockRowsL2, m - ic);
                packA(a, lda, m, ic, mc, pc, kc, scratch.packedA);
                for (int64_t jr = 0; jr < nc; jr += blockCols) {
                    for (int64_t ir = 0; ir < mc; ir += blockRows) {
                        tile(kc, scratch.packedA + ir * kc, scratch.packedB + jr * kc, c + (ic + ir) * ldc + jc + jr,
                             ldc, std::min(blockRows, mc - ir), std::min(blockCols, nc - jr),
                             pc == 0 && bias ? bias + jc + jr : nullptr, pc > 0);
                    }
                }
            }
        }
    }
}

template <DType T>
void productTyped(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const void* b, int64_t ldb,
                  const float* bias, float* c, int64_t ldc, GemmScratch& scratch)
{
    switch (m) {
    case 1:
        return productSmall<1, T>(n, k, a, lda, b, ldb, bias, c, ldc);
    case 2:
        return productSmall<2, T>(n, k, a, lda, b, ldb, bias, c, ldc);
    case 3:
        return productSmall<3, T>(n, k, a, lda, b, ldb, bias, c, ldc);
    case 4:
        return productSmall<4, T>(n, k, a, lda, b, ldb, bias, c, ldc);
    default:
        return productBlocked<T>(m, n, k, a, lda, b, ldb, bias, c, ldc, scratch);
    }
}

// e^x for x ≤ 0 or moderate x: 2^n · p(r) with |r| ≤ ln2/2 and a degree-6 Taylor polynomial.
__m512 exp(__m512 x)
{
    x = _mm512_max_ps(x, _mm512_set1_ps(-87.0f));
    x = _mm512_min_ps(x, _mm512_set1_ps(88.0f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504f)), _MM_FROUND_TO_NEAREST_INT);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693145752f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(1.42860677e-6f), r);
    __m512 p = _mm512_set1_ps(1.0f / 720.0f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 120.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 24.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 6.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(0.5f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    return _mm512_scalef_ps(p, n);
}

// erf(x) by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), odd symmetry.
__m512 erf(__m512 x)
{
    const __m512 ax = _mm512_abs_ps(x);
    const __m512 t
        = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_fmadd_ps(ax, _mm512_set1_ps(0.3275911f), _mm512_set1_ps(1.0f)));
    __m512 p = _mm512_set1_ps(1.061405429f);
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-1.453152027f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(1.421413741f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-0.284496736f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(0.254829592f));
    p = _mm512_mul_ps(p, t);
    const __m512 e = exp(_mm512_sub_ps(_mm512_setzero_ps(), _mm512_mul_ps(ax, ax)));
    const __m512 y = _mm512_fnmadd_ps(p, e, _mm512_set1_ps(1.0f));
    const __m512i sign = _mm512_and_si512(_mm512_castps_si512(x), _mm512_set1_epi32(INT32_MIN));
    return _mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(y), sign));
}

} // namespace

void productNT(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, DType bType, const void* b, int64_t ldb,
               const float* bias, float* c, int64_t ldc, GemmScratch& scratch)
{
    if (bType == DType::f16) {
        productTyped<DType::f16>(m, n, k, a, lda, b, ldb, bias, c, ldc, scratch);
    } else {
        productTyped<DType::f32>(m, n, k, a, lda, b, ldb, bias, c, ldc, scratch);
    }
}

void gelu(int64_t n, float* x)
{
    for (int64_t i = 0; i < n; i += 16) {
        const __mmask16 mask = tailMask(n - i);
        const __m512 v = _mm512_maskz_loadu_ps(mask, x + i);
        const __m512 e = erf(_mm512_mul_ps(v, _mm512_set1_ps(0.70710678f)));
        const __m512 g = _mm512_mul_ps(_mm512_mul_ps(v, _mm512_set1_ps(0.5f)), _mm512_add_ps(e, _mm512_set1_ps(1.0f)));
        _mm512_mask_storeu_ps(x + i, mask, g);
    }
}

void softmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale)
{
    const __m512 s = _mm512_set1_ps(scale);
    for (int64_t r = 0; r < rows; ++r) {
        float* row = x + r * ld;
        __m512 top = _mm512_set1_ps(-INFINITY);
        for (int64_t i = 0; i < n; i += 16) {
            const __mmask16 mask = tailMask(n - i);
            top = _mm512_mask_max_ps(top, mask, top, _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, row + i), s));
        }
        const __m512 max = _mm512_set1_ps(_mm512_reduce_max_ps(top));
        __m512 sum = _mm512_setzero_ps();
        for (int64_t i = 0; i < n; i += 16) {
            const __mmask16 mask = tailMask(n - i);
            const __m512 e = exp(_mm512_fmsub_ps(_mm512_maskz_loadu_ps(mask, row + i), s, max));
            sum = _mm512_mask_add_ps(sum, mask, sum, e);
            _mm512_mask_storeu_ps(row + i, mask, e);
        }
        const __m512 inverse = _mm512_set1_ps(1.0f / _mm512_reduce_add_ps(sum));
        for (int64_t i = 0; i < n; i += 16) {
            const __mmask16 mask = tailMask(n - i);
            _mm512_mask_storeu_ps(row + i, mask, _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, row + i), inverse));
        }
    }
}

void toHalf(int64_t n, const float* x, uint16_t* y)
{
    for (int64_t i = 0; i < n; i += 16) {
        const __mmask16 mask = tailMask(n - i);
        const __m256i h = _mm512_cvtps_ph(_mm512_maskz_loadu_ps(mask, x + i), _MM_FROUND_TO_NEAREST_INT);
        _mm256_mask_storeu_epi16(y + i, mask, h);
    }
}

} // namespace voxlet::engine::kernels::avx512
