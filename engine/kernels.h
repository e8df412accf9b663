// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tensor.h"

#include <cstdint>

namespace voxlet::engine {

// Single-threaded numeric kernels; the forward pass splits work across threads around them.
// There is an AVX-512 set and a portable set with the same results up to rounding; the AVX-512
// one is used when the processor has it.
namespace kernels {

// c[i][j] = sum_p a[i][p] · b[p][j] (+ bias[j]) for i < m, j < n: a is m × k f32 with row stride
// lda; b is k × n (f32 or f16) with row stride ldb, as the engine stores weights (inputs
// outermost); c has row stride ldc.
void productNN(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, DType bType, const void* b, int64_t ldb,
               const float* bias, float* c, int64_t ldc);

// The same with b given as n × k (row stride ldb): each row of b is dotted with each row of a,
// as a decoder step does with its weights and cached keys. Made for small m.
void productNT(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, DType bType, const void* b, int64_t ldb,
               const float* bias, float* c, int64_t ldc);

// Over rows of n values: (x − mean) / sqrt(var + 1e-5) · weight + bias. y may be x.
void layerNorm(int64_t rows, int64_t n, const float* x, int64_t ldx, const float* weight, const float* bias, float* y,
               int64_t ldy);

// GELU with the error function, in place.
void gelu(int64_t n, float* x);

// Softmax of each row in place: rows × n values with row stride ld, after scaling by scale.
void softmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale);

// y[i] += x[i].
void add(int64_t n, const float* x, float* y);

// Half-precision copies (round to nearest even), for the key/value caches.
void toHalf(int64_t n, const float* x, uint16_t* y);

// The processor's kernel set in use: "avx512" or "portable".
const char* kernelSetName();

// Forces the portable kernels (for comparing the two sets in tests).
void usePortableKernels(bool portable);

} // namespace kernels
} // namespace voxlet::engine
