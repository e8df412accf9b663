// SPDX-License-Identifier: GPL-3.0-or-later
// Products over many rows, built with AVX-512 code generation; only called after supported()
// says the processor has it.
#include "engine/forward/kernels_avx512.h"
#include "engine/forward/kernels_avx512_vectors.h"

#include <algorithm>
#include <cstddef>

namespace voxlet::engine::kernels::avx512 {

namespace {

constexpr int tileRows = 8;
static_assert(packWidth == 32, "a register tile is two vectors wide");

// One row of a panel: up to 32 elements of b from `row`, as f32. Full panels use plain loads:
// a mask on every load made these loops several times slower on this processor.
template <bool Full> void packRow(DType type, const std::byte* row, int64_t cols, float* out)
{
    const __mmask16 m0 = Full ? __mmask16(0xFFFF) : tailMask(cols);
    const __mmask16 m1 = Full ? __mmask16(0xFFFF) : tailMask(std::max<int64_t>(0, cols - 16));
    __m512 v0;
    __m512 v1;
    if (type == DType::f16) {
        const auto* h = reinterpret_cast<const uint16_t*>(row);
        v0 = Full ? loadHalves(h) : loadHalves(h, m0);
        v1 = Full ? loadHalves(h + 16) : loadHalves(h + 16, m1);
    } else {
        const auto* f = reinterpret_cast<const float*>(row);
        v0 = Full ? _mm512_loadu_ps(f) : _mm512_maskz_loadu_ps(m0, f);
        v1 = Full ? _mm512_loadu_ps(f + 16) : _mm512_maskz_loadu_ps(m1, f + 16);
    }
    _mm512_storeu_ps(out, v0);
    _mm512_storeu_ps(out + 16, v1);
}

// rows × cols (at most 8 × 32) of the output from a (rows with stride lda) and one packed panel
// of depth k. Rows past `rows` repeat the last one and are not stored.
template <bool Full>
void tile(int64_t k, const float* a, int64_t lda, int64_t rows, const float* panel, const Destination& out, float* c,
          const float* bias, int64_t cols)
{
    const float* aRow[tileRows];
    for (int64_t r = 0; r < tileRows; ++r) {
        aRow[r] = a + std::min(r, rows - 1) * lda;
    }
    __m512 acc[tileRows][2];
#pragma GCC unroll 8
    for (int r = 0; r < tileRows; ++r) {
        acc[r][0] = _mm512_setzero_ps();
        acc[r][1] = _mm512_setzero_ps();
    }
    for (int64_t p = 0; p < k; ++p) {
        const __m512 b0 = _mm512_loadu_ps(panel + p * packWidth);
        const __m512 b1 = _mm512_loadu_ps(panel + p * packWidth + 16);
#pragma GCC unroll 8
        for (int r = 0; r < tileRows; ++r) {
            const __m512 x = _mm512_set1_ps(aRow[r][p]);
            acc[r][0] = _mm512_fmadd_ps(x, b0, acc[r][0]);
            acc[r][1] = _mm512_fmadd_ps(x, b1, acc[r][1]);
        }
    }
    const __mmask16 m0 = Full ? __mmask16(0xFFFF) : tailMask(cols);
    const __mmask16 m1 = Full ? __mmask16(0xFFFF) : tailMask(std::max<int64_t>(0, cols - 16));
    const __m512 bias0 = bias ? _mm512_maskz_loadu_ps(m0, bias) : _mm512_setzero_ps();
    const __m512 bias1 = bias ? _mm512_maskz_loadu_ps(m1, bias + 16) : _mm512_setzero_ps();
#pragma GCC unroll 8
    for (int r = 0; r < tileRows; ++r) {
        if (r < rows) {
            float* row = c + r * out.ldc;
            __m512 v0 = _mm512_add_ps(acc[r][0], bias0);
            __m512 v1 = _mm512_add_ps(acc[r][1], bias1);
            if (out.accumulate) {
                v0 = _mm512_add_ps(v0, Full ? _mm512_loadu_ps(row) : _mm512_maskz_loadu_ps(m0, row));
                v1 = _mm512_add_ps(v1, Full ? _mm512_loadu_ps(row + 16) : _mm512_maskz_loadu_ps(m1, row + 16));
            }
            if (out.gelu) {
                v0 = geluOf(v0);
                v1 = geluOf(v1);
            }
            if (Full) {
                _mm512_storeu_ps(row, v0);
                _mm512_storeu_ps(row + 16, v1);
            } else {
                _mm512_mask_storeu_ps(row, m0, v0);
                _mm512_mask_storeu_ps(row + 16, m1, v1);
            }
        }
    }
}

} // namespace

void packRowMajor(int64_t k, int64_t n, const Operand& b, float* packed)
{
    const std::size_t element = elementSize(b.type);
    for (int64_t j = 0; j < n; j += packWidth) {
        const int64_t cols = std::min(packWidth, n - j);
        float* panel = packed + j * k;
        for (int64_t p = 0; p < k; ++p) {
            const auto* row = static_cast<const std::byte*>(b.data) + static_cast<std::size_t>(p * b.ld + j) * element;
            if (cols == packWidth) {
                packRow<true>(b.type, row, cols, panel + p * packWidth);
            } else {
                packRow<false>(b.type, row, cols, panel + p * packWidth);
            }
        }
    }
}

// Panel by panel, each panel reused by every tile of rows: a panel (k × 32) stays in L1 or
// L2 while the rows of a stream past it.
void productPacked(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* packed,
                   const Destination& out)
{
    for (int64_t j = 0; j < n; j += packWidth) {
        const int64_t cols = std::min(packWidth, n - j);
        const float* bias = out.bias ? out.bias + j : nullptr;
        for (int64_t i = 0; i < m; i += tileRows) {
            const int64_t rows = std::min<int64_t>(tileRows, m - i);
            float* c = out.c + i * out.ldc + j;
            if (cols == packWidth) {
                tile<true>(k, a + i * lda, lda, rows, packed + j * k, out, c, bias, cols);
            } else {
                tile<false>(k, a + i * lda, lda, rows, packed + j * k, out, c, bias, cols);
            }
        }
    }
}

} // namespace voxlet::engine::kernels::avx512
