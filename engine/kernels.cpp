// SPDX-License-Identifier: GPL-3.0-or-later
#include "kernels.h"

#include "half.h"
#include "kernels_impl.h"

#include <atomic>
#include <cmath>

namespace voxlet::engine::kernels {

namespace {

// Picks between two sets of numeric kernels: most public functions ask useAvx512() when called and
// run either the vector version or the plain loop kept here, while layerNorm and add have one loop
// for both sets. The choice rests on a processor probe done once and on this process-wide flag,
// which can change between calls. Nothing else is kept from one call to the next.
std::atomic<bool> forcePortable {false};

bool useAvx512()
{
    // The static runs the processor probe once, thread-safely; the flag is read on every call.
    // Relaxed order is enough because the flag publishes no other data.
    static const bool supported = avx512::supported();
    return supported && !forcePortable.load(std::memory_order_relaxed);
}

float elementOf(DType type, const void* row, int64_t i)
{
    if (type == DType::f16) {
        return halfToFloat(static_cast<const uint16_t*>(row)[i]);
    }
    return static_cast<const float*>(row)[i];
}

const std::byte* rowOf(DType type, const void* b, int64_t row, int64_t ld)
{
    return static_cast<const std::byte*>(b) + static_cast<std::size_t>(row * ld) * elementSize(type);
}

void portableProductNN(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, DType bType, const void* b,
                       int64_t ldb, const float* bias, float* c, int64_t ldc)
{
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            // c is overwritten here, with the bias or zero, because the loop below only adds; the
            // old contents of c play no part.
            c[i * ldc + j] = bias ? bias[j] : 0.0f;
        }
        // Taking p before j walks b along its rows in memory order, instead of striding down a
        // column of b for each output.
        for (int64_t p = 0; p < k; ++p) {
            const float x = a[i * lda + p];
            const std::byte* row = rowOf(bType, b, p, ldb);
            for (int64_t j = 0; j < n; ++j) {
                c[i * ldc + j] += x * elementOf(bType, row, j);
            }
        }
    }
}

void portableProductNT(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, DType bType, const void* b,
                       int64_t ldb, const float* bias, float* c, int64_t ldc)
{
    for (int64_t j = 0; j < n; ++j) {
        const std::byte* row = rowOf(bType, b, j, ldb);
        for (int64_t i = 0; i < m; ++i) {
            float sum = 0.0f;
            for (int64_t p = 0; p < k; ++p) {
                sum += a[i * lda + p] * elementOf(bType, row, p);
            }
            c[i * ldc + j] = sum + (bias ? bias[j] : 0.0f);
        }
    }
}

void portableGelu(int64_t n, float* x)
{
    for (int64_t i = 0; i < n; ++i) {
        // x times the normal distribution function, with 0.70710678 as 1/√2: for x = 1, erf gives
        // about 0.6827 and the result is 0.5 · 1 · 1.6827 ≈ 0.841.
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678f));
    }
}

void portableSoftmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale)
{
    for (int64_t r = 0; r < rows; ++r) {
        float* row = x + r * ld;
        // Subtracting the largest scaled value makes the top exponent 0, so exp cannot overflow
        // and sum is at least 1. With scale 1, {1000, 1001} becomes {0.368, 1}, sum 1.368, and
        // ends as {0.269, 0.731}.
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

void productNN(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, DType bType, const void* b, int64_t ldb,
               const float* bias, float* c, int64_t ldc)
{
    if (useAvx512()) {
        avx512::productNN(m, n, k, a, lda, bType, b, ldb, bias, c, ldc);
    } else {
        portableProductNN(m, n, k, a, lda, bType, b, ldb, bias, c, ldc);
    }
}

void productNT(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, DType bType, const void* b, int64_t ldb,
               const float* bias, float* c, int64_t ldc)
{
    if (useAvx512()) {
        avx512::productNT(m, n, k, a, lda, bType, b, ldb, bias, c, ldc);
    } else {
        portableProductNT(m, n, k, a, lda, bType, b, ldb, bias, c, ldc);
    }
}

void layerNorm(int64_t rows, int64_t n, const float* x, int64_t ldx, const float* weight, const float* bias, float* y,
               int64_t ldy)
{
    for (int64_t r = 0; r < rows; ++r) {
        const float* in = x + r * ldx;
        float* out = y + r * ldy;
        // Both statistics are complete before the first write, and after that out[i] needs only
        // in[i], which is what lets y be x.
        float mean = 0.0f;
        for (int64_t i = 0; i < n; ++i) {
            mean += in[i];
        }
        mean /= static_cast<float>(n);
        float variance = 0.0f;
        for (int64_t i = 0; i < n; ++i) {
            variance += (in[i] - mean) * (in[i] - mean);
        }
        // The variance divides by n, not n − 1. The 1e-5 keeps a constant row finite: its
        // differences are 0 and the output is just the bias.
        const float inverse = 1.0f / std::sqrt(variance / static_cast<float>(n) + 1e-5f);
        for (int64_t i = 0; i < n; ++i) {
            out[i] = (in[i] - mean) * inverse * weight[i] + bias[i];
        }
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
    // A call already past its check finishes with the set it chose.
    forcePortable.store(portable);
}

} // namespace voxlet::engine::kernels
