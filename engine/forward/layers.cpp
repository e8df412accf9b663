// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/forward/layers.h"

#include <algorithm>
#include <cstddef>

namespace voxlet::engine {

namespace {

// Whole register tiles of rows per chunk; enough of them that a chunk's share of reading the
// packed weights from the shared cache is small.
constexpr int64_t rowGrain = 32;
constexpr int64_t outputGrain = 64; // outputs per chunk in a decoder step
// Values per chunk in addInPlace; one addition per value is so little work that only large chunks
// repay handing them out.
constexpr int64_t elementGrain = 4096;

kernels::Operand columnsFrom(const kernels::Operand& b, int64_t j)
{
    // In a transposed operand column j is a stored row, so the start moves by j · ld elements;
    // otherwise it moves by j. With ld = 512 and j = 64 that is 32768 or 64 elements. The stride
    // stays the same, and nothing is copied.
    const int64_t offset = b.transposed ? j * b.ld : j;
    const auto* data = static_cast<const std::byte*>(b.data) + static_cast<std::size_t>(offset) * elementSize(b.type);
    return {b.type, data, b.ld, b.transposed};
}

kernels::Destination columnsFrom(const kernels::Destination& out, int64_t j)
{
    // Each output column has its own bias, so the bias pointer moves along with c.
    return {out.c + j, out.ldc, out.bias ? out.bias + j : nullptr, out.accumulate, out.gelu};
}

kernels::Destination rowsFrom(const kernels::Destination& out, int64_t i)
{
    // Every row adds the same bias vector, so here only c moves.
    return {out.c + i * out.ldc, out.ldc, out.bias, out.accumulate, out.gelu};
}

} // namespace

kernels::Operand operandOf(const Matrix& weight)
{
    // The result is a view into the weight's memory, which must outlive it. The stride is the
    // length of a stored row: outputs when each row belongs to one input, otherwise inputs.
    if (weight.inputsOutermost) {
        return {weight.type, weight.data, weight.outputs, false};
    }
    return {weight.type, weight.data, weight.inputs, true};
}

void pack(RunState& run, int64_t k, int64_t n, const kernels::Operand& b, float* packed)
{
    run.pool().parallelFor(n, kernels::packWidth, [&](int64_t begin, int64_t end, int) {
        // Panels lie k · packWidth floats apart, so begin must be a multiple of packWidth for a
        // chunk to land where productPacked looks for it. With k = 100, the panel of column 32
        // starts at float 3200.
        kernels::pack(k, end - begin, columnsFrom(b, begin), packed + begin * k);
    });
}

void productPacked(RunState& run, const float* x, int64_t m, int64_t n, int64_t k, const float* packed,
                   const kernels::Destination& out)
{
    run.pool().parallelFor(m, rowGrain, [&](int64_t begin, int64_t end, int) {
        kernels::productPacked(end - begin, n, k, x + begin * k, k, packed, rowsFrom(out, begin));
    });
}

void product(RunState& run, const float* x, int64_t m, int64_t n, int64_t k, const kernels::Operand& b,
             const kernels::Destination& out)
{
    // Both conditions must hold: even a single row takes the packing path when b is not
    // transposed.
    if (m <= kernels::maxDotRows && b.transposed) {
        run.pool().parallelFor(n, outputGrain, [&](int64_t begin, int64_t end, int) {
            kernels::dotProducts(m, end - begin, k, x, k, columnsFrom(b, begin), columnsFrom(out, begin));
        });
        return;
    }
    auto& buffers = run.encoderBuffers();
    // packedSize(k, 1) is the size of one panel, and the buffer must hold at least that. With room
    // for 5 panels of 32 columns, n = 200 is done as 160 and then 40. The minimum of 1 keeps width
    // above zero, without which the loop would not advance.
    const int64_t panels = std::max<int64_t>(1, buffers.packedCapacity / kernels::packedSize(k, 1));
    const int64_t width = std::min(n, panels * kernels::packWidth);
    for (int64_t j = 0; j < n; j += width) {
        const int64_t columns = std::min(width, n - j);
        pack(run, k, columns, columnsFrom(b, j), buffers.packed);
        // Each pass overwrites the packed weights of the one before, so its product must finish
        // first. Every output column belongs to just one pass, so bias, accumulation and GELU are
        // applied once.
        productPacked(run, x, m, columns, k, buffers.packed, columnsFrom(out, j));
    }
}

void linear(RunState& run, const float* x, int64_t m, const Linear& layer, float* y, bool accumulate)
{
    const Matrix& w = layer.weight;
    product(run, x, m, w.outputs, w.inputs, operandOf(w), {y, w.outputs, layer.bias, accumulate});
}

void linear(RunState& run, const float* x, int64_t m, const Matrix& weight, const float* bias, float* y)
{
    linear(run, x, m, Linear {weight, bias}, y);
}

void layerNorm(RunState& run, const float* x, int64_t rows, int64_t n, const LayerNorm& norm, float* y)
{
    run.pool().parallelFor(rows, rowGrain, [&](int64_t begin, int64_t end, int) {
        kernels::layerNorm(end - begin, n, x + begin * n, n, norm.weight, norm.bias, y + begin * n, n);
    });
}

void addInPlace(RunState& run, float* x, const float* y, int64_t n)
{
    // kernels::add changes its last argument, hence y is passed before x.
    run.pool().parallelFor(n, elementGrain,
                           [&](int64_t begin, int64_t end, int) { kernels::add(end - begin, y + begin, x + begin); });
}

} // namespace voxlet::engine
