// SPDX-License-Identifier: GPL-3.0-or-later
// Decoder-step, attention and element-wise kernels with NEON, for aarch64.
#include "engine/forward/kernels_neon.h"

#include "engine/forward/kernels_neon_vectors.h"
#include "engine/model/half.h"

#include <cmath>
#include <cstddef>

namespace voxlet::engine::kernels::neon {

// Computes dot products, attention steps, layer normalisation, softmax and element-wise operations
// four floats at a time, and lists them with the packed-product functions in the neonKernels
// table. dotProducts settles the element type and then the number of rows of a before any loop
// starts, so the inner loops are compiled for fixed cases. Row tails use the short loads and
// stores of the vector header, whose missing lanes are zero; where zero would change a result, the
// lanes are masked. attentionScores depends on the tile layout that storeKeyTiles writes, while
// weightedSum reads plain rows of halves. Nothing is kept between calls.
bool supported()
{
    return true;
}

namespace {

// The type is settled at compile time, so the inner loops carry no branch for it. p counts
// elements, not bytes.
template <DType T> float32x4_t loadB(const void* row, int64_t p)
{
    if constexpr (T == DType::f16) {
        return loadHalves(static_cast<const uint16_t*>(row) + p);
    } else {
        return vld1q_f32(static_cast<const float*>(row) + p);
    }
}

// The tail form: lanes past `count` are zero and so add nothing to a product.
template <DType T> float32x4_t loadB(const void* row, int64_t p, int64_t count)
{
    if constexpr (T == DType::f16) {
        return loadHalves(static_cast<const uint16_t*>(row) + p, count);
    } else {
        return loadFloats(static_cast<const float*>(row) + p, count);
    }
}

// The M dot products of one row of b with the rows of a, as M vectors whose lanes sum to them.
// The row is read front to back: four such rows make one stream, which the prefetcher follows
// at full memory bandwidth. Independent accumulators hide the additions' latency; 32 registers
// leave room for four per row of a.
template <int M, DType T>
void dotRow(int64_t k, const float* a, int64_t lda, const void* row, float32x4_t (&sums)[M][4], int r)
{
    constexpr int Q = 4;
    float32x4_t acc[M][Q];
    for (int i = 0; i < M; ++i) {
        for (int q = 0; q < Q; ++q) {
            acc[i][q] = vdupq_n_f32(0.0f);
        }
    }
    int64_t p = 0;
    // Whole steps of 16 elements. With k = 22 this runs once, and the loop below takes p = 16 with
    // a full vector and p = 20 with two elements.
    for (; p + 4 * Q <= k; p += 4 * Q) {
        for (int q = 0; q < Q; ++q) {
            const float32x4_t w = loadB<T>(row, p + 4 * q);
            for (int i = 0; i < M; ++i) {
                acc[i][q] = vfmaq_f32(acc[i][q], vld1q_f32(a + i * lda + p + 4 * q), w);
            }
        }
    }
    for (; p < k; p += 4) {
        const int64_t count = k - p;
        const float32x4_t w = count >= 4 ? loadB<T>(row, p) : loadB<T>(row, p, count);
        for (int i = 0; i < M; ++i) {
            acc[i][0] = vfmaq_f32(acc[i][0], loadFloats(a + i * lda + p, count), w);
        }
    }
    // The partial sums are only added lane by lane here; sumEach in dotRows does the horizontal
    // step for four rows of b at once.
    for (int i = 0; i < M; ++i) {
        sums[i][r] = vaddq_f32(vaddq_f32(acc[i][0], acc[i][1]), vaddq_f32(acc[i][2], acc[i][3]));
    }
}

// Rows of b go four at a time because sumEach turns four vectors into four sums, which are
// neighbouring columns of one output row. With n = 6 the second round has two rows of b and stores
// two floats per output row.
template <int M, DType T>
void dotRows(int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b, const Destination& out)
{
    // b.ld counts elements, but b.data is untyped, so the step between rows is turned into bytes.
    const std::size_t rowBytes = static_cast<std::size_t>(b.ld) * (T == DType::f16 ? 2 : 4);
    for (int64_t j = 0; j < n; j += 4) {
        const int64_t rows = std::min<int64_t>(4, n - j);
        float32x4_t sums[M][4];
        for (int r = 0; r < 4; ++r) {
            if (r < rows) {
                const auto* row = static_cast<const std::byte*>(b.data) + static_cast<std::size_t>(j + r) * rowBytes;
                dotRow<M, T>(k, a, lda, row, sums, r);
            } else {
                // sumEach reads all four vectors, so those without a row of b are zeroed; their
                // sums are not stored.
                for (int i = 0; i < M; ++i) {
                    sums[i][r] = vdupq_n_f32(0.0f);
                }
            }
        }
        const float32x4_t bias = out.bias ? loadFloats(out.bias + j, rows) : vdupq_n_f32(0.0f);
        for (int i = 0; i < M; ++i) {
            float* c = out.c + i * out.ldc + j;
            float32x4_t v = vaddq_f32(sumEach(sums[i]), bias);
            // Bias and the old value go in before GELU, which must act on the whole total, as in
            // the portable store.
            if (out.accumulate) {
                v = vaddq_f32(v, loadFloats(c, rows));
            }
            storeFloats(c, rows, out.gelu ? geluOf(v) : v);
        }
    }
}

// Turns m into a template argument. m must be 1 to 4: other values reach the four-row version,
// which reads and writes four rows.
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
    default:
        return dotRows<4, T>(n, k, a, lda, b, out);
    }
}

// Sums of weights[i] · values[i][c] for the NV·4 dimensions from c0 (the last vector holding
// `last` of them), two positions at a time into separate accumulators so that the additions
// do not wait on each other.
template <int NV>
void weightedSumBlock(int64_t n, int64_t d, int64_t c0, int64_t last, const float* weights, const uint16_t* values,
                      float* out)
{
    float32x4_t acc[2][NV];
    for (int v = 0; v < NV; ++v) {
        acc[0][v] = vdupq_n_f32(0.0f);
        acc[1][v] = vdupq_n_f32(0.0f);
    }
    for (int64_t i = 0; i < n; ++i) {
        const uint16_t* row = values + i * d + c0;
        for (int v = 0; v < NV; ++v) {
            // Only the block's last vector can be short. A full load there would read beyond the
            // row, and for the final row beyond the end of values.
            const bool partial = v == NV - 1 && last < 4;
            const float32x4_t x = partial ? loadHalves(row + 4 * v, last) : loadHalves(row + 4 * v);
            // Even positions add to acc[0], odd ones to acc[1].
            acc[i & 1][v] = vfmaq_n_f32(acc[i & 1][v], x, weights[i]);
        }
    }
    for (int v = 0; v < NV; ++v) {
        storeFloats(out + c0 + 4 * v, v == NV - 1 ? last : 4, vaddq_f32(acc[0][v], acc[1][v]));
    }
}

// The zero lanes of a short last vector leave the total unchanged, so no mask is needed here.
float sum(int64_t n, const float* x)
{
    float32x4_t acc = vdupq_n_f32(0.0f);
    for (int64_t i = 0; i < n; i += 4) {
        acc = vaddq_f32(acc, loadFloats(x + i, n - i));
    }
    return vaddvq_f32(acc);
}

// Columns c … c + 3 of four rows (stride ld) as four vectors, one per column.
void transposed(const float* x, int64_t ld, float32x4_t (&columns)[4])
{
    const float32x4_t r0 = vld1q_f32(x);
    const float32x4_t r1 = vld1q_f32(x + ld);
    const float32x4_t r2 = vld1q_f32(x + 2 * ld);
    const float32x4_t r3 = vld1q_f32(x + 3 * ld);
    // Transposes in two rounds. vtrn1q on r0 and r1 gives {r0[0], r1[0], r0[2], r1[2]}; its low
    // half joined with that of even23 is column 0, and the high halves make column 2.
    const float64x2_t even01 = vreinterpretq_f64_f32(vtrn1q_f32(r0, r1));
    const float64x2_t odd01 = vreinterpretq_f64_f32(vtrn2q_f32(r0, r1));
    const float64x2_t even23 = vreinterpretq_f64_f32(vtrn1q_f32(r2, r3));
    const float64x2_t odd23 = vreinterpretq_f64_f32(vtrn2q_f32(r2, r3));
    columns[0] = vreinterpretq_f32_f64(vtrn1q_f64(even01, even23));
    columns[1] = vreinterpretq_f32_f64(vtrn1q_f64(odd01, odd23));
    columns[2] = vreinterpretq_f32_f64(vtrn2q_f64(even01, even23));
    columns[3] = vreinterpretq_f32_f64(vtrn2q_f64(odd01, odd23));
}

} // namespace

// b.transposed is not consulted: row j of b, starting at j · b.ld, is taken as the j-th vector of
// k elements.
void dotProducts(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b, const Destination& out)
{
    if (b.type == DType::f16) {
        dotProductsTyped<DType::f16>(m, n, k, a, lda, b, out);
    } else {
        dotProductsTyped<DType::f32>(m, n, k, a, lda, b, out);
    }
}

// Four positions and four dimensions at a time, transposed in registers (NEON has no gather).
void storeKeyTiles(int64_t tiles, int64_t d, const float* x, int64_t ld, uint16_t* keys)
{
    for (int64_t t = 0; t < tiles; ++t) {
        // Within a tile, the 16 positions of one dimension lie side by side. With d = 64, position
        // 21 in dimension 3 goes to 1 · 64 · 16 + 3 · 16 + 5 = 1077.
        uint16_t* tile = keys + t * d * keyTile;
        for (int64_t position = 0; position < keyTile; position += 4) {
            // Tiles are read whole, so x must hold tiles · keyTile rows.
            const float* rows = x + (t * keyTile + position) * ld;
            int64_t c = 0;
            for (; c + 4 <= d; c += 4) {
                float32x4_t columns[4];
                transposed(rows + c, ld, columns);
                for (int64_t j = 0; j < 4; ++j) {
                    vst1_u16(tile + (c + j) * keyTile + position, toHalves(columns[j]));
                }
            }
            // The last d % 4 dimensions go one by one, since transposed loads four floats from
            // each row and would run past d.
            for (; c < d; ++c) {
                for (int64_t i = 0; i < 4; ++i) {
                    tile[c * keyTile + position + i] = floatToHalf(rows[i * ld + c]);
                }
            }
        }
    }
}

// Two tiles at a time: a tile of 16 positions is four vectors.
void attentionScores(int64_t n, int64_t d, const float* q, const uint16_t* keys, float* scores)
{
    static_assert(keyTile == 16, "a key tile is four vectors");
    // Rounded up: n = 20 gives two tiles and 32 scores, so scores needs room for whole tiles.
    // Values from n on depend on whatever the keys hold there.
    const int64_t tiles = (n + keyTile - 1) / keyTile;
    const int64_t tileSize = d * keyTile;
    int64_t t = 0;
    for (; t + 2 <= tiles; t += 2) {
        const uint16_t* k = keys + t * tileSize;
        float32x4_t acc[8];
        for (auto& a : acc) {
            a = vdupq_n_f32(0.0f);
        }
        for (int64_t c = 0; c < d; ++c) {
            for (int u = 0; u < 8; ++u) {
                // u / 4 picks the tile and u % 4 the vector in it: u = 6 is positions 8 to 11 of
                // the second tile. Each lane is one position's own sum, so no horizontal addition
                // is needed.
                acc[u] = vfmaq_n_f32(acc[u], loadHalves(k + u / 4 * tileSize + c * keyTile + u % 4 * 4), q[c]);
            }
        }
        for (int u = 0; u < 8; ++u) {
            vst1q_f32(scores + t * keyTile + u * 4, acc[u]);
        }
    }
    for (; t < tiles; ++t) {
        const uint16_t* k = keys + t * tileSize;
        float32x4_t acc[4];
        for (auto& a : acc) {
            a = vdupq_n_f32(0.0f);
        }
        for (int64_t c = 0; c < d; ++c) {
            for (int u = 0; u < 4; ++u) {
                acc[u] = vfmaq_n_f32(acc[u], loadHalves(k + c * keyTile + u * 4), q[c]);
            }
        }
        for (int u = 0; u < 4; ++u) {
            vst1q_f32(scores + t * keyTile + u * 4, acc[u]);
        }
    }
}

void weightedSum(int64_t n, int64_t d, const float* weights, const uint16_t* values, float* out)
{
    int64_t c = 0;
    // Each block walks all n rows again for its own slice of dimensions, keeping its sums in
    // accumulators until the end. d = 70 gives two blocks of 32, then one of 4 and one of 2.
    for (; c + 32 <= d; c += 32) {
        weightedSumBlock<8>(n, d, c, 4, weights, values, out);
    }
    for (; c < d; c += 4) {
        weightedSumBlock<1>(n, d, c, std::min<int64_t>(4, d - c), weights, values, out);
    }
}

void layerNorm(int64_t rows, int64_t n, const float* x, int64_t ldx, const float* weight, const float* bias, float* y,
               int64_t ldy)
{
    // Mean and variance are complete before the first store, and elements are loaded before their
    // place is written, so y may be x if the strides match.
    for (int64_t r = 0; r < rows; ++r) {
        const float* in = x + r * ldx;
        float* out = y + r * ldy;
        const float mean = sum(n, in) / static_cast<float>(n);
        float32x4_t squares = vdupq_n_f32(0.0f);
        for (int64_t i = 0; i < n; i += 4) {
            const float32x4_t difference = vsubq_f32(loadFloats(in + i, n - i), vdupq_n_f32(mean));
            // In a short last vector the zero-filled lanes become -mean after the subtraction; the
            // mask clears them so that they do not inflate the variance.
            const float32x4_t centred
                = vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(difference), laneMask(n - i)));
            squares = vfmaq_f32(squares, centred, centred);
        }
        const float variance = vaddvq_f32(squares) / static_cast<float>(n);
        // The 1e-5 keeps the root above zero for a row of equal values, which then comes out close
        // to the bias.
        const float inverse = 1.0f / std::sqrt(variance + 1e-5f);
        for (int64_t i = 0; i < n; i += 4) {
            const int64_t count = n - i;
            const float32x4_t scaled = vmulq_n_f32(vsubq_f32(loadFloats(in + i, count), vdupq_n_f32(mean)), inverse);
            storeFloats(out + i, count, vfmaq_f32(loadFloats(bias + i, count), scaled, loadFloats(weight + i, count)));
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
    // The second pass overwrites the scores with their exponentials, so the maximum has to be
    // found in a pass of its own first.
    for (int64_t r = 0; r < rows; ++r) {
        float* row = x + r * ld;
        float32x4_t top = vdupq_n_f32(-INFINITY);
        for (int64_t i = 0; i < n; i += 4) {
            const float32x4_t scaled = vmulq_n_f32(loadFloats(row + i, n - i), scale);
            // Lanes past the end keep the old top. Their zero fill would otherwise beat negative
            // scores: for {-5, -3} the maximum would be 0 instead of -3.
            top = vmaxq_f32(top, vbslq_f32(laneMask(n - i), scaled, top));
        }
        const float32x4_t largest = vdupq_n_f32(vmaxvq_f32(top));
        float32x4_t total = vdupq_n_f32(0.0f);
        for (int64_t i = 0; i < n; i += 4) {
            // With the largest value subtracted, exponents are at most 0 and cannot overflow. exp
            // clamps at -87, so a score of -infinity beside finite ones ends tiny, not exactly
            // zero.
            const float32x4_t e = exp(vsubq_f32(vmulq_n_f32(loadFloats(row + i, n - i), scale), largest));
            // A lane past the end holds e^-largest rather than zero, so it is masked out of the
            // total.
            total = vaddq_f32(total, vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(e), laneMask(n - i))));
            storeFloats(row + i, n - i, e);
        }
        const float inverse = 1.0f / vaddvq_f32(total);
        for (int64_t i = 0; i < n; i += 4) {
            storeFloats(row + i, n - i, vmulq_n_f32(loadFloats(row + i, n - i), inverse));
        }
    }
}

void add(int64_t n, const float* x, float* y)
{
    for (int64_t i = 0; i < n; i += 4) {
        storeFloats(y + i, n - i, vaddq_f32(loadFloats(y + i, n - i), loadFloats(x + i, n - i)));
    }
}

void toHalf(int64_t n, const float* x, uint16_t* y)
{
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        vst1_u16(y + i, toHalves(vld1q_f32(x + i)));
    }
    // vst1_u16 writes four halves and would pass the end of y, so the tail is converted in a
    // buffer and only n - i values are copied.
    if (i < n) {
        uint16_t part[4];
        vst1_u16(part, toHalves(loadFloats(x + i, n - i)));
        std::memcpy(y + i, part, static_cast<std::size_t>(n - i) * sizeof(uint16_t));
    }
}

} // namespace voxlet::engine::kernels::neon

namespace voxlet::engine::kernels {

// Entries are matched to KernelSet by position, so their order matters. packRowMajor and
// productPacked belong together, since the product relies on the packer's panel layout.
const KernelSet neonKernels {"neon",
                             neon::supported,
                             neon::packRowMajor,
                             neon::productPacked,
                             neon::dotProducts,
                             neon::storeKeyTiles,
                             neon::attentionScores,
                             neon::weightedSum,
                             neon::layerNorm,
                             neon::gelu,
                             neon::softmax,
                             neon::add,
                             neon::toHalf};

} // namespace voxlet::engine::kernels
