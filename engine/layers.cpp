// SPDX-License-Identifier: GPL-3.0-or-later
#include "layers.h"

#include "kernels.h"

namespace voxlet::engine {

namespace {

// Spreads the float kernels over the run's worker pool: a function cuts its range into slices,
// offsets the pointers, and one kernel call per slice fills its own part of the output, so workers
// never write the same element. The matrix form of linear decides whether rows or outputs are
// sliced; transpose runs on the calling thread alone.
constexpr int64_t rowGrain = 8; // whole register tiles of rows per worker
constexpr int64_t outputGrain = 64; // outputs per worker slice in a decoder step
constexpr int64_t elementGrain = 4096;

} // namespace

void linear(RunState& run, const float* x, int64_t m, const Matrix& weight, const float* bias, float* y)
{
    const int64_t in = weight.inputs;
    const int64_t out = weight.outputs;
    const std::size_t element = elementSize(weight.type);
    // Here the weights of one output lie together, so a slice starts begin * in elements into the
    // data: output 64 of an f16 matrix with 1280 inputs is at byte 64 * 1280 * 2 = 163840.
    if (!weight.inputsOutermost) {
        run.pool().parallelFor(out, outputGrain, [&](int64_t begin, int64_t end, int) {
            const auto* rows
                = static_cast<const std::byte*>(weight.data) + static_cast<std::size_t>(begin * in) * element;
            kernels::productNT(m, end - begin, in, x, in, weight.type, rows, in, bias ? bias + begin : nullptr,
                               y + begin, out);
        });
        return;
    }
    // Slicing by rows needs at least two grains per worker, which is 128 rows for 8 workers. A
    // single row could not be split that way, so short inputs go on to the split by outputs.
    if (m >= 2 * rowGrain * run.pool().size()) {
        run.pool().parallelFor(m, rowGrain, [&](int64_t begin, int64_t end, int) {
            kernels::productNN(end - begin, out, in, x + begin * in, in, weight.type, weight.data, out, bias,
                               y + begin * out, out);
        });
        return;
    }
    run.pool().parallelFor(out, outputGrain, [&](int64_t begin, int64_t end, int) {
        // Outputs are the inner dimension in this layout, so a slice starts only begin elements
        // in, while the stride stays at the full out to step over the other slices' columns.
        const auto* columns = static_cast<const std::byte*>(weight.data) + static_cast<std::size_t>(begin) * element;
        kernels::productNN(m, end - begin, in, x, in, weight.type, columns, out, bias ? bias + begin : nullptr,
                           y + begin, out);
    });
}

void linear(RunState& run, const float* x, int64_t m, const Linear& layer, float* y)
{
    linear(run, x, m, layer.weight, layer.bias, y);
}

void layerNorm(RunState& run, const float* x, int64_t rows, int64_t n, const LayerNorm& norm, float* y)
{
    run.pool().parallelFor(rows, 1, [&](int64_t begin, int64_t end, int) {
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

void transpose(const float* in, int64_t rows, int64_t cols, int64_t ldIn, float* out, int64_t ldOut)
{
    constexpr int64_t block = 32;
    for (int64_t r0 = 0; r0 < rows; r0 += block) {
        for (int64_t c0 = 0; c0 < cols; c0 += block) {
            for (int64_t r = r0; r < std::min(rows, r0 + block); ++r) {
                for (int64_t c = c0; c < std::min(cols, c0 + block); ++c) {
                    out[c * ldOut + r] = in[r * ldIn + c];
                }
            }
        }
    }
}

} // namespace voxlet::engine
