// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/forward/kernel_set.h"

// The functions of the NEON kernel set (neonKernels), for aarch64: Advanced SIMD and its
// half-precision conversions are part of every aarch64 processor.
namespace voxlet::engine::kernels::neon {

bool supported();
void packRowMajor(int64_t k, int64_t n, const Operand& b, float* packed);
void productPacked(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* packed,
                   const Destination& out);
void dotProducts(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b,
                 const Destination& out);
void storeKeyTiles(int64_t tiles, int64_t d, const float* x, int64_t ld, uint16_t* keys);
void attentionScores(int64_t n, int64_t d, const float* q, const uint16_t* keys, float* scores);
void weightedSum(int64_t n, int64_t d, const float* weights, const uint16_t* values, float* out);
void layerNorm(int64_t rows, int64_t n, const float* x, int64_t ldx, const float* weight, const float* bias, float* y,
               int64_t ldy);
void gelu(int64_t n, float* x);
void softmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale);
void add(int64_t n, const float* x, float* y);
void toHalf(int64_t n, const float* x, uint16_t* y);

} // namespace voxlet::engine::kernels::neon
