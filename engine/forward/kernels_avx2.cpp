// SPDX-License-Identifier: GPL-3.0-or-later
// Decoder-step, attention and element-wise kernels, built with AVX2, FMA and F16C code
// generation; only called after supported() says the processor has them.
#include "engine/forward/kernels_avx2.h"

#include "engine/forward/kernels_avx2_vectors.h"

#include <cmath>
#include <cpuid.h>
#include <cstddef>

namespace voxlet::engine::kernels::avx2 {

// Decides whether avx2Kernels may be chosen, so it has to check every extension this file's
// kernels use: AVX2, FMA and F16C have separate feature bits.
bool supported()
{
    // __builtin_cpu_supports reads data that this call fills in; it matters when a kernel is first
    // used from a static initialiser, before the runtime's own constructor has run.
    __builtin_cpu_init();
    // clang 14's __builtin_cpu_supports does not know F16C; its CPUID bit says it all.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when leaf 1 does not exist, and ecx is then not tested.
    const bool f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
    return f16c && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

namespace {

// p counts elements, not bytes, so callers use the same index for both types; halves are widened
// to floats on loading.
template <DType T> __m256 loadB(const void* row, int64_t p)
{
    if constexpr (T == DType::f16) {
        return loadHalves(static_cast<const uint16_t*>(row) + p);
    } else {
        return _mm256_loadu_ps(static_cast<const float*>(row) + p);
    }
}

// For the end of a row, where fewer than eight elements are left and a full load would run past
// them.
template <DType T> __m256 loadB(const void* row, int64_t p, int64_t count)
{
    if constexpr (T == DType::f16) {
        return loadHalves(static_cast<const uint16_t*>(row) + p, count);
    } else {
        return loadFloats(static_cast<const float*>(row) + p, count);
    }
}

// The M dot products of one row of b with the rows of a, as M vectors whose lanes sum to them.
// The row is read front to back: eight such rows make one stream, which the prefetcher follows
// at full memory bandwidth. Independent accumulators hide the additions' latency, as many as
// the registers allow.
template <int M, DType T>
void dotRow(int64_t k, const float* a, int64_t lda, const void* row, __m256 (&sums)[M][8], int r)
{
    // This gives 4, 8, 6 and 8 accumulators for M = 1 to 4, which leaves some of the 16 vector
    // registers for w and the loads from a.
    constexpr int Q = M <= 2 ? 4 : 2;
    __m256 acc[M][Q];
    for (int i = 0; i < M; ++i) {
        for (int q = 0; q < Q; ++q) {
            acc[i][q] = _mm256_setzero_ps();
        }
    }
    int64_t p = 0;
    // Each vector of b is loaded, and widened if half precision, once and then used for all M rows
    // of a. One pass covers 32 elements for M ≤ 2 and 16 otherwise.
    for (; p + 8 * Q <= k; p += 8 * Q) {
        for (int q = 0; q < Q; ++q) {
            const __m256 w = loadB<T>(row, p + 8 * q);
            for (int i = 0; i < M; ++i) {
                acc[i][q] = _mm256_fmadd_ps(_mm256_loadu_ps(a + i * lda + p + 8 * q), w, acc[i][q]);
            }
        }
    }
    // What is left goes into accumulator 0, a vector at a time and then a partial one. With k = 45
    // and Q = 4, the loop above ends at 32, then p = 32 takes eight elements and p = 40 takes
    // five.
    for (; p < k; p += 8) {
        const int64_t count = k - p;
        const __m256 w = count >= 8 ? loadB<T>(row, p) : loadB<T>(row, p, count);
        for (int i = 0; i < M; ++i) {
            const float* x = a + i * lda + p;
            acc[i][0] = _mm256_fmadd_ps(count >= 8 ? _mm256_loadu_ps(x) : loadFloats(x, count), w, acc[i][0]);
        }
    }
    // Only the Q accumulators are merged here. The eight lanes stay separate, because dotRows
    // reduces eight such vectors together with sumEach.
    for (int i = 0; i < M; ++i) {
        __m256 total = acc[i][0];
        for (int q = 1; q < Q; ++q) {
            total = _mm256_add_ps(total, acc[i][q]);
        }
        sums[i][r] = total;
    }
}

// Computes c in groups of eight columns: eight rows of b are read one after the other, each
// leaving one vector per row of a in sums[i][r], and sumEach turns the eight vectors of row i into
// c[i][j … j + 7].
template <int M, DType T>
void dotRows(int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b, const Destination& out)
{
    // b.data is untyped, so the stride ld, given in elements, is turned into bytes here.
    const std::size_t rowBytes = static_cast<std::size_t>(b.ld) * (T == DType::f16 ? 2 : 4);
    for (int64_t j = 0; j < n; j += 8) {
        const int64_t rows = std::min<int64_t>(8, n - j);
        __m256 sums[M][8];
        for (int r = 0; r < 8; ++r) {
            if (r < rows) {
                const auto* row = static_cast<const std::byte*>(b.data) + static_cast<std::size_t>(j + r) * rowBytes;
                dotRow<M, T>(k, a, lda, row, sums, r);
            } else {
                // sumEach takes all eight vectors, so the unused ones must be zeroed. With n = 20
                // the last group has rows = 4: sums 4 to 7 are zero, and only four results are
                // stored.
                for (int i = 0; i < M; ++i) {
                    sums[i][r] = _mm256_setzero_ps();
                }
            }
        }
        const __m256 bias = out.bias ? loadFloats(out.bias + j, rows) : _mm256_setzero_ps();
        for (int i = 0; i < M; ++i) {
            float* c = out.c + i * out.ldc + j;
            __m256 v = _mm256_add_ps(sumEach(sums[i]), bias);
            // The old c is added before GELU, so with both flags set the activation applies to the
            // whole sum, not just to the new product.
            if (out.accumulate) {
                v = _mm256_add_ps(v, loadFloats(c, rows));
            }
            storeFloats(c, rows, out.gelu ? geluOf(v) : v);
        }
    }
}

template <DType T>
void dotProductsTyped(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b,
                      const Destination& out)
{
    // Turns the run-time m into a template argument, so the loops over rows have fixed bounds and
    // the accumulators can stay in registers. The default stands for m = 4; m must lie in 1 …
    // maxDotRows.
    switch (m) {
    case 1:
        return dotRows<1, T>(n, k, a, lda, b, out);
    case 2:
        return dotRows<2, T>(n, k, a, lda, b, out);
    case 3:
        return dotRows<3, T>(n, k, a, lda, b, out);
    default:
        return dotRows<4, T>(n, k, a, lda, b, out);
    }
}

// Sums of weights[i] · values[i][c] for the NV·8 dimensions from c0 (the last vector holding
// `last` of them), two positions at a time into separate accumulators so that the additions
// do not wait on each other.
template <int NV>
void weightedSumBlock(int64_t n, int64_t d, int64_t c0, int64_t last, const float* weights, const uint16_t* values,
                      float* out)
{
    __m256 acc[2][NV];
    for (int v = 0; v < NV; ++v) {
        acc[0][v] = _mm256_setzero_ps();
        acc[1][v] = _mm256_setzero_ps();
    }
    // Even positions add to acc[0] and odd ones to acc[1]. Both start at zero, so an odd n needs
    // no special case, and n = 0 stores zeros.
    for (int64_t i = 0; i < n; ++i) {
        const __m256 w = _mm256_set1_ps(weights[i]);
        const uint16_t* row = values + i * d + c0;
        for (int v = 0; v < NV; ++v) {
            // Only the block's last vector can be short. Loading just `last` halves keeps it
            // inside this position's row, which matters at the final position, where the cache may
            // end.
            const bool partial = v == NV - 1 && last < 8;
            const __m256 x = partial ? loadHalves(row + 8 * v, last) : loadHalves(row + 8 * v);
            acc[i & 1][v] = _mm256_fmadd_ps(w, x, acc[i & 1][v]);
        }
    }
    for (int v = 0; v < NV; ++v) {
        storeFloats(out + c0 + 8 * v, v == NV - 1 ? last : 8, _mm256_add_ps(acc[0][v], acc[1][v]));
    }
}

// The count n − i is often above eight, here and in the kernels below, so the load and store
// helpers must treat any larger count as a full vector. The sum also relies on zeros in the lanes
// past a short count.
float sum(int64_t n, const float* x)
{
    __m256 acc = _mm256_setzero_ps();
    for (int64_t i = 0; i < n; i += 8) {
        acc = _mm256_add_ps(acc, loadFloats(x + i, n - i));
    }
    return avx2::sum(acc);
}

} // namespace

void dotProducts(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b, const Destination& out)
{
    // Every type other than f16 is read as f32.
    if (b.type == DType::f16) {
        dotProductsTyped<DType::f16>(m, n, k, a, lda, b, out);
    } else {
        dotProductsTyped<DType::f32>(m, n, k, a, lda, b, out);
    }
}

// Transposes while converting: positions are rows in x, but a tile holds each component of its 16
// positions side by side. Each gather collects one component from eight consecutive positions.
void storeKeyTiles(int64_t tiles, int64_t d, const float* x, int64_t ld, uint16_t* keys)
{
    // Gather offsets 0, ld … 7 · ld in floats, scaled by 4 bytes in the gather. They are 32-bit,
    // so 7 · ld must fit an int.
    const __m256i rows
        = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(static_cast<int>(ld)));
    for (int64_t t = 0; t < tiles; ++t) {
        const float* first = x + t * keyTile * ld;
        uint16_t* tile = keys + t * d * keyTile;
        for (int64_t c = 0; c < d; ++c) {
            for (int64_t half = 0; half < keyTile; half += 8) {
                // For c = 3 and half = 8, this reads component 3 of the tile's positions 8 to 15
                // and writes it at tile + 56.
                const __m256 column = _mm256_i32gather_ps(first + half * ld + c, rows, 4);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(tile + c * keyTile + half),
                                 _mm256_cvtps_ph(column, _MM_FROUND_TO_NEAREST_INT));
            }
        }
    }
}

// Two tiles at a time: a tile of 16 positions is two vectors.
void attentionScores(int64_t n, int64_t d, const float* q, const uint16_t* keys, float* scores)
{
    static_assert(keyTile == 16, "a key tile is two vectors");
    const int64_t tiles = (n + keyTile - 1) / keyTile;
    const int64_t tileSize = d * keyTile;
    int64_t t = 0;
    // With n = 40 there are three tiles: this loop writes scores 0 to 31 and the single-tile loop
    // below writes 32 to 47. Pairing tiles keeps four independent sums going, where one tile has
    // only two.
    for (; t + 2 <= tiles; t += 2) {
        const uint16_t* k = keys + t * tileSize;
        __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        for (int64_t c = 0; c < d; ++c) {
            const __m256 x = _mm256_set1_ps(q[c]);
            for (int u = 0; u < 4; ++u) {
                // u / 2 picks the tile and u % 2 its half: u = 3 reads positions 8 to 15 of the
                // second tile. Each lane sums one position's score, so no horizontal addition is
                // needed.
                acc[u] = _mm256_fmadd_ps(x, loadHalves(k + u / 2 * tileSize + c * keyTile + u % 2 * 8), acc[u]);
            }
        }
        for (int u = 0; u < 4; ++u) {
            _mm256_storeu_ps(scores + t * keyTile + u * 8, acc[u]);
        }
    }
    for (; t < tiles; ++t) {
        const uint16_t* k = keys + t * tileSize;
        __m256 acc[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
        for (int64_t c = 0; c < d; ++c) {
            const __m256 x = _mm256_set1_ps(q[c]);
            acc[0] = _mm256_fmadd_ps(x, loadHalves(k + c * keyTile), acc[0]);
            acc[1] = _mm256_fmadd_ps(x, loadHalves(k + c * keyTile + 8), acc[1]);
        }
        _mm256_storeu_ps(scores + t * keyTile, acc[0]);
        _mm256_storeu_ps(scores + t * keyTile + 8, acc[1]);
    }
}

// Every block walks all n positions again for its own dimensions, which keeps its sums in
// registers. With d = 44 the blocks cover 32, 8 and 4 dimensions.
void weightedSum(int64_t n, int64_t d, const float* weights, const uint16_t* values, float* out)
{
    int64_t c = 0;
    for (; c + 32 <= d; c += 32) {
        weightedSumBlock<4>(n, d, c, 8, weights, values, out);
    }
    for (; c < d; c += 8) {
        weightedSumBlock<1>(n, d, c, std::min<int64_t>(8, d - c), weights, values, out);
    }
}

// Each row takes three passes: mean, variance, then output. The first two are finished before
// anything is written, and the last reads each vector before storing it, which is what lets y be
// x. n must be positive, as both averages divide by it.
void layerNorm(int64_t rows, int64_t n, const float* x, int64_t ldx, const float* weight, const float* bias, float* y,
               int64_t ldy)
{
    for (int64_t r = 0; r < rows; ++r) {
        const float* in = x + r * ldx;
        float* out = y + r * ldy;
        const float mean = sum(n, in) / static_cast<float>(n);
        __m256 squares = _mm256_setzero_ps();
        for (int64_t i = 0; i < n; i += 8) {
            // Subtracting the mean turns the empty lanes of a short vector into −mean, so they are
            // masked back to zero. Without that, n = 10 would add six extra mean² terms to the
            // variance.
            const __m256 centred = _mm256_and_ps(_mm256_sub_ps(loadFloats(in + i, n - i), _mm256_set1_ps(mean)),
                                                 _mm256_castsi256_ps(tailMask(n - i)));
            squares = _mm256_fmadd_ps(centred, centred, squares);
        }
        const float variance = avx2::sum(squares) / static_cast<float>(n);
        // The added term keeps a constant row finite: variance 0 gives a factor of about 316 on
        // differences of 0, so the output is just the bias.
        const __m256 inverse = _mm256_set1_ps(1.0f / std::sqrt(variance + 1e-5f));
        for (int64_t i = 0; i < n; i += 8) {
            const int64_t count = n - i;
            const __m256 scaled
                = _mm256_mul_ps(_mm256_sub_ps(loadFloats(in + i, count), _mm256_set1_ps(mean)), inverse);
            storeFloats(out + i, count,
                        _mm256_fmadd_ps(scaled, loadFloats(weight + i, count), loadFloats(bias + i, count)));
        }
    }
}

void gelu(int64_t n, float* x)
{
    for (int64_t i = 0; i < n; i += 8) {
        storeFloats(x + i, n - i, geluOf(loadFloats(x + i, n - i)));
    }
}

// Each row takes three passes: find the largest scaled value, replace values by exponentials while
// summing them, then divide by the sum. The first pass leaves the row unscaled, so the second
// applies scale again.
void softmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale)
{
    const __m256 s = _mm256_set1_ps(scale);
    for (int64_t r = 0; r < rows; ++r) {
        float* row = x + r * ld;
        __m256 top = _mm256_set1_ps(-INFINITY);
        for (int64_t i = 0; i < n; i += 8) {
            const __m256 scaled = _mm256_mul_ps(loadFloats(row + i, n - i), s);
            // Lanes past n keep the old maximum. Their zeros would otherwise win in a row of
            // negative values: if all were near −200, measured against 0 every exponential would
            // underflow and the total would be 0.
            top = _mm256_max_ps(top, _mm256_blendv_ps(top, scaled, _mm256_castsi256_ps(tailMask(n - i))));
        }
        const __m256 largest = _mm256_set1_ps(avx2::max(top));
        __m256 total = _mm256_setzero_ps();
        for (int64_t i = 0; i < n; i += 8) {
            // Subtracting the largest value puts the exponents at or below about 0, so none
            // overflows, and the top entry contributes about 1, which keeps the total away from
            // zero.
            const __m256 e = exp(_mm256_fmsub_ps(loadFloats(row + i, n - i), s, largest));
            // Lanes past n hold the exponential of −largest, not zero, so they are masked out of
            // the total; the store below leaves them out by its count.
            total = _mm256_add_ps(total, _mm256_and_ps(e, _mm256_castsi256_ps(tailMask(n - i))));
            storeFloats(row + i, n - i, e);
        }
        const __m256 inverse = _mm256_set1_ps(1.0f / avx2::sum(total));
        for (int64_t i = 0; i < n; i += 8) {
            storeFloats(row + i, n - i, _mm256_mul_ps(loadFloats(row + i, n - i), inverse));
        }
    }
}

void add(int64_t n, const float* x, float* y)
{
    for (int64_t i = 0; i < n; i += 8) {
        storeFloats(y + i, n - i, _mm256_add_ps(loadFloats(y + i, n - i), loadFloats(x + i, n - i)));
    }
}

void toHalf(int64_t n, const float* x, uint16_t* y)
{
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT));
    }
    // The conversion yields eight halves at once, so the tail goes through a local buffer and only
    // the n − i real ones are copied: n = 20 converts 16 directly, then copies 4. Nothing past y +
    // n is written.
    if (i < n) {
        uint16_t part[8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(part),
                         _mm256_cvtps_ph(loadFloats(x + i, n - i), _MM_FROUND_TO_NEAREST_INT));
        std::memcpy(y + i, part, static_cast<std::size_t>(n - i) * sizeof(uint16_t));
    }
}

} // namespace voxlet::engine::kernels::avx2

namespace voxlet::engine::kernels {

// The members are filled by position, so the order must follow KernelSet. attentionScores and
// weightedSum have the same signature: swapping them would still compile.
const KernelSet avx2Kernels {"avx2",
                             avx2::supported,
                             avx2::packRowMajor,
                             avx2::productPacked,
                             avx2::dotProducts,
                             avx2::storeKeyTiles,
                             avx2::attentionScores,
                             avx2::weightedSum,
                             avx2::layerNorm,
                             avx2::gelu,
                             avx2::softmax,
                             avx2::add,
                             avx2::toHalf};

} // namespace voxlet::engine::kernels
