// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kernels.h"

// The AVX-512 kernel set behind the dispatch in kernels.cpp.
namespace voxlet::engine::kernels::avx512 {

// Declares matrix products over raw float buffers with explicit strides and a typed b, plus GELU,
// softmax and a conversion to 16-bit values. The functions take bare pointers and counts, so the
// caller answers for buffer sizes.
bool supported();
void productNN(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, DType bType, const void* b, int64_t ldb,
               const float* bias, float* c, int64_t ldc);
void productNT(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, DType bType, const void* b, int64_t ldb,
               const float* bias, float* c, int64_t ldc);
void gelu(int64_t n, float* x);
void softmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale);
void toHalf(int64_t n, const float* x, uint16_t* y);

} // namespace voxlet::engine::kernels::avx512
