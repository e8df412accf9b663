// SPDX-License-Identifier: GPL-3.0-or-later
// voxlet-gemm-bench: the encoder's matrix products on the engine's kernels and on OpenBLAS
// (f32 weights, as OpenBLAS needs them), at 1 and 2 threads. Prints GFLOP/s per shape.
#include "engine/forward/kernels.h"
#include "engine/forward/thread_pool.h"
#include "engine/model/half.h"

#include <algorithm>
#include <cblas.h>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using namespace voxlet::engine;
using Clock = std::chrono::steady_clock;

namespace {

// One product: an m × k input times k × n weights gives an m × n result.
struct Shape
{
    const char* what;
    int m, n, k;
};

// Base-sized encoder: 1500 frames, state 512.
constexpr Shape shapes[] = {{"attention projection", 1500, 512, 512},
                            {"mlp up", 1500, 2048, 512},
                            {"mlp down", 1500, 512, 2048},
                            {"conv2 (unfolded)", 1500, 512, 1536}};

// Runs f once untimed to warm caches and pages, then returns the shortest of five timed runs,
// since interruptions can only lengthen a run.
template <typename F> double bestSeconds(F&& f)
{
    f();
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main()
{
    // The fixed seed gives the same matrices on each run.
    std::mt19937 random(1);
    std::normal_distribution<float> normal;
    std::printf("| shape | m × n × k | threads | engine (f16 weights) GFLOP/s | OpenBLAS (f32) GFLOP/s |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Shape& s : shapes) {
        std::vector<float> a(static_cast<std::size_t>(s.m) * s.k), b(static_cast<std::size_t>(s.n) * s.k);
        std::vector<float> c(static_cast<std::size_t>(s.m) * s.n);
        std::vector<uint16_t> bHalf(b.size());
        for (float& v : a) {
            v = normal(random);
        }
        for (std::size_t i = 0; i < b.size(); ++i) {
            // Rounding to f16 first and widening back gives both sides the same weight values, so
            // only the storage type differs.
            bHalf[i] = floatToHalf(normal(random));
            b[i] = halfToFloat(bHalf[i]);
        }
        // One multiply and one add per inner step. Starting from 2.0 keeps the product in double:
        // "mlp up" gives 3,145,728,000, too much for an int. At 0.05 s that would print as 62.9
        // GFLOP/s.
        const double flop = 2.0 * s.m * s.n * s.k;
        for (int threads : {1, 2}) {
            // Weights as the engine stores them: inputs × outputs.
            ThreadPool pool(threads);
            std::vector<float> packed(static_cast<std::size_t>(kernels::packedSize(s.k, s.n)));
            // Packing is timed together with the product, because cblas_sgemm also has to arrange
            // its f32 weights within the timed call.
            const double own = bestSeconds([&] {
                // Splits the weights by output column. Columns from begin on land at begin * k, so
                // the ranges write separate parts of the buffer: with k = 512, column 64 starts at
                // 32768.
                pool.parallelFor(s.n, kernels::packWidth, [&](int64_t begin, int64_t end, int) {
                    kernels::pack(s.k, end - begin, {DType::f16, bHalf.data() + begin, s.n},
                                  packed.data() + begin * s.k);
                });
                // Must follow the packing, as each range of rows reads the whole packed matrix.
                // Ranges write separate rows of c.
                pool.parallelFor(s.m, 32, [&](int64_t begin, int64_t end, int) {
                    kernels::productPacked(end - begin, s.n, s.k, a.data() + begin * s.k, s.k, packed.data(),
                                           {c.data() + begin * s.n, s.n});
                });
            });
            // OpenBLAS keeps its thread count globally, so it is set again for each table row.
            openblas_set_num_threads(threads);
            const double blas = bestSeconds([&] {
                // With beta 0 the old contents of c are ignored, so the result left by the
                // engine's run does not matter.
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(),
                            s.n, 0.0f, c.data(), s.n);
            });
            std::printf("| %s | %d × %d × %d | %d | %.1f | %.1f |\n", s.what, s.m, s.n, s.k, threads, flop / own / 1e9,
                        flop / blas / 1e9);
        }
    }
    return 0;
}
