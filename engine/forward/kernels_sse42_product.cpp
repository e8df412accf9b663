// SPDX-License-Identifier: GPL-3.0-or-later
// Products over many rows, built with SSE4.2 code generation; only called after supported()
// says the processor has it.
#include "engine/forward/kernels_sse42.h"
#include "engine/forward/kernels_sse42_vectors.h"

#include <algorithm>
#include <cstddef>

namespace voxlet::engine::kernels::sse42 {

namespace {

// A register tile is up to 6 rows × 8 columns, a quarter of a packed panel: 12 accumulators,
// two vectors of b and one broadcast of a fit the 16 registers.
constexpr int tileRows = 6;
constexpr int64_t tileColumns = 8;
static_assert(packWidth % tileColumns == 0, "a packed panel is whole tiles wide");

// One row of a panel: up to 32 elements of b from `row`, as f32.
template <bool Full> void packRow(DType type, const std::byte* row, int64_t cols, float* out)
{
    for (int64_t v = 0; v < packWidth; v += 4) {
        __m128 x;
        if (type == DType::f16) {
            const auto* h = reinterpret_cast<const uint16_t*>(row) + v;
            x = Full ? loadHalves(h) : loadHalves(h, cols - v);
        } else {
            const auto* f = reinterpret_cast<const float*>(row) + v;
            x = Full ? _mm_loadu_ps(f) : loadFloats(f, cols - v);
        }
        _mm_storeu_ps(out + v, x);
    }
}

// Rows × cols (cols ≤ 8) of the output from Rows rows of a (stride lda) and a quarter of a
// packed panel of depth k (stride packWidth).
template <int Rows>
void tile(int64_t k, const float* a, int64_t lda, const float* panel, const Destination& out, float* c,
          const float* bias, int64_t cols)
{
    __m128 acc[Rows][2];
    for (int r = 0; r < Rows; ++r) {
        acc[r][0] = _mm_setzero_ps();
        acc[r][1] = _mm_setzero_ps();
    }
    for (int64_t p = 0; p < k; ++p) {
        const __m128 b0 = _mm_loadu_ps(panel + p * packWidth);
        const __m128 b1 = _mm_loadu_ps(panel + p * packWidth + 4);
#pragma GCC unroll 6
        for (int r = 0; r < Rows; ++r) {
            const __m128 x = _mm_set1_ps(a[r * lda + p]);
            acc[r][0] = multiplyAdd(x, b0, acc[r][0]);
            acc[r][1] = multiplyAdd(x, b1, acc[r][1]);
        }
    }
    const int64_t count1 = cols - 4;
    const __m128 bias0 = bias ? loadFloats(bias, cols) : _mm_setzero_ps();
    const __m128 bias1 = bias ? loadFloats(bias + 4, count1) : _mm_setzero_ps();
    for (int r = 0; r < Rows; ++r) {
        float* row = c + r * out.ldc;
        __m128 v0 = _mm_add_ps(acc[r][0], bias0);
        __m128 v1 = _mm_add_ps(acc[r][1], bias1);
        if (out.accumulate) {
            v0 = _mm_add_ps(v0, loadFloats(row, cols));
            v1 = _mm_add_ps(v1, loadFloats(row + 4, count1));
        }
        if (out.gelu) {
            v0 = geluOf(v0);
            v1 = geluOf(v1);
        }
        storeFloats(row, cols, v0);
        storeFloats(row + 4, count1, v1);
    }
}

void tileOf(int rows, int64_t k, const float* a, int64_t lda, const float* panel, const Destination& out, float* c,
            const float* bias, int64_t cols)
{
    switch (rows) {
    case 1:
        return tile<1>(k, a, lda, panel, out, c, bias, cols);
    case 2:
        return tile<2>(k, a, lda, panel, out, c, bias, cols);
    case 3:
        return tile<3>(k, a, lda, panel, out, c, bias, cols);
    case 4:
        return tile<4>(k, a, lda, panel, out, c, bias, cols);
    case 5:
        return tile<5>(k, a, lda, panel, out, c, bias, cols);
    default:
        return tile<6>(k, a, lda, panel, out, c, bias, cols);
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

// A quarter of a panel at a time, reused by every tile of rows.
void productPacked(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* packed,
                   const Destination& out)
{
    for (int64_t j = 0; j < n; j += tileColumns) {
        const int64_t cols = std::min(tileColumns, n - j);
        const float* quarter = packed + j / packWidth * packWidth * k + j % packWidth;
        const float* bias = out.bias ? out.bias + j : nullptr;
        for (int64_t i = 0; i < m; i += tileRows) {
            const int rows = static_cast<int>(std::min<int64_t>(tileRows, m - i));
            tileOf(rows, k, a + i * lda, lda, quarter, out, out.c + i * out.ldc + j, bias, cols);
        }
    }
}

} // namespace voxlet::engine::kernels::sse42
