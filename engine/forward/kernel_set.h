// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/forward/kernels.h"

namespace voxlet::engine::kernels {

// One instruction set's kernels behind the dispatch in kernels.cpp. Each member does what the
// function of the same name in kernels.h does, except that packRowMajor takes b untransposed
// only and storeKeyTiles writes whole tiles from a tile boundary.
struct KernelSet
{
    const char* name;
    bool (*supported)();
    void (*packRowMajor)(int64_t k, int64_t n, const Operand& b, float* packed);
    void (*productPacked)(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* packed,
                          const Destination& out);
    void (*dotProducts)(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b,
                        const Destination& out);
    void (*storeKeyTiles)(int64_t tiles, int64_t d, const float* x, int64_t ld, uint16_t* keys);
    void (*attentionScores)(int64_t n, int64_t d, const float* q, const uint16_t* keys, float* scores);
    void (*weightedSum)(int64_t n, int64_t d, const float* weights, const uint16_t* values, float* out);
    void (*layerNorm)(int64_t rows, int64_t n, const float* x, int64_t ldx, const float* weight, const float* bias,
                      float* y, int64_t ldy);
    void (*gelu)(int64_t n, float* x);
    void (*softmax)(int64_t rows, int64_t n, float* x, int64_t ld, float scale);
    void (*add)(int64_t n, const float* x, float* y);
    void (*toHalf)(int64_t n, const float* x, uint16_t* y);
};

// Packs b (k × n), transposed or not, element by element: for b transposed (attention keys) in
// every set.
void portablePack(int64_t k, int64_t n, const Operand& b, float* packed);

// Where element c of the key at `position` lives in a key cache of dimension d.
inline int64_t keyIndex(int64_t d, int64_t position, int64_t c)
{
    return position / keyTile * d * keyTile + c * keyTile + position % keyTile;
}

// Defined each in its own files, built for its instruction set.
extern const KernelSet portableKernels;
#if defined(__x86_64__)
extern const KernelSet sse42Kernels;
extern const KernelSet avx2Kernels;
extern const KernelSet avx512Kernels;
#elif defined(__aarch64__)
extern const KernelSet neonKernels;
#endif

} // namespace voxlet::engine::kernels
