// SPDX-License-Identifier: GPL-3.0-or-later
// Built with AVX-512 code generation; only called after supported() says the processor has it.
#include "kernels_impl.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

namespace voxlet::engine::kernels::avx512 {

// Runs the kernels on 16 floats at a time, once supported() has found the four instruction set
// extensions it asks for. productNN turns the run-time element type and a small row count into
// template parameters: up to four rows of a go through productNNSmall, which holds the outputs in
// registers over the whole depth, and larger counts through cache-sized blocks of tiles. productNT
// takes four rows of b per dot-product pass. gelu and softmax share exp. Row ends that do not fill
// a vector go through tailMask, so loads and stores stay inside the caller's arrays.
bool supported()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
        && __builtin_cpu_supports("fma");
}

namespace {
__mmask16 tailMask(int64_t count)
{
    // 5 gives 0x1F and 0 gives an empty mask. A negative count would be an undefined shift, so
    // callers whose offset may pass the end clamp to 0 first.
    return count >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << count) - 1u);
}

// 16 elements of b from element offset p of row, as f32; lanes outside mask read nothing.
template <DType T> __m512 loadB(const void* row, int64_t p, __mmask16 mask)
{
    if constexpr (T == DType::f16) {
        const auto* h = static_cast<const uint16_t*>(row) + p;
        return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, h));
    } else {
        return _mm512_maskz_loadu_ps(mask, static_cast<const float*>(row) + p);
    }
}

// 16 elements of b from element offset p of row, as f32, all of them present.
template <DType T> __m512 loadFull(const void* row, int64_t p)
{
    if constexpr (T == DType::f16) {
        return _mm512_cvtph_ps(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(static_cast<const uint16_t*>(row) + p)));
    } else {
        return _mm512_loadu_ps(static_cast<const float*>(row) + p);
    }
}

template <DType T> const void* rowAt(const void* b, int64_t row, int64_t ld)
{
    return static_cast<const std::byte*>(b) + static_cast<std::size_t>(row * ld) * (T == DType::f16 ? 2 : 4);
}

// Few rows of a (a decoder step): b is read once, row after row, Q·16 outputs at a time. Full
// blocks use plain loads; only the last, partial block is masked.
template <int M, int Q, DType T, bool Partial>
void productNNColumns(int64_t j, int64_t n, int64_t k, const float* a, int64_t lda, const void* b, int64_t ldb,
                      const float* bias, float* c, int64_t ldc)
{
    __mmask16 mask[Q];
    for (int q = 0; q < Q; ++q) {
        // Vectors wholly past the end get an empty mask. With n − j = 40 and Q = 4 the counts are
        // 40, 24, 8 and 0, so the masks cover 16, 16, 8 and 0 lanes.
        mask[q] = Partial ? tailMask(std::max<int64_t>(0, n - j - 16 * q)) : __mmask16(0xFFFF);
    }
    __m512 acc[M][Q];
    for (int i = 0; i < M; ++i) {
        for (int q = 0; q < Q; ++q) {
            acc[i][q] = _mm512_setzero_ps();
        }
    }
    for (int64_t p = 0; p < k; ++p) {
        const void* row = rowAt<T>(b, p, ldb);
        __m512 w[Q];
        for (int q = 0; q < Q; ++q) {
            w[q] = Partial ? loadB<T>(row, j + 16 * q, mask[q]) : loadFull<T>(row, j + 16 * q);
        }
        for (int i = 0; i < M; ++i) {
            const __m512 x = _mm512_set1_ps(a[i * lda + p]);
            for (int q = 0; q < Q; ++q) {
                acc[i][q] = _mm512_fmadd_ps(x, w[q], acc[i][q]);
            }
        }
    }
    for (int q = 0; q < Q; ++q) {
        // The bias joins after the sum, and the store replaces c instead of adding to it, so one
        // call must cover the full depth k.
        const __m512 add = bias ? _mm512_maskz_loadu_ps(mask[q], bias + j + 16 * q) : _mm512_setzero_ps();
        for (int i = 0; i < M; ++i) {
            _mm512_mask_storeu_ps(c + i * ldc + j + 16 * q, mask[q], _mm512_add_ps(acc[i][q], add));
        }
    }
}

template <int M, DType T>
void productNNSmall(int64_t n, int64_t k, const float* a, int64_t lda, const void* b, int64_t ldb, const float* bias,
                    float* c, int64_t ldc)
{
    // Q keeps the accumulators at 16 or fewer of the 32 vector registers: 1 × 16 for one row, 4 ×
    // 4 for four. One row thus yields 256 outputs per pass, more rows 64.
    constexpr int Q = M == 1 ? 16 : 4;
    int64_t j = 0;
    for (; j + 16 * Q <= n; j += 16 * Q) {
        productNNColumns<M, Q, T, false>(j, n, k, a, lda, b, ldb, bias, c, ldc);
    }
    if (j < n) {
        productNNColumns<M, Q, T, true>(j, n, k, a, lda, b, ldb, bias, c, ldc);
    }
}

constexpr int64_t tileRows = 8;
constexpr int64_t tileCols = 32; // two vectors
constexpr int64_t blockRows = 256; // rows of a kept in L2 across a sweep of b's columns
// Both depths give a 16 KiB panel: 32 columns × 256 × 2 bytes for f16, or 32 × 128 × 4 for f32.
template <DType T> constexpr int64_t blockDepth = T == DType::f16 ? 256 : 128; // one column panel of b stays in L1

// One register tile: rows × cols (at most 8 × 32) of c over depth kc; a and b point at the
// tile's first row and first column.
template <DType T, bool Partial>
void tile(int64_t kc, const float* a, int64_t lda, const void* b, int64_t ldb, float* c, int64_t ldc, int64_t rows,
          int64_t cols, const float* bias, bool accumulate)
{
    const float* aRow[tileRows];
    for (int64_t i = 0; i < tileRows; ++i) {
        // A short tile repeats its last row, so the loops below keep a fixed count of eight and
        // read no row past the end of a. With rows = 3 the pointers are rows 0, 1, 2, 2, 2, 2, 2,
        // 2; rows must be at least 1.
        aRow[i] = a + std::min(i, rows - 1) * lda;
    }
    const __mmask16 m0 = tailMask(cols);
    // cols = 20 gives 16 and 4 lanes; cols = 10 gives 10 and an empty second mask, which makes the
    // masked accesses at offset 16 touch nothing.
    const __mmask16 m1 = tailMask(std::max<int64_t>(0, cols - 16));
    __m512 acc[tileRows][2];
#pragma GCC unroll 8
    for (int i = 0; i < tileRows; ++i) {
        acc[i][0] = _mm512_setzero_ps();
        acc[i][1] = _mm512_setzero_ps();
    }
    for (int64_t p = 0; p < kc; ++p) {
        const void* row = rowAt<T>(b, p, ldb);
        const __m512 b0 = Partial ? loadB<T>(row, 0, m0) : loadFull<T>(row, 0);
        const __m512 b1 = Partial ? loadB<T>(row, 16, m1) : loadFull<T>(row, 16);
#pragma GCC unroll 8
        for (int i = 0; i < tileRows; ++i) {
            const __m512 x = _mm512_set1_ps(aRow[i][p]);
            acc[i][0] = _mm512_fmadd_ps(x, b0, acc[i][0]);
            acc[i][1] = _mm512_fmadd_ps(x, b1, acc[i][1]);
        }
    }
    const __m512 bias0 = bias ? _mm512_maskz_loadu_ps(m0, bias) : _mm512_setzero_ps();
    const __m512 bias1 = bias ? _mm512_maskz_loadu_ps(m1, bias + 16) : _mm512_setzero_ps();
#pragma GCC unroll 8
    for (int i = 0; i < tileRows; ++i) {
        // The repeated rows were computed too; storing them would write below the tile.
        if (i < rows) {
            float* out = c + i * ldc;
            __m512 v0 = _mm512_add_ps(acc[i][0], bias0);
            __m512 v1 = _mm512_add_ps(acc[i][1], bias1);
            // Depth blocks after the first add to the partial sums already in c; the first one
            // must ignore whatever c held.
            if (accumulate) {
                v0 = _mm512_add_ps(v0, _mm512_maskz_loadu_ps(m0, out));
                v1 = _mm512_add_ps(v1, _mm512_maskz_loadu_ps(m1, out + 16));
            }
            _mm512_mask_storeu_ps(out, m0, v0);
            _mm512_mask_storeu_ps(out + 16, m1, v1);
        }
    }
}

// Many rows: blocks of a stay in L2, a column panel of b in L1, c in registers. No packing:
// weights are stored inputs-outermost, so b's rows are already what the tiles read.
template <DType T>
void productNNBlocked(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const void* b, int64_t ldb,
                      const float* bias, float* c, int64_t ldc)
{
    const auto element = static_cast<std::size_t>(T == DType::f16 ? 2 : 4);
    for (int64_t ic = 0; ic < m; ic += blockRows) {
        const int64_t mc = std::min(blockRows, m - ic);
        // c is built up over depth blocks, in order: for f16 and k = 300, the pass at pc = 0
        // writes c from 256 inputs and the pass at pc = 256 adds the other 44.
        for (int64_t pc = 0; pc < k; pc += blockDepth<T>) {
            const int64_t kc = std::min(blockDepth<T>, k - pc);
            for (int64_t jc = 0; jc < n; jc += tileCols) {
                const auto* panel
                    = static_cast<const std::byte*>(rowAt<T>(b, pc, ldb)) + static_cast<std::size_t>(jc) * element;
                const int64_t cols = std::min(tileCols, n - jc);
                // Going down the rows of a inside one column step reuses the same panel of b for
                // up to 32 tiles before moving to the next columns.
                for (int64_t ir = 0; ir < mc; ir += tileRows) {
                    const auto run = cols == tileCols ? tile<T, false> : tile<T, true>;
                    // The bias goes in with the first depth block only; passing it again would add
                    // it once per block.
                    run(kc, a + (ic + ir) * lda + pc, lda, panel, ldb, c + (ic + ir) * ldc + jc, ldc,
                        std::min(tileRows, mc - ir), cols, pc == 0 && bias ? bias + jc : nullptr, pc > 0);
                }
            }
        }
    }
}

template <DType T>
void productNNTyped(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const void* b, int64_t ldb,
                    const float* bias, float* c, int64_t ldc)
{
    // A constant M fixes the row loop counts at compile time. The default also takes m = 0, where
    // the block loop does not run.
    switch (m) {
    case 1:
        return productNNSmall<1, T>(n, k, a, lda, b, ldb, bias, c, ldc);
    case 2:
        return productNNSmall<2, T>(n, k, a, lda, b, ldb, bias, c, ldc);
    case 3:
        return productNNSmall<3, T>(n, k, a, lda, b, ldb, bias, c, ldc);
    case 4:
        return productNNSmall<4, T>(n, k, a, lda, b, ldb, bias, c, ldc);
    default:
        return productNNBlocked<T>(m, n, k, a, lda, b, ldb, bias, c, ldc);
    }
}

// One row of a against four rows of b at a time, dot products along k.
template <DType T>
void productNTRow(int64_t n, int64_t k, const float* a, const void* b, int64_t ldb, const float* bias, float* c)
{
    for (int64_t j = 0; j < n; j += 4) {
        const void* rows[4];
        for (int64_t q = 0; q < 4; ++q) {
            // The last group repeats row n − 1 to stay four wide: n = 6 makes the second group
            // rows 4, 5, 5, 5, and the extra sums are dropped when storing.
            rows[q] = rowAt<T>(b, std::min(j + q, n - 1), ldb);
        }
        __m512 acc0 = _mm512_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        int64_t p = 0;
        for (; p + 16 <= k; p += 16) {
            const __m512 x = _mm512_loadu_ps(a + p);
            acc0 = _mm512_fmadd_ps(x, loadFull<T>(rows[0], p), acc0);
            acc1 = _mm512_fmadd_ps(x, loadFull<T>(rows[1], p), acc1);
            acc2 = _mm512_fmadd_ps(x, loadFull<T>(rows[2], p), acc2);
            acc3 = _mm512_fmadd_ps(x, loadFull<T>(rows[3], p), acc3);
        }
        // The tail masks a as well as b, since a row of a may end at k; the lanes left out are
        // zero on both sides and add nothing. k = 20 is one full step and a tail of 4.
        if (p < k) {
            const __mmask16 mask = tailMask(k - p);
            const __m512 x = _mm512_maskz_loadu_ps(mask, a + p);
            acc0 = _mm512_fmadd_ps(x, loadB<T>(rows[0], p, mask), acc0);
            acc1 = _mm512_fmadd_ps(x, loadB<T>(rows[1], p, mask), acc1);
            acc2 = _mm512_fmadd_ps(x, loadB<T>(rows[2], p, mask), acc2);
            acc3 = _mm512_fmadd_ps(x, loadB<T>(rows[3], p, mask), acc3);
        }
        const float sums[4] = {_mm512_reduce_add_ps(acc0), _mm512_reduce_add_ps(acc1), _mm512_reduce_add_ps(acc2),
                               _mm512_reduce_add_ps(acc3)};
        for (int64_t q = 0; q < 4 && j + q < n; ++q) {
            c[j + q] = sums[q] + (bias ? bias[j + q] : 0.0f);
        }
    }
}

// e^x for x ≤ 0 or moderate x: 2^n · p(r) with |r| ≤ ln2/2 and a degree-6 Taylor polynomial.
__m512 exp(__m512 x)
{
    // The limits keep the result a normal finite float: e^−87 is about 1.6e-38 and e^88 about
    // 1.7e38. Inputs below −87, −∞ included, therefore give about 1.6e-38 and not 0.
    x = _mm512_max_ps(x, _mm512_set1_ps(-87.0f));
    x = _mm512_min_ps(x, _mm512_set1_ps(88.0f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504f)), _MM_FROUND_TO_NEAREST_INT);
    // ln 2 is subtracted in two parts, a short one whose product with n is exact and a small
    // correction, so r keeps its low bits. For x = −1, n = −1 and r ≈ −0.3069; the polynomial
    // gives 0.7358 and scaling by 2^−1 gives 0.3679.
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
    // The formula holds for x ≥ 0, so it runs on |x| and the sign bit of x is copied back at the
    // end: −1 computes 0.8427 and returns −0.8427.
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

void productNN(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, DType bType, const void* b, int64_t ldb,
               const float* bias, float* c, int64_t ldc)
{
    if (bType == DType::f16) {
        productNNTyped<DType::f16>(m, n, k, a, lda, b, ldb, bias, c, ldc);
    } else {
        productNNTyped<DType::f32>(m, n, k, a, lda, b, ldb, bias, c, ldc);
    }
}

void productNT(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, DType bType, const void* b, int64_t ldb,
               const float* bias, float* c, int64_t ldc)
{
    for (int64_t i = 0; i < m; ++i) {
        if (bType == DType::f16) {
            productNTRow<DType::f16>(n, k, a + i * lda, b, ldb, bias, c + i * ldc);
        } else {
            productNTRow<DType::f32>(n, k, a + i * lda, b, ldb, bias, c + i * ldc);
        }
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
            // Lanes past the row load as 0 and must not compete: for {−3, −5} with scale 1, an
            // unmasked maximum would be 0 instead of −3.
            top = _mm512_mask_max_ps(top, mask, top, _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, row + i), s));
        }
        const __m512 max = _mm512_set1_ps(_mm512_reduce_max_ps(top));
        __m512 sum = _mm512_setzero_ps();
        for (int64_t i = 0; i < n; i += 16) {
            const __mmask16 mask = tailMask(n - i);
            const __m512 e = exp(_mm512_fmsub_ps(_mm512_maskz_loadu_ps(mask, row + i), s, max));
            // The filler lanes hold exp(−max), which the mask keeps out of the sum.
            sum = _mm512_mask_add_ps(sum, mask, sum, e);
            _mm512_mask_storeu_ps(row + i, mask, e);
        }
        // The largest entry contributes about 1, so the sum is not near 0 and one reciprocal can
        // replace a division per element.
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
        // Values too large for half precision, from 65520 up, round to infinity.
        const __m256i h = _mm512_cvtps_ph(_mm512_maskz_loadu_ps(mask, x + i), _MM_FROUND_TO_NEAREST_INT);
        _mm256_mask_storeu_epi16(y + i, mask, h);
    }
}

} // namespace voxlet::engine::kernels::avx512
