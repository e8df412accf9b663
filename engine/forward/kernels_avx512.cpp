// SPDX-License-Identifier: GPL-3.0-or-later
// Decoder-step, attention and element-wise kernels, built with AVX-512 code generation; only
// called after supported() says the processor has it.
#include "engine/forward/kernels_avx512.h"

#include "engine/forward/kernels_avx512_vectors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace voxlet::engine::kernels::avx512 {

// Runs the inner loops of a network on 16-float vectors and publishes them in one table,
// avx512Kernels, headed by the processor check. dotProducts picks the element type of b and then
// the row count of a as template arguments, so dotRow runs without those branches. storeKeyTiles
// lays keys out as half-precision tiles that attentionScores reads 16 positions at a time, so the
// two must agree on that layout. Outside those two, tails go through tailMask, which keeps loads
// and stores within the given length. The functions share no mutable state; results go to the
// caller's buffers.
bool supported()
{
    __builtin_cpu_init();
    // BW and VL are needed as well as the base set: toHalf's masked store of 16-bit elements in a
    // 256-bit vector requires both.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
        && __builtin_cpu_supports("fma");
}

namespace {

// p counts elements, not bytes, and 16 of them are read whatever the row length, so the caller
// must have p + 16 ≤ k.
template <DType T> __m512 loadB(const void* row, int64_t p)
{
    if constexpr (T == DType::f16) {
        return loadHalves(static_cast<const uint16_t*>(row) + p);
    } else {
        return _mm512_loadu_ps(static_cast<const float*>(row) + p);
    }
}

// Lanes outside the mask come back as zero, so in a multiply-add they leave the accumulator as it
// was.
template <DType T> __m512 loadB(const void* row, int64_t p, __mmask16 mask)
{
    if constexpr (T == DType::f16) {
        return loadHalves(static_cast<const uint16_t*>(row) + p, mask);
    } else {
        return _mm512_maskz_loadu_ps(mask, static_cast<const float*>(row) + p);
    }
}

// The M dot products of one row of b with the rows of a, as M vectors whose lanes sum to them.
// The row is read front to back: sixteen such rows make one stream, which the prefetcher
// follows at full memory bandwidth (interleaving the rows halved it).
template <int M, DType T>
void dotRow(int64_t k, const float* a, int64_t lda, const void* row, __m512 (&sums)[M][16], int r)
{
    // Four accumulators per row of a let successive multiply-adds overlap instead of each waiting
    // for the previous result. With M = 4 that makes 16 registers, leaving room for w among the
    // 32.
    __m512 acc[M][4];
    for (int i = 0; i < M; ++i) {
        for (int q = 0; q < 4; ++q) {
            acc[i][q] = _mm512_setzero_ps();
        }
    }
    int64_t p = 0;
    for (; p + 64 <= k; p += 64) {
        for (int q = 0; q < 4; ++q) {
            const __m512 w = loadB<T>(row, p + 16 * q);
            for (int i = 0; i < M; ++i) {
                acc[i][q] = _mm512_fmadd_ps(_mm512_loadu_ps(a + i * lda + p + 16 * q), w, acc[i][q]);
            }
        }
    }
    // The remainder goes 16 at a time into accumulator 0. For k = 100 the loop above covers 0 to
    // 63, and this one runs at p = 64, 80 and 96, the last with 4 lanes on.
    for (; p < k; p += 16) {
        const __mmask16 mask = tailMask(k - p);
        const __m512 w = loadB<T>(row, p, mask);
        for (int i = 0; i < M; ++i) {
            acc[i][0] = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(mask, a + i * lda + p), w, acc[i][0]);
        }
    }
    // The lanes are left unsummed here: dotRows reduces 16 such vectors together with sumEach,
    // cheaper than one horizontal sum per dot product.
    for (int i = 0; i < M; ++i) {
        sums[i][r] = _mm512_add_ps(_mm512_add_ps(acc[i][0], acc[i][1]), _mm512_add_ps(acc[i][2], acc[i][3]));
    }
}

// Row j of b gives column j of the output, so b is laid out as the transpose of the usual
// right-hand matrix. Columns are made 16 at a time: for n = 20 the second round has 4 real rows
// and a 4-lane mask.
template <int M, DType T>
void dotRows(int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b, const Destination& out)
{
    // b.ld is in elements, hence the scaling by 2 or 4 bytes before stepping through raw memory.
    const std::size_t rowBytes = static_cast<std::size_t>(b.ld) * (T == DType::f16 ? 2 : 4);
    for (int64_t j = 0; j < n; j += 16) {
        const int64_t rows = std::min<int64_t>(16, n - j);
        __m512 sums[M][16];
        for (int r = 0; r < 16; ++r) {
            if (r < rows) {
                const auto* row = static_cast<const std::byte*>(b.data) + static_cast<std::size_t>(j + r) * rowBytes;
                dotRow<M, T>(k, a, lda, row, sums, r);
            } else {
                // sumEach reads all 16 vectors, so the slots without a row must hold defined
                // values; the store mask drops their lanes.
                for (int i = 0; i < M; ++i) {
                    sums[i][r] = _mm512_setzero_ps();
                }
            }
        }
        const __mmask16 mask = tailMask(rows);
        const __m512 bias = out.bias ? _mm512_maskz_loadu_ps(mask, out.bias + j) : _mm512_setzero_ps();
        for (int i = 0; i < M; ++i) {
            float* c = out.c + i * out.ldc + j;
            __m512 v = _mm512_add_ps(sumEach(sums[i]), bias);
            // The old output joins the sum before GELU, so the activation applies to the complete
            // total, bias included.
            if (out.accumulate) {
                v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(mask, c));
            }
            _mm512_mask_storeu_ps(c, mask, out.gelu ? geluOf(v) : v);
        }
    }
}

template <DType T>
void dotProductsTyped(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b,
                      const Destination& out)
{
    switch (m) {
    case 1:
        return dotRows<1, T>(n, k, a, lda, b, out);
    case 2:
        return dotRows<2, T>(n, k, a, lda, b, out);
    case 3:
        return dotRows<3, T>(n, k, a, lda, b, out);
    // m must be 1 to 4: any other value runs as 4 rows, reading a and writing the output
    // accordingly.
    default:
        return dotRows<4, T>(n, k, a, lda, b, out);
    }
}

// Sums of weights[i] · values[i][c] for the NV·16 dimensions from c0, two positions at a time
// into separate accumulators so that the additions do not wait on each other.
template <int NV, bool Full>
void weightedSumBlock(int64_t n, int64_t d, int64_t c0, const float* weights, const uint16_t* values, float* out)
{
    __mmask16 mask[NV];
    for (int v = 0; v < NV; ++v) {
        // For d = 40 and c0 = 32, 8 lanes are on, so neither the load nor the store passes the end
        // of a row.
        mask[v] = Full ? __mmask16(0xFFFF) : tailMask(d - c0 - 16 * v);
    }
    __m512 acc[2][NV];
    for (int v = 0; v < NV; ++v) {
        acc[0][v] = _mm512_setzero_ps();
        acc[1][v] = _mm512_setzero_ps();
    }
    for (int64_t i = 0; i < n; ++i) {
        const __m512 w = _mm512_set1_ps(weights[i]);
        const uint16_t* row = values + i * d + c0;
        for (int v = 0; v < NV; ++v) {
            const __m512 x = Full ? loadHalves(row + 16 * v) : loadHalves(row + 16 * v, mask[v]);
            // Even positions go to accumulator 0 and odd ones to 1; they meet only in the final
            // store, which overwrites out. With n = 0 that store writes zeros.
            acc[i & 1][v] = _mm512_fmadd_ps(w, x, acc[i & 1][v]);
        }
    }
    for (int v = 0; v < NV; ++v) {
        _mm512_mask_storeu_ps(out + c0 + 16 * v, mask[v], _mm512_add_ps(acc[0][v], acc[1][v]));
    }
}

float sum(int64_t n, const float* x)
{
    __m512 acc = _mm512_setzero_ps();
    for (int64_t i = 0; i < n; i += 16) {
        acc = _mm512_add_ps(acc, _mm512_maskz_loadu_ps(tailMask(n - i), x + i));
    }
    return _mm512_reduce_add_ps(acc);
}

} // namespace

void dotProducts(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b, const Destination& out)
{
    if (b.type == DType::f16) {
        dotProductsTyped<DType::f16>(m, n, k, a, lda, b, out);
    } else {
        dotProductsTyped<DType::f32>(m, n, k, a, lda, b, out);
    }
}

// Turns rows into tiles: within a tile, the values of dimension c for successive positions lie
// side by side, followed by those of dimension c + 1. Only whole tiles are written, so x must have
// tiles · keyTile readable rows.
void storeKeyTiles(int64_t tiles, int64_t d, const float* x, int64_t ld, uint16_t* keys)
{
    // Gather offsets, in floats: lane r reads r · ld past the first row. They are 32-bit, so 15 ·
    // ld must fit in an int.
    const __m512i rows = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                            _mm512_set1_epi32(static_cast<int>(ld)));
    for (int64_t t = 0; t < tiles; ++t) {
        const float* first = x + t * keyTile * ld;
        uint16_t* tile = keys + t * d * keyTile;
        for (int64_t c = 0; c < d; ++c) {
            const __m512 column = _mm512_i32gather_ps(rows, first + c, 4);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(tile + c * keyTile),
                                _mm512_cvtps_ph(column, _MM_FROUND_TO_NEAREST_INT));
        }
    }
}

void attentionScores(int64_t n, int64_t d, const float* q, const uint16_t* keys, float* scores)
{
    // Rounded up to whole tiles, and whole tiles are stored: n = 20 gives 2 tiles and 32 scores.
    // Both keys and scores need room for the rounded count, and scores from n on carry no meaning.
    const int64_t tiles = (n + keyTile - 1) / keyTile;
    const int64_t tileSize = d * keyTile;
    int64_t t = 0;
    // Four tiles share each broadcast of q[c], and their four independent accumulators keep the
    // multiply-adds from waiting on each other.
    for (; t + 4 <= tiles; t += 4) {
        const uint16_t* k = keys + t * tileSize;
        __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
        for (int64_t c = 0; c < d; ++c) {
            const __m512 x = _mm512_set1_ps(q[c]);
            for (int u = 0; u < 4; ++u) {
                acc[u] = _mm512_fmadd_ps(x, loadHalves(k + u * tileSize + c * keyTile), acc[u]);
            }
        }
        for (int u = 0; u < 4; ++u) {
            _mm512_storeu_ps(scores + (t + u) * keyTile, acc[u]);
        }
    }
    for (; t < tiles; ++t) {
        const uint16_t* k = keys + t * tileSize;
        __m512 acc = _mm512_setzero_ps();
        for (int64_t c = 0; c < d; ++c) {
            acc = _mm512_fmadd_ps(_mm512_set1_ps(q[c]), loadHalves(k + c * keyTile), acc);
        }
        _mm512_storeu_ps(scores + t * keyTile, acc);
    }
}

// Works in blocks of dimensions, each passing over all n positions, so a block's sums stay in
// registers until done. d = 96 takes one block of 64 and two full ones of 16; d = 100 takes one of
// 64 and then masked ones at 64, 80 and 96.
void weightedSum(int64_t n, int64_t d, const float* weights, const uint16_t* values, float* out)
{
    int64_t c = 0;
    for (; c + 64 <= d; c += 64) {
        weightedSumBlock<4, true>(n, d, c, weights, values, out);
    }
    if (c == d) {
        return;
    }
    if ((d - c) % 16 == 0) {
        for (; c < d; c += 16) {
            weightedSumBlock<1, true>(n, d, c, weights, values, out);
        }
        return;
    }
    for (; c < d; c += 16) {
        weightedSumBlock<1, false>(n, d, c, weights, values, out);
    }
}

// Normalises each row to zero mean and unit variance, then applies weight and bias, both of which
// must be present. n must be positive, since it divides. A row's statistics are complete before
// its first store, so y may be x with the same stride.
void layerNorm(int64_t rows, int64_t n, const float* x, int64_t ldx, const float* weight, const float* bias, float* y,
               int64_t ldy)
{
    for (int64_t r = 0; r < rows; ++r) {
        const float* in = x + r * ldx;
        float* out = y + r * ldy;
        const __m512 mean = _mm512_set1_ps(sum(n, in) / static_cast<float>(n));
        __m512 squares = _mm512_setzero_ps();
        for (int64_t i = 0; i < n; i += 16) {
            const __mmask16 mask = tailMask(n - i);
            // The subtraction is masked too: otherwise each unused lane would hold −mean and add
            // mean² to the squares.
            const __m512 centred = _mm512_maskz_sub_ps(mask, _mm512_maskz_loadu_ps(mask, in + i), mean);
            squares = _mm512_fmadd_ps(centred, centred, squares);
        }
        const float variance = _mm512_reduce_add_ps(squares) / static_cast<float>(n);
        // The small constant keeps the inverse finite for a row of equal values, whose variance is
        // 0.
        const __m512 inverse = _mm512_set1_ps(1.0f / std::sqrt(variance + 1e-5f));
        for (int64_t i = 0; i < n; i += 16) {
            const __mmask16 mask = tailMask(n - i);
            const __m512 scaled = _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, in + i), mean), inverse);
            const __m512 v = _mm512_fmadd_ps(scaled, _mm512_maskz_loadu_ps(mask, weight + i),
                                             _mm512_maskz_loadu_ps(mask, bias + i));
            _mm512_mask_storeu_ps(out + i, mask, v);
        }
    }
}

void gelu(int64_t n, float* x)
{
    for (int64_t i = 0; i < n; i += 16) {
        const __mmask16 mask = tailMask(n - i);
        _mm512_mask_storeu_ps(x + i, mask, geluOf(_mm512_maskz_loadu_ps(mask, x + i)));
    }
}

// Works in place, in three passes per row: find the largest scaled value, exponentiate, divide by
// the total. With scale 0.5, {2, 4} becomes {1, 2}, then {e^−1, 1}, about {0.368, 1}, and finally
// about {0.269, 0.731}.
void softmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale)
{
    const __m512 s = _mm512_set1_ps(scale);
    for (int64_t r = 0; r < rows; ++r) {
        float* row = x + r * ld;
        __m512 top = _mm512_set1_ps(-INFINITY);
        for (int64_t i = 0; i < n; i += 16) {
            const __mmask16 mask = tailMask(n - i);
            // Unused lanes keep their earlier maximum. Letting their zeros in would give a wrong
            // maximum for a row of negative values.
            top = _mm512_mask_max_ps(top, mask, top, _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, row + i), s));
        }
        const __m512 max = _mm512_set1_ps(_mm512_reduce_max_ps(top));
        __m512 total = _mm512_setzero_ps();
        for (int64_t i = 0; i < n; i += 16) {
            const __mmask16 mask = tailMask(n - i);
            // Subtracting the maximum leaves the ratios unchanged and brings the largest exponent
            // to about 0, so exp cannot overflow and the total is about 1 or more.
            const __m512 e = exp(_mm512_fmsub_ps(_mm512_maskz_loadu_ps(mask, row + i), s, max));
            // Masked because unused lanes hold exp(−max), not zero, and would inflate the total.
            total = _mm512_mask_add_ps(total, mask, total, e);
            _mm512_mask_storeu_ps(row + i, mask, e);
        }
        const __m512 inverse = _mm512_set1_ps(1.0f / _mm512_reduce_add_ps(total));
        for (int64_t i = 0; i < n; i += 16) {
            const __mmask16 mask = tailMask(n - i);
            _mm512_mask_storeu_ps(row + i, mask, _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, row + i), inverse));
        }
    }
}

void add(int64_t n, const float* x, float* y)
{
    for (int64_t i = 0; i < n; i += 16) {
        const __mmask16 mask = tailMask(n - i);
        _mm512_mask_storeu_ps(y + i, mask,
                              _mm512_add_ps(_mm512_maskz_loadu_ps(mask, y + i), _mm512_maskz_loadu_ps(mask, x + i)));
    }
}

void toHalf(int64_t n, const float* x, uint16_t* y)
{
    for (int64_t i = 0; i < n; i += 16) {
        const __mmask16 mask = tailMask(n - i);
        const __m256i h = _mm512_cvtps_ph(_mm512_maskz_loadu_ps(mask, x + i), _MM_FROUND_TO_NEAREST_INT);
        // The mask has one bit per 16-bit element here, so elements of y from n on keep their
        // contents.
        _mm256_mask_storeu_epi16(y + i, mask, h);
    }
}

} // namespace voxlet::engine::kernels::avx512

namespace voxlet::engine::kernels {

// Entries are matched by position, so they must stay in the order KernelSet expects. packRowMajor
// and productPacked come from kernels_avx512_product.cpp and belong together: the second reads the
// panel layout the first writes.
const KernelSet avx512Kernels {"avx512",
                               avx512::supported,
                               avx512::packRowMajor,
                               avx512::productPacked,
                               avx512::dotProducts,
                               avx512::storeKeyTiles,
                               avx512::attentionScores,
                               avx512::weightedSum,
                               avx512::layerNorm,
                               avx512::gelu,
                               avx512::softmax,
                               avx512::add,
                               avx512::toHalf};

} // namespace voxlet::engine::kernels
