// SPDX-License-Identifier: GPL-3.0-or-later
// Products over many rows with NEON, for aarch64.
#include "engine/forward/kernels_neon.h"
#include "engine/forward/kernels_neon_vectors.h"

#include <algorithm>
#include <cstddef>

namespace voxlet::engine::kernels::neon {

namespace {

// A register tile is up to 6 rows × 16 columns, half a packed panel: 24 accumulators, four
// vectors of b and one element of a (multiplied by lane) fit the 32 registers.
constexpr int tileRows = 6;
constexpr int64_t tileColumns = 16;
constexpr int tileVectors = tileColumns / 4;
static_assert(packWidth == 2 * tileColumns, "a packed panel is two tiles wide");

// One row of a panel: up to 32 elements of b from `row`, as f32.
template <bool Full> void packRow(DType type, const std::byte* row, int64_t cols, float* out)
{
    for (int64_t v = 0; v < packWidth; v += 4) {
        float32x4_t x;
        if (type == DType::f16) {
            const auto* h = reinterpret_cast<const uint16_t*>(row) + v;
            x = Full ? loadHalves(h) : loadHalves(h, cols - v);
        } else {
            const auto* f = reinterpret_cast<const float*>(row) + v;
            x = Full ? vld1q_f32(f) : loadFloats(f, cols - v);
        }
        vst1q_f32(out + v, x);
    }
}

// Rows × cols (cols ≤ 16) of the output from Rows rows of a (stride lda) and half a packed
// panel of depth k (stride packWidth).
template <int Rows>
void tile(int64_t k, const float* a, int64_t lda, const float* panel, const Destination& out, float* c,
          const float* bias, int64_t cols)
{
    float32x4_t acc[Rows][tileVectors];
    for (int r = 0; r < Rows; ++r) {
        for (int v = 0; v < tileVectors; ++v) {
            acc[r][v] = vdupq_n_f32(0.0f);
        }
    }
    for (int64_t p = 0; p < k; ++p) {
        float32x4_t b[tileVectors];
        for (int v = 0; v < tileVectors; ++v) {
            b[v] = vld1q_f32(panel + p * packWidth + 4 * v);
        }
#pragma GCC unroll 6
        for (int r = 0; r < Rows; ++r) {
            const float x = a[r * lda + p];
            for (int v = 0; v < tileVectors; ++v) {
                acc[r][v] = vfmaq_n_f32(acc[r][v], b[v], x);
            }
        }
    }
    for (int v = 0; v < tileVectors; ++v) {
        const int64_t count = cols - 4 * v;
        if (count <= 0) {
            break;
        }
        const float32x4_t b = bias ? loadFloats(bias + 4 * v, count) : vdupq_n_f32(0.0f);
        for (int r = 0; r < Rows; ++r) {
            float* at = c + r * out.ldc + 4 * v;
            float32x4_t x = vaddq_f32(acc[r][v], b);
            if (out.accumulate) {
                x = vaddq_f32(x, loadFloats(at, count));
            }
            storeFloats(at, count, out.gelu ? geluOf(x) : x);
        }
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
            tileOf(rows, k, a + i * lda, lda, half, out, out.c + i * out.ldc + j, bias, cols);
        }
    }
}

} // namespace voxlet::engine::kernels::neon
