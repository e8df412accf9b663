// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model.h"
#include "run_state.h"

namespace voxlet::engine {

// y (m × out) = x (m × in) · weightᵀ + bias, split across the run's workers: by rows of x when
// there are many, by outputs when there are few (a decoder step) or the matrix is stored
// outputs-outermost (made for decoder steps).
void linear(RunState& run, const float* x, int64_t m, const Linear& layer, float* y);

// The same with an explicit matrix, for the convolutions' unfolded input.
void linear(RunState& run, const float* x, int64_t m, const Matrix& weight, const float* bias, float* y);

// y = LayerNorm(x) over rows of n values.
void layerNorm(RunState& run, const float* x, int64_t rows, int64_t n, const LayerNorm& norm, float* y);

// GELU over n values in place, split across workers.
void gelu(RunState& run, float* x, int64_t n);

// x += y over n values.
void addInPlace(RunState& run, float* x, const float* y, int64_t n);

// out (cols × rows) = in (rows × cols)ᵀ, with row strides ldIn and ldOut.
void transpose(const float* in, int64_t rows, int64_t cols, int64_t ldIn, float* out, int64_t ldOut);

} // namespace voxlet::engine
