// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/tensor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::engine {

// Single-threaded numeric kernels; the forward pass splits work across threads around them.
// Each instruction set has its own implementation (AVX-512, AVX2 with FMA and F16C, SSE4.2 on
// x86-64; NEON on aarch64; a portable one), all with the same results up to rounding. The best set the processor runs
// is used, or the set named by the environment variable VOXLET_KERNELS when the processor runs that one.
namespace kernels {

// The right-hand side of a product, k × n: element (p, j) is at data[p·ld + j], or at
// data[j·ld + p] when transposed (stored n × k, as decoder-step weights and attention keys are).
struct Operand
{
    DType type = DType::f32;
    const void* data = nullptr;
    int64_t ld = 0;
    bool transposed = false;
};

// Where a product goes: c = a·b + bias, or c += a·b + bias when accumulate (a residual add);
// then GELU when gelu.
struct Destination
{
    float* c = nullptr;
    int64_t ldc = 0;
    const float* bias = nullptr;
    bool accumulate = false;
    bool gelu = false;
};

// Products over many rows (the encoder's) read b converted to f32 and laid out in panels of
// packWidth columns, each k rows deep, so that register tiles of 8 rows × packWidth read it
// contiguously. It is packed once per product and shared by every worker.
inline constexpr int64_t packWidth = 32;

// Floats of a packed k × n matrix.
int64_t packedSize(int64_t k, int64_t n);

// Packs b (k × n). Columns from a multiple of packWidth pack on their own: packing columns
// [j, j + w) of b into packed + j·k is the same as packing all of it.
void pack(int64_t k, int64_t n, const Operand& b, float* packed);

// c (m × n) = a (m × k, row stride lda) · b (k × n), packed by pack().
void productPacked(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* packed,
                   const Destination& out);

// The most rows of a that dotProducts takes.
inline constexpr int64_t maxDotRows = 4;

// Decoder steps: the product with m ≤ maxDotRows rows of a and b transposed (n × k), read once,
// row after row, as one stream: the step is bound by memory bandwidth.
void dotProducts(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b,
                 const Destination& out);

// Cached attention keys and values of one head, half precision. Keys are stored in tiles of
// keyTile positions, each d × keyTile (dimension outermost), so that one query's scores are
// plain vector products over contiguous memory; values are stored position after position.
inline constexpr int64_t keyTile = 16;

// Halves of a key cache for n positions of dimension d (whole tiles).
int64_t keyCacheSize(int64_t n, int64_t d);

// Writes the keys of positions first … first + n − 1 (rows of d values, row stride ld) into
// their tiles.
void storeKeys(int64_t n, int64_t d, const float* x, int64_t ld, int64_t first, uint16_t* keys);

// scores[i] = q · key i, for i < n rounded up to whole tiles (scores must have room for them;
// the values past n are meaningless).
void attentionScores(int64_t n, int64_t d, const float* q, const uint16_t* keys, float* scores);

// out[c] = Σ_i weights[i] · values[i][c] over n positions of dimension d.
void weightedSum(int64_t n, int64_t d, const float* weights, const uint16_t* values, float* out);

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

// The kernel set in use: "avx512", "avx2", "sse42", "neon" or "portable".
const char* kernelSetName();

// The sets this processor runs, best first.
std::vector<std::string> runnableKernelSets();

// Uses the named set from now on, for every thread (tests and benchmarks compare sets this way);
// an empty name goes back to the set chosen at start. False, changing nothing, when this
// processor cannot run the named set.
bool useKernelSet(std::string_view name);

} // namespace kernels
} // namespace voxlet::engine
