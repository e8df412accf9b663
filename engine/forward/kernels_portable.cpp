// SPDX-License-Identifier: GPL-3.0-or-later
// The reference kernels: plain loops in the order of the definitions, for processors without a
// set of their own and as the measure the other sets are tested against.
#include "engine/forward/kernel_set.h"
#include "engine/model/half.h"

#include <algorithm>
#include <cmath>

namespace voxlet::engine::kernels {

namespace portable {
namespace {

// Computes the kernels one element at a time with scalar loops and lists them in the
// portableKernels table. Both products finish their sums through store, which applies
// accumulation, bias and GELU in one place. portablePack writes and productPacked reads the layout
// given by packedIndex, and the key functions share keyIndex in the same way, so writer and reader
// change together. Nothing is kept between calls.
float elementOf(DType type, const void* data, int64_t i)
{
    if (type == DType::f16) {
        return halfToFloat(static_cast<const uint16_t*>(data)[i]);
    }
    return static_cast<const float*>(data)[i];
}

float elementOf(const Operand& b, int64_t p, int64_t j)
{
    // With ld = 8, element (2, 3) is at 3 · 8 + 2 = 26 when b is transposed and at 2 · 8 + 3 = 19
    // otherwise.
    return elementOf(b.type, b.data, b.transposed ? j * b.ld + p : p * b.ld + j);
}

// Where element (p, j) of a packed k × n matrix lives: panels of packWidth columns, each k rows.
int64_t packedIndex(int64_t k, int64_t p, int64_t j)
{
    // With packWidth = 32 and k = 10, element (3, 37) lies in the second panel, at 320 + 3 · 32 +
    // 5 = 421.
    return j / packWidth * k * packWidth + p * packWidth + j % packWidth;
}

float gelu(float x)
{
    // The factor inside erf is 1/√2. For x = 1 this gives 0.5 · (1 + 0.6827), about 0.841.
    return 0.5f * x * (1.0f + std::erf(x * 0.70710678f));
}

void store(const Destination& out, int64_t i, int64_t j, float sum)
{
    float& c = out.c[i * out.ldc + j];
    // The old value is read only when accumulating, so otherwise the output may start
    // uninitialised. GELU comes last, on the whole total; if a product is built up over several
    // calls, only the final one may ask for it.
    c = (out.accumulate ? c : 0.0f) + sum + (out.bias ? out.bias[j] : 0.0f);
    c = out.gelu ? gelu(c) : c;
}

void productPacked(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* packed,
                   const Destination& out)
{
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (int64_t p = 0; p < k; ++p) {
                sum += a[i * lda + p] * packed[packedIndex(k, p, j)];
            }
            store(out, i, j, sum);
        }
    }
}

// Follows b.transposed and takes any m, unlike the NEON version. With k = 0 the sum is zero and
// store still writes the bias.
void dotProducts(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b, const Destination& out)
{
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < m; ++i) {
            float sum = 0.0f;
            for (int64_t p = 0; p < k; ++p) {
                sum += a[i * lda + p] * elementOf(b, p, j);
            }
            store(out, i, j, sum);
        }
    }
}

void storeKeyTiles(int64_t tiles, int64_t d, const float* x, int64_t ld, uint16_t* keys)
{
    // Whole tiles are filled, so x must hold tiles · keyTile rows.
    for (int64_t i = 0; i < tiles * keyTile; ++i) {
        for (int64_t c = 0; c < d; ++c) {
            keys[keyIndex(d, i, c)] = floatToHalf(x[i * ld + c]);
        }
    }
}

void attentionScores(int64_t n, int64_t d, const float* q, const uint16_t* keys, float* scores)
{
    // Rounded up to whole tiles, as in the NEON version, so scores needs room for that many values
    // and not just n.
    const int64_t positions = (n + keyTile - 1) / keyTile * keyTile;
    for (int64_t i = 0; i < positions; ++i) {
        float sum = 0.0f;
        for (int64_t c = 0; c < d; ++c) {
            sum += q[c] * halfToFloat(keys[keyIndex(d, i, c)]);
        }
        scores[i] = sum;
    }
}

void weightedSum(int64_t n, int64_t d, const float* weights, const uint16_t* values, float* out)
{
    for (int64_t c = 0; c < d; ++c) {
        float sum = 0.0f;
        for (int64_t i = 0; i < n; ++i) {
            sum += weights[i] * halfToFloat(values[i * d + c]);
        }
        out[c] = sum;
    }
}

void layerNorm(int64_t rows, int64_t n, const float* x, int64_t ldx, const float* weight, const float* bias, float* y,
               int64_t ldy)
{
    for (int64_t r = 0; r < rows; ++r) {
        const float* in = x + r * ldx;
        float* out = y + r * ldy;
        float mean = 0.0f;
        for (int64_t i = 0; i < n; ++i) {
            mean += in[i];
        }
        mean /= static_cast<float>(n);
        float variance = 0.0f;
        for (int64_t i = 0; i < n; ++i) {
            variance += (in[i] - mean) * (in[i] - mean);
        }
        // The variance divides by n, not n - 1. The 1e-5 under the root prevents a division by
        // zero when all values are equal.
        const float inverse = 1.0f / std::sqrt(variance / static_cast<float>(n) + 1e-5f);
        for (int64_t i = 0; i < n; ++i) {
            out[i] = (in[i] - mean) * inverse * weight[i] + bias[i];
        }
    }
}

void geluInPlace(int64_t n, float* x)
{
    for (int64_t i = 0; i < n; ++i) {
        x[i] = gelu(x[i]);
    }
}

void softmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale)
{
    for (int64_t r = 0; r < rows; ++r) {
        float* row = x + r * ld;
        float top = -INFINITY;
        for (int64_t i = 0; i < n; ++i) {
            top = std::max(top, row[i] * scale);
        }
        float sum = 0.0f;
        for (int64_t i = 0; i < n; ++i) {
            // Subtracting top makes the largest exponential 1, so large scores cannot overflow. A
            // score of -infinity beside finite ones gets a weight of exactly 0 here, where the
            // clamp in the NEON exp leaves a tiny one.
            row[i] = std::exp(row[i] * scale - top);
            sum += row[i];
        }
        for (int64_t i = 0; i < n; ++i) {
            row[i] /= sum;
        }
    }
}

void add(int64_t n, const float* x, float* y)
{
    for (int64_t i = 0; i < n; ++i) {
        y[i] += x[i];
    }
}

void toHalf(int64_t n, const float* x, uint16_t* y)
{
    for (int64_t i = 0; i < n; ++i) {
        y[i] = floatToHalf(x[i]);
    }
}

bool supported()
{
    return true;
}

} // namespace
} // namespace portable

void portablePack(int64_t k, int64_t n, const Operand& b, float* packed)
{
    using portable::elementOf, portable::packedIndex;
    // Columns from n to the end of the last panel are filled with zeros, because a vector product
    // may load a panel's full width. With n = 40 and packWidth = 32 that makes 64 columns, so
    // packed needs k · 64 floats.
    const int64_t columns = (n + packWidth - 1) / packWidth * packWidth;
    for (int64_t j = 0; j < columns; ++j) {
        for (int64_t p = 0; p < k; ++p) {
            packed[packedIndex(k, p, j)] = j < n ? elementOf(b, p, j) : 0.0f;
        }
    }
}

// Matched to KernelSet by position. The GELU entry is geluInPlace, since gelu here takes a single
// value.
const KernelSet portableKernels {"portable",
                                 portable::supported,
                                 portablePack,
                                 portable::productPacked,
                                 portable::dotProducts,
                                 portable::storeKeyTiles,
                                 portable::attentionScores,
                                 portable::weightedSum,
                                 portable::layerNorm,
                                 portable::geluInPlace,
                                 portable::softmax,
                                 portable::add,
                                 portable::toHalf};

} // namespace voxlet::engine::kernels
