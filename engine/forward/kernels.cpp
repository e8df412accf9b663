// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/forward/kernels.h"

#include "engine/forward/kernels_impl.h"
#include "engine/model/half.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace voxlet::engine::kernels {

namespace {

std::atomic<bool> forcePortable {false};

bool useAvx512()
{
    static const bool supported = avx512::supported();
    return supported && !forcePortable.load(std::memory_order_relaxed);
}

int64_t roundUp(int64_t count, int64_t multiple)
{
    return (count + multiple - 1) / multiple * multiple;
}

float elementOf(DType type, const void* data, int64_t i)
{
    if (type == DType::f16) {
        return halfToFloat(static_cast<const uint16_t*>(data)[i]);
    }
    return static_cast<const float*>(data)[i];
}

float elementOf(const Operand& b, int64_t p, int64_t j)
{
    return elementOf(b.type, b.data, b.transposed ? j * b.ld + p : p * b.ld + j);
}

// Where element (p, j) of a packed k × n matrix lives: panels of packWidth columns, each k rows.
int64_t packedIndex(int64_t k, int64_t p, int64_t j)
{
    return j / packWidth * k * packWidth + p * packWidth + j % packWidth;
}

int64_t keyIndex(int64_t d, int64_t position, int64_t c)
{
    return position / keyTile * d * keyTile + c * keyTile + position % keyTile;
}

float gelu(float x)
{
    return 0.5f * x * (1.0f + std::erf(x * 0.70710678f));
}

void store(const Destination& out, int64_t i, int64_t j, float sum)
{
    float& c = out.c[i * out.ldc + j];
    c = (out.accumulate ? c : 0.0f) + sum + (out.bias ? out.bias[j] : 0.0f);
    c = out.gelu ? gelu(c) : c;
}

void portablePack(int64_t k, int64_t n, const Operand& b, float* packed)
{
    for (int64_t j = 0; j < roundUp(n, packWidth); ++j) {
        for (int64_t p = 0; p < k; ++p) {
            packed[packedIndex(k, p, j)] = j < n ? elementOf(b, p, j) : 0.0f;
        }
    }
}

void portableProductPacked(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* packed,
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

void portableDotProducts(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b,
                         const Destination& out)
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

void portableAttentionScores(int64_t n, int64_t d, const float* q, const uint16_t* keys, float* scores)
{
    for (int64_t i = 0; i < roundUp(n, keyTile); ++i) {
        float sum = 0.0f;
        for (int64_t c = 0; c < d; ++c) {
            sum += q[c] * halfToFloat(keys[keyIndex(d, i, c)]);
        }
        scores[i] = sum;
    }
}

void portableWeightedSum(int64_t n, int64_t d, const float* weights, const uint16_t* values, float* out)
{
    for (int64_t c = 0; c < d; ++c) {
        float sum = 0.0f;
        for (int64_t i = 0; i < n; ++i) {
            sum += weights[i] * halfToFloat(values[i * d + c]);
        }
        out[c] = sum;
    }
}

void portableLayerNorm(int64_t rows, int64_t n, const float* x, int64_t ldx, const float* weight, const float* bias,
                       float* y, int64_t ldy)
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
        const float inverse = 1.0f / std::sqrt(variance / static_cast<float>(n) + 1e-5f);
        for (int64_t i = 0; i < n; ++i) {
            out[i] = (in[i] - mean) * inverse * weight[i] + bias[i];
        }
    }
}

void portableGelu(int64_t n, float* x)
{
    for (int64_t i = 0; i < n; ++i) {
        x[i] = gelu(x[i]);
    }
}

void portableSoftmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale)
{
    for (int64_t r = 0; r < rows; ++r) {
        float* row = x + r * ld;
        float top = -INFINITY;
        for (int64_t i = 0; i < n; ++i) {
            top = std::max(top, row[i] * scale);
        }
        float sum = 0.0f;
        for (int64_t i = 0; i < n; ++i) {
            row[i] = std::exp(row[i] * scale - top);
            sum += row[i];
        }
        for (int64_t i = 0; i < n; ++i) {
            row[i] /= sum;
        }
    }
}

} // namespace

int64_t packedSize(int64_t k, int64_t n)
{
    return k * roundUp(n, packWidth);
}

void pack(int64_t k, int64_t n, const Operand& b, float* packed)
{
    if (useAvx512() && !b.transposed) {
        avx512::packRowMajor(k, n, b, packed);
    } else {
        portablePack(k, n, b, packed);
    }
}

void productPacked(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* packed,
                   const Destination& out)
{
    if (useAvx512()) {
        avx512::productPacked(m, n, k, a, lda, packed, out);
    } else {
        portableProductPacked(m, n, k, a, lda, packed, out);
    }
}

void dotProducts(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b, const Destination& out)
{
    if (useAvx512()) {
        avx512::dotProducts(m, n, k, a, lda, b, out);
    } else {
        portableDotProducts(m, n, k, a, lda, b, out);
    }
}

int64_t keyCacheSize(int64_t n, int64_t d)
{
    return roundUp(n, keyTile) * d;
}

void storeKeys(int64_t n, int64_t d, const float* x, int64_t ld, int64_t first, uint16_t* keys)
{
    int64_t i = 0;
    if (useAvx512() && first % keyTile == 0) {
        const int64_t tiles = n / keyTile;
        avx512::storeKeyTiles(tiles, d, x, ld, keys + keyIndex(d, first, 0));
        i = tiles * keyTile;
    }
    for (; i < n; ++i) {
        for (int64_t c = 0; c < d; ++c) {
            keys[keyIndex(d, first + i, c)] = floatToHalf(x[i * ld + c]);
        }
    }
}

void attentionScores(int64_t n, int64_t d, const float* q, const uint16_t* keys, float* scores)
{
    if (useAvx512()) {
        avx512::attentionScores(n, d, q, keys, scores);
    } else {
        portableAttentionScores(n, d, q, keys, scores);
    }
}

void weightedSum(int64_t n, int64_t d, const float* weights, const uint16_t* values, float* out)
{
    if (useAvx512()) {
        avx512::weightedSum(n, d, weights, values, out);
    } else {
        portableWeightedSum(n, d, weights, values, out);
    }
}

void layerNorm(int64_t rows, int64_t n, const float* x, int64_t ldx, const float* weight, const float* bias, float* y,
               int64_t ldy)
{
    if (useAvx512()) {
        avx512::layerNorm(rows, n, x, ldx, weight, bias, y, ldy);
    } else {
        portableLayerNorm(rows, n, x, ldx, weight, bias, y, ldy);
    }
}

void gelu(int64_t n, float* x)
{
    if (useAvx512()) {
        avx512::gelu(n, x);
    } else {
        portableGelu(n, x);
    }
}

void softmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale)
{
    if (useAvx512()) {
        avx512::softmax(rows, n, x, ld, scale);
    } else {
        portableSoftmax(rows, n, x, ld, scale);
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
    if (useAvx512()) {
        avx512::toHalf(n, x, y);
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        y[i] = floatToHalf(x[i]);
    }
}

const char* kernelSetName()
{
    return useAvx512() ? "avx512" : "portable";
}

void usePortableKernels(bool portable)
{
    forcePortable.store(portable);
}

} // namespace voxlet::engine::kernels
