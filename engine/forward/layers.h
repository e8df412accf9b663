// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/forward/kernels.h"
#include "engine/forward/run_state.h"
#include "engine/model/model.h"

namespace voxlet::engine {

// A weight matrix as the right-hand side of y = x · W (k inputs × n outputs).
kernels::Operand operandOf(const Matrix& weight);

// y (m × n) = x (m × k) · b + bias (or y += … when out.accumulate), split across the run's
// workers: for a decoder step (few rows, b transposed) by outputs, each worker streaming its
// rows of b once; otherwise b is packed once (as many columns at a time as the run's packed
// buffer holds) and the rows of x are split.
void product(RunState& run, const float* x, int64_t m, int64_t n, int64_t k, const kernels::Operand& b,
             const kernels::Destination& out);

// Packs b (k × n) into packed, split across workers.
void pack(RunState& run, int64_t k, int64_t n, const kernels::Operand& b, float* packed);

// y = x · b with b packed, split across workers by rows of x.
void productPacked(RunState& run, const float* x, int64_t m, int64_t n, int64_t k, const float* packed,
                   const kernels::Destination& out);

// y (m × out) = x (m × in) · weightᵀ + bias; y += … when accumulate (a residual connection).
void linear(RunState& run, const float* x, int64_t m, const Linear& layer, float* y, bool accumulate = false);

// The same with an explicit matrix, for the convolutions' unfolded input.
void linear(RunState& run, const float* x, int64_t m, const Matrix& weight, const float* bias, float* y);

// y = LayerNorm(x) over rows of n values.
void layerNorm(RunState& run, const float* x, int64_t rows, int64_t n, const LayerNorm& norm, float* y);

// x += y over n values.
void addInPlace(RunState& run, float* x, const float* y, int64_t n);

} // namespace voxlet::engine
