// SPDX-License-Identifier: GPL-3.0-or-later
#include "layers.h"

#include <algorithm>
#include <cstddef>

namespace voxlet::engine {

namespace {

// Whole register tiles and whole key tiles of rows per chunk, so a chunk's keys can go
// straight into the cache's tiles.
constexpr int64_t rowGrain = 16;
constexpr int64_t outputGrain = 64; // outputs per chunk in a decoder step
constexpr int64_t elementGrain = 4096;

kernels::Operand columnsFrom(const kernels::Operand& b, int64_t j)
{
    const int64_t offset = b.transposed ? j * b.ld : j;
    const auto* data = static_cast<const std::byte*>(b.data) + static_cast<std::size_t>(offset) * elementSize(b.type);
    return {b.type, data, b.ld, b.transposed};
}

kernels::Destination columnsFrom(const kernels::Destination& out, int64_t j)
{
    return {out.c + j, out.ldc, out.bias ? out.bias + j : nullptr, out.accumulate};
}

kernels::Destination rowsFrom(const kernels::Destination& out, int64_t i)
{
    return {out.c + i * out.ldc, out.ldc, out.bias, out.accumulate};
}

} // namespace

kernels::Operand operandOf(const Matrix& weight)
{
    if (weight.inputsOutermost) {
        return {weight.type, weight.data, weight.outputs, false};
    }
    return {weight.type, weight.data, weight.inputs, true};
}

void product(RunState& run, const float* x, int64_t m, int64_t n, int64_t k, const kernels::Operand& b,
             const kernels::Destination& out)
{
    auto& workers = run.encoderBuffers().workers;
    if (m <= kernels::maxDotRows && b.transposed) {
        run.pool().parallelFor(n, outputGrain, [&](int64_t begin, int64_t end, int) {
            kernels::dotProducts(m, end - begin, k, x, k, columnsFrom(b, begin), columnsFrom(out, begin));
        });
    } else if (m >= 2 * rowGrain * run.pool().size()) {
        run.pool().parallelFor(m, rowGrain, [&](int64_t begin, int64_t end, int worker) {
            kernels::product(end - begin, n, k, x + begin * k, k, b, rowsFrom(out, begin),
                             workers[static_cast<std::size_t>(worker)].product);
        });
    } else {
        run.pool().parallelFor(n, kernels::packWidth, [&](int64_t begin, int64_t end, int worker) {
            kernels::product(m, end - begin, k, x, k, columnsFrom(b, begin), columnsFrom(out, begin),
                             workers[static_cast<std::size_t>(worker)].product);
        });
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

void gelu(RunState& run, float* x, int64_t n)
{
    run.pool().parallelFor(n, elementGrain,
                           [&](int64_t begin, int64_t end, int) { kernels::gelu(end - begin, x + begin); });
}

void addInPlace(RunState& run, float* x, const float* y, int64_t n)
{
    run.pool().parallelFor(n, elementGrain,
                           [&](int64_t begin, int64_t end, int) { kernels::add(end - begin, y + begin, x + begin); });
}

} // namespace voxlet::engine
