// SPDX-License-Identifier: GPL-3.0-or-later
// Decoder-step, attention and element-wise kernels for x86-64-v2 (SSE4.2, no FMA or F16C),
// built with SSE4.2 code generation; only called after supported() says the processor has it.
#include "engine/forward/kernels_sse42.h"

#include "engine/forward/kernels_sse42_vectors.h"
#include "engine/model/half.h"

#include <cmath>
#include <cstddef>

namespace voxlet::engine::kernels::sse42 {

// Runs attention, normalisation and small matrix products four floats at a time, and publishes
// them with the packed-product routines as the table sse42Kernels. The kernels keep no state
// between calls: inputs and results live in the caller's memory. dotProducts picks a template by
// weight type and row count, then builds each output from row-wise dot products. For attention,
// storeKeyTiles must have laid out the keys before attentionScores reads them, and weightedSum
// then mixes the values. Lengths need not be multiples of four, because tails pass through partial
// loads and stores; attentionScores instead writes whole tiles.
bool supported()
{
    // Fills in the processor data that __builtin_cpu_supports reads. It is needed if this runs
    // during static initialisation, before the runtime has done it, and repeating it is harmless.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("ssse3");
}

namespace {

// count is what remains of the row and may exceed 4; at most four values are read, and lanes past
// the end become zero.
template <DType T> __m128 loadB(const void* row, int64_t p, int64_t count)
{
    if constexpr (T == DType::f16) {
        const auto* h = static_cast<const uint16_t*>(row) + p;
        return count >= 4 ? loadHalves(h) : loadHalves(h, count);
    } else {
        return loadFloats(static_cast<const float*>(row) + p, count);
    }
}

// The M dot products of one row of b with the rows of a, as M vectors whose lanes sum to them;
// the row is read front to back, four rows making one stream.
template <int M, DType T>
void dotRow(int64_t k, const float* a, int64_t lda, const void* row, __m128 (&sums)[M][4], int r)
{
    // Q accumulators per row of a let several additions be in flight instead of each waiting for
    // the last. M · Q stays at 8 or below, which leaves registers for w and the products.
    constexpr int Q = M <= 2 ? 4 : 2;
    __m128 acc[M][Q];
    for (int i = 0; i < M; ++i) {
        for (int q = 0; q < Q; ++q) {
            acc[i][q] = _mm_setzero_ps();
        }
    }
    int64_t p = 0;
    // With M = 4 the step is 8, so k = 37 runs this loop for p = 0 to 31; the loop below then
    // takes four values at 32 and one at 36.
    for (; p + 4 * Q <= k; p += 4 * Q) {
        for (int q = 0; q < Q; ++q) {
            const __m128 w = loadB<T>(row, p + 4 * q, 4);
            for (int i = 0; i < M; ++i) {
                acc[i][q] = multiplyAdd(_mm_loadu_ps(a + i * lda + p + 4 * q), w, acc[i][q]);
            }
        }
    }
    for (; p < k; p += 4) {
        const __m128 w = loadB<T>(row, p, k - p);
        for (int i = 0; i < M; ++i) {
            // Lanes past k are zero in both factors, so they add nothing to the sum.
            acc[i][0] = multiplyAdd(loadFloats(a + i * lda + p, k - p), w, acc[i][0]);
        }
    }
    for (int i = 0; i < M; ++i) {
        __m128 total = acc[i][0];
        for (int q = 1; q < Q; ++q) {
            total = _mm_add_ps(total, acc[i][q]);
        }
        // The four lanes stay unsummed here, so that dotRows can reduce four rows of b with a
        // single sumEach.
        sums[i][r] = total;
    }
}

template <int M, DType T>
void dotRows(int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b, const Destination& out)
{
    // b.ld counts elements, so it is turned into bytes here: 2 for each half, 4 for each float.
    const std::size_t rowBytes = static_cast<std::size_t>(b.ld) * (T == DType::f16 ? 2 : 4);
    for (int64_t j = 0; j < n; j += 4) {
        const int64_t rows = std::min<int64_t>(4, n - j);
        __m128 sums[M][4];
        for (int r = 0; r < 4; ++r) {
            if (r < rows) {
                const auto* row = static_cast<const std::byte*>(b.data) + static_cast<std::size_t>(j + r) * rowBytes;
                dotRow<M, T>(k, a, lda, row, sums, r);
            } else {
                for (int i = 0; i < M; ++i) {
                    // sumEach reads all four vectors, so absent rows must be zeroed. For n = 6 the
                    // second group has rows = 2: r = 2 and 3 are cleared, and only two outputs are
                    // stored.
                    sums[i][r] = _mm_setzero_ps();
                }
            }
        }
        const __m128 bias = out.bias ? loadFloats(out.bias + j, rows) : _mm_setzero_ps();
        for (int i = 0; i < M; ++i) {
            float* c = out.c + i * out.ldc + j;
            // The order matters: bias and the old contents of c go in first, so that GELU acts on
            // the finished sum.
            __m128 v = _mm_add_ps(sumEach(sums[i]), bias);
            if (out.accumulate) {
                v = _mm_add_ps(v, loadFloats(c, rows));
            }
            storeFloats(c, rows, out.gelu ? geluOf(v) : v);
        }
    }
}

template <DType T>
void dotProductsTyped(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b,
                      const Destination& out)
{
    // m must be 1 to 4, since the default case computes exactly four rows whatever m is.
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

// Sums of weights[i] · values[i][c] for the NV·4 dimensions from c0 (the last vector holding
// `last` of them), two positions at a time into separate accumulators.
template <int NV>
void weightedSumBlock(int64_t n, int64_t d, int64_t c0, int64_t last, const float* weights, const uint16_t* values,
                      float* out)
{
    // Even positions go to acc[0] and odd ones to acc[1], so consecutive additions do not depend
    // on each other.
    __m128 acc[2][NV];
    for (int v = 0; v < NV; ++v) {
        acc[0][v] = _mm_setzero_ps();
        acc[1][v] = _mm_setzero_ps();
    }
    for (int64_t i = 0; i < n; ++i) {
        const __m128 w = _mm_set1_ps(weights[i]);
        const uint16_t* row = values + i * d + c0;
        for (int v = 0; v < NV; ++v) {
            const __m128 x = v == NV - 1 ? loadHalves(row + 4 * v, last) : loadHalves(row + 4 * v);
            acc[i & 1][v] = multiplyAdd(w, x, acc[i & 1][v]);
        }
    }
    for (int v = 0; v < NV; ++v) {
        // The result overwrites out, so n = 0 leaves zeros there.
        storeFloats(out + c0 + 4 * v, v == NV - 1 ? last : 4, _mm_add_ps(acc[0][v], acc[1][v]));
    }
}

float sum(int64_t n, const float* x)
{
    __m128 acc = _mm_setzero_ps();
    for (int64_t i = 0; i < n; i += 4) {
        acc = _mm_add_ps(acc, loadFloats(x + i, n - i));
    }
    // The qualifier is required: inside the unnamed namespace, this function's own name hides the
    // overload that takes a vector.
    return sse42::sum(acc);
}

} // namespace

void dotProducts(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b, const Destination& out)
{
    // Each row of b must hold the weights of one output, because b.transposed is not consulted
    // here. Every type other than f16 is read as f32.
    if (b.type == DType::f16) {
        dotProductsTyped<DType::f16>(m, n, k, a, lda, b, out);
    } else {
        dotProductsTyped<DType::f32>(m, n, k, a, lda, b, out);
    }
}

// Without F16C, rounding to half precision is the scalar conversion's.
void storeKeyTiles(int64_t tiles, int64_t d, const float* x, int64_t ld, uint16_t* keys)
{
    // Whole tiles are converted, so x must have tiles · keyTile readable rows, including those
    // that only fill up the last tile.
    for (int64_t i = 0; i < tiles * keyTile; ++i) {
        for (int64_t c = 0; c < d; ++c) {
            keys[keyIndex(d, i, c)] = floatToHalf(x[i * ld + c]);
        }
    }
}

// A tile of 16 positions is four vectors.
void attentionScores(int64_t n, int64_t d, const float* q, const uint16_t* keys, float* scores)
{
    static_assert(keyTile == 16, "a key tile is four vectors");
    // Rounds up, so n = 20 gives 2 tiles: 32 keys are read and 32 scores written. Both buffers
    // need room for whole tiles.
    const int64_t tiles = (n + keyTile - 1) / keyTile;
    for (int64_t t = 0; t < tiles; ++t) {
        const uint16_t* k = keys + t * d * keyTile;
        __m128 acc[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        for (int64_t c = 0; c < d; ++c) {
            const __m128 x = _mm_set1_ps(q[c]);
            for (int u = 0; u < 4; ++u) {
                // A tile stores 16 positions side by side for each dimension, so one broadcast
                // query value advances four scores at once and no sum across lanes is needed.
                acc[u] = multiplyAdd(x, loadHalves(k + c * keyTile + 4 * u), acc[u]);
            }
        }
        for (int u = 0; u < 4; ++u) {
            _mm_storeu_ps(scores + t * keyTile + 4 * u, acc[u]);
        }
    }
}

void weightedSum(int64_t n, int64_t d, const float* weights, const uint16_t* values, float* out)
{
    int64_t c = 0;
    // For d = 22 this handles dimensions 0 to 15; the next loop takes four at 16 and the last two
    // at 20. Each block walks all n positions again.
    for (; c + 16 <= d; c += 16) {
        weightedSumBlock<4>(n, d, c, 4, weights, values, out);
    }
    for (; c < d; c += 4) {
        weightedSumBlock<1>(n, d, c, std::min<int64_t>(4, d - c), weights, values, out);
    }
}

void layerNorm(int64_t rows, int64_t n, const float* x, int64_t ldx, const float* weight, const float* bias, float* y,
               int64_t ldy)
{
    for (int64_t r = 0; r < rows; ++r) {
        const float* in = x + r * ldx;
        float* out = y + r * ldy;
        // n must be at least 1, as it divides both here and in the variance.
        const float mean = sum(n, in) / static_cast<float>(n);
        float variance = 0.0f;
        for (int64_t i = 0; i < n; ++i) {
            variance += (in[i] - mean) * (in[i] - mean);
        }
        // The 1e-5 keeps the divisor above zero when all values in a row are equal.
        const __m128 inverse = _mm_set1_ps(1.0f / std::sqrt(variance / static_cast<float>(n) + 1e-5f));
        for (int64_t i = 0; i < n; i += 4) {
            const int64_t count = n - i;
            // The mean and variance are complete and each vector is loaded before its store, so y
            // may be the same memory as x.
            const __m128 scaled = _mm_mul_ps(_mm_sub_ps(loadFloats(in + i, count), _mm_set1_ps(mean)), inverse);
            storeFloats(out + i, count,
                        multiplyAdd(scaled, loadFloats(weight + i, count), loadFloats(bias + i, count)));
        }
    }
}

void gelu(int64_t n, float* x)
{
    for (int64_t i = 0; i < n; i += 4) {
        storeFloats(x + i, n - i, geluOf(loadFloats(x + i, n - i)));
    }
}

void softmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale)
{
    const __m128 s = _mm_set1_ps(scale);
    for (int64_t r = 0; r < rows; ++r) {
        float* row = x + r * ld;
        float largest = -INFINITY;
        for (int64_t i = 0; i < n; ++i) {
            // Subtracting the largest scaled value makes the greatest exponent 0, so exp cannot
            // overflow and total is about 1 or more. Values 1000 and 999 at scale 1 become 0 and
            // -1, then 1 and 0.368, and finally 0.731 and 0.269.
            largest = std::max(largest, row[i] * scale);
        }
        const __m128 top = _mm_set1_ps(largest);
        float total = 0.0f;
        for (int64_t i = 0; i < n; i += 4) {
            const __m128 e = exp(_mm_sub_ps(_mm_mul_ps(loadFloats(row + i, n - i), s), top));
            float part[4];
            _mm_storeu_ps(part, e);
            // Only real lanes may be counted: a padding lane is loaded as 0 and comes out as
            // exp(-top), which would inflate the total.
            for (int64_t l = 0; l < std::min<int64_t>(4, n - i); ++l) {
                total += part[l];
            }
            storeFloats(row + i, n - i, e);
        }
        const __m128 inverse = _mm_set1_ps(1.0f / total);
        for (int64_t i = 0; i < n; i += 4) {
            storeFloats(row + i, n - i, _mm_mul_ps(loadFloats(row + i, n - i), inverse));
        }
    }
}

void add(int64_t n, const float* x, float* y)
{
    for (int64_t i = 0; i < n; i += 4) {
        // y is both input and result, while x is left unchanged.
        storeFloats(y + i, n - i, _mm_add_ps(loadFloats(y + i, n - i), loadFloats(x + i, n - i)));
    }
}

void toHalf(int64_t n, const float* x, uint16_t* y)
{
    for (int64_t i = 0; i < n; ++i) {
        y[i] = floatToHalf(x[i]);
    }
}

} // namespace voxlet::engine::kernels::sse42

namespace voxlet::engine::kernels {

// Entries are matched by position, so their order must follow the members of KernelSet. supported
// is stored here, not called, so whoever picks a set has to ask it first.
const KernelSet sse42Kernels {"sse42",
                              sse42::supported,
                              sse42::packRowMajor,
                              sse42::productPacked,
                              sse42::dotProducts,
                              sse42::storeKeyTiles,
                              sse42::attentionScores,
                              sse42::weightedSum,
                              sse42::layerNorm,
                              sse42::gelu,
                              sse42::softmax,
                              sse42::add,
                              sse42::toHalf};

} // namespace voxlet::engine::kernels
