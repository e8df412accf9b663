// SPDX-License-Identifier: GPL-3.0-or-later
// Products over many rows, built with AVX2, FMA and F16C code generation; only called after
// supported() says the processor has them.
#include "engine/forward/kernels_avx2.h"
#include "engine/forward/kernels_avx2_vectors.h"

#include <algorithm>
#include <cstddef>

namespace voxlet::engine::kernels::avx2 {

namespace {

// A register tile is up to 6 rows × 16 columns, half a packed panel: 12 accumulators, two
// vectors of b and one broadcast of a fill the 16 registers.
constexpr int tileRows = 6;
constexpr int64_t tileColumns = 16;
static_assert(packWidth == 2 * tileColumns, "a packed panel is two tiles wide");

// One row of a panel: up to 32 elements of b from `row`, as f32.
template <bool Full> void packRow(DType type, const std::byte* row, int64_t cols, float* out)
{
    for (int64_t v = 0; v < packWidth; v += 8) {
        __m256 x;
        if (type == DType::f16) {
            const auto* h = reinterpret_cast<const uint16_t*>(row) + v;
            x = Full ? loadHalves(h) : loadHalves(h, std::max<int64_t>(0, cols - v));
        } else {
            const auto* f = reinterpret_cast<const float*>(row) + v;
            x = Full ? _mm256_loadu_ps(f) : loadFloats(f, std::max<int64_t>(0, cols - v));
        }
        _mm256_storeu_ps(out + v, x);
    }
}

// Rows × cols (cols ≤ 16) of the output from Rows rows of a (stride lda) and half a packed
// panel of depth k (stride packWidth).
template <int Rows, bool Full>
void tile(int64_t k, const float* a, int64_t lda, const float* panel, const Destination& out, float* c,
          const float* bias, int64_t cols)
{
    __m256 acc[Rows][2];
    for (int r = 0; r < Rows; ++r) {
        acc[r][0] = _mm256_setzero_ps();
        acc[r][1] = _mm256_setzero_ps();
    }
    for (int64_t p = 0; p < k; ++p) {
        const __m256 b0 = _mm256_loadu_ps(panel + p * packWidth);
        const __m256 b1 = _mm256_loadu_ps(panel + p * packWidth + 8);
#pragma GCC unroll 6
        for (int r = 0; r < Rows; ++r) {
            const __m256 x = _mm256_broadcast_ss(a + r * lda + p);
            acc[r][0] = _mm256_fmadd_ps(x, b0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(x, b1, acc[r][1]);
        }
    }
    const int64_t count0 = std::min<int64_t>(cols, 8);
    const int64_t count1 = std::max<int64_t>(0, cols - 8);
    const auto load = [&](const float* x, int64_t count) { return Full ? _mm256_loadu_ps(x) : loadFloats(x, count); };
    const __m256 bias0 = bias ? load(bias, count0) : _mm256_setzero_ps();
    const __m256 bias1 = bias ? load(bias + 8, count1) : _mm256_setzero_ps();
    for (int r = 0; r < Rows; ++r) {
        float* row = c + r * out.ldc;
        __m256 v0 = _mm256_add_ps(acc[r][0], bias0);
        __m256 v1 = _mm256_add_ps(acc[r][1], bias1);
        if (out.accumulate) {
            v0 = _mm256_add_ps(v0, load(row, count0));
            v1 = _mm256_add_ps(v1, load(row + 8, count1));
        }
        if (out.gelu) {
            v0 = geluOf(v0);
            v1 = geluOf(v1);
        }
        if (Full) {
            _mm256_storeu_ps(row, v0);
            _mm256_storeu_ps(row + 8, v1);
        } else {
            storeFloats(row, count0, v0);
            storeFloats(row + 8, count1, v1);
        }
    }
}

template <bool Full>
void tileOf(int rows, int64_t k, const float* a, int64_t lda, const float* panel, const Destination& out, float* c,
            const float* bias, int64_t cols)
{
    switch (rows) {
    case 1:
        return tile<1, Full>(k, a, lda, panel, out, c, bias, cols);
    case 2:
        return tile<2, Full>(k, a, lda, panel, out, c, bias, cols);
    case 3:
        return tile<3, Full>(k, a, lda, panel, out, c, bias, cols);
    case 4:
        return tile<4, Full>(k, a, lda, panel, out, c, bias, cols);
    case 5:
        return tile<5, Full>(k, a, lda, panel, out, c, bias, cols);
    default:
        return tile<6, Full>(k, a, lda, panel, out, c, bias, cols);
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

// Half a panel at a time, reused by every tile of rows: it (k × 16) stays in L1 or L2 while the
// rows of a stream past it.
void productPacked(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* packed,
                   const Destination& out)
{
    for (int64_t j = 0; j < n; j += tileColumns) {
        const int64_t cols = std::min(tileColumns, n - j);
        const float* half = packed + j / packWidth * packWidth * k + j % packWidth;
        const float* bias = out.bias ? out.bias + j : nullptr;
        for (int64_t i = 0; i < m; i += tileRows) {
            const int rows = static_cast<int>(std::min<int64_t>(tileRows, m - i));
            float* c = out.c + i * out.ldc + j;
            if (cols == tileColumns) {
                tileOf<true>(rows, k, a + i * lda, lda, half, out, c, bias, cols);
            } else {
                tileOf<false>(rows, k, a + i * lda, lda, half, out, c, bias, cols);
            }
        }
    }
}

} // namespace voxlet::engine::kernels::avx2
