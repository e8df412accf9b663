// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "kernels.h"

// The two kernel sets behind the dispatch in kernels.cpp. Blocking sizes are shared so that
// one scratch allocation serves either set.
namespace voxlet::engine::kernels {

inline constexpr int64_t blockRows = 8; // rows of a, per register tile
inline constexpr int64_t blockCols = 32; // rows of b, per register tile (two 16-float vectors)
inline constexpr int64_t blockDepth = 128; // k per packed panel: a b panel stays in L1
inline constexpr int64_t blockRowsL2 = 240; // rows of a per packed block (L2)
inline constexpr int64_t blockColsL3 = 512; // rows of b per packed block

namespace avx512 {
bool supported();
void productNT(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, DType bType, const void* b, int64_t ldb,
               const float* bias, float* c, int64_t ldc, GemmScratch& scratch);
void gelu(int64_t n, float* x);
void softmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale);
void toHalf(int64_t n, const float* x, uint16_t* y);
} // namespace avx512

} // namespace voxlet::engine::kernels
