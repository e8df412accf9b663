// SPDX-License-Identifier: GPL-3.0-or-later
// The one dispatch: every kernel call goes to the set chosen here.
#include "engine/forward/kernels.h"

#include "engine/forward/kernel_set.h"
#include "engine/model/half.h"

#include <array>
#include <atomic>
#include <cstdlib>

namespace voxlet::engine::kernels {

namespace {

// Best first.
#if defined(__x86_64__)
const std::array<const KernelSet*, 4> allSets {&avx512Kernels, &avx2Kernels, &sse42Kernels, &portableKernels};
#elif defined(__aarch64__)
const std::array<const KernelSet*, 2> allSets {&neonKernels, &portableKernels};
#else
const std::array<const KernelSet*, 1> allSets {&portableKernels};
#endif

// An unknown name and a known set this processor can't run give the same null, so callers handle
// both in one test.
const KernelSet* runnableSet(std::string_view name)
{
    for (const KernelSet* set : allSets) {
        if (set->name == name && set->supported()) {
            return set;
        }
    }
    return nullptr;
}

// The best set this processor runs, or the one VOXLET_KERNELS names if it runs that.
const KernelSet* initialSet()
{
    const char* wanted = std::getenv("VOXLET_KERNELS");
    // With the variable unset, or naming a set that can't run here, set is null and the search
    // below decides.
    if (const KernelSet* set = wanted ? runnableSet(wanted) : nullptr) {
        return set;
    }
    for (const KernelSet* set : allSets) {
        if (set->supported()) {
            return set;
        }
    }
    // Returned without asking supported(), so the result is never null and active() can
    // dereference it unchecked.
    return &portableKernels;
}

// The static is built on the first kernel call. C++ lets one thread run initialSet() while any
// others wait for it, so no explicit start-up call is needed.
std::atomic<const KernelSet*>& current()
{
    static std::atomic<const KernelSet*> set {initialSet()};
    return set;
}

const KernelSet& active()
{
    // Relaxed order is enough because only the pointer changes; the sets it points to are
    // constant.
    return *current().load(std::memory_order_relaxed);
}

int64_t roundUp(int64_t count, int64_t multiple)
{
    // For counts of zero or more: with multiple 32, 33 gives 64 / 32 · 32 = 64, 32 stays 32 and 0
    // stays 0.
    return (count + multiple - 1) / multiple * multiple;
}

} // namespace

int64_t packedSize(int64_t k, int64_t n)
{
    // The last panel takes its full width even when partly filled: n = 80 needs room for 96
    // columns of k floats.
    return k * roundUp(n, packWidth);
}

void pack(int64_t k, int64_t n, const Operand& b, float* packed)
{
    if (b.transposed) {
        portablePack(k, n, b, packed);
    } else {
        active().packRowMajor(k, n, b, packed);
    }
}

void productPacked(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* packed,
                   const Destination& out)
{
    active().productPacked(m, n, k, a, lda, packed, out);
}

void dotProducts(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const Operand& b, const Destination& out)
{
    active().dotProducts(m, n, k, a, lda, b, out);
}

int64_t keyCacheSize(int64_t n, int64_t d)
{
    return roundUp(n, keyTile) * d;
}

void storeKeys(int64_t n, int64_t d, const float* x, int64_t ld, int64_t first, uint16_t* keys)
{
    int64_t i = 0;
    // From a tile boundary, whole tiles go to the fast kernel and the loop below writes the rest:
    // n = 1500 gives 93 tiles, then 12 single positions. From any other start, i stays 0 and the
    // loop writes everything, however large n is.
    if (first % keyTile == 0) {
        const int64_t tiles = n / keyTile;
        active().storeKeyTiles(tiles, d, x, ld, keys + keyIndex(d, first, 0));
        i = tiles * keyTile;
    }
    for (; i < n; ++i) {
        for (int64_t c = 0; c < d; ++c) {
            // With d = 64, component 3 of position 18 lands at 1 · 64 · 16 + 3 · 16 + 2 = 1074;
            // the same component of position 19 is right beside it.
            keys[keyIndex(d, first + i, c)] = floatToHalf(x[i * ld + c]);
        }
    }
}

void attentionScores(int64_t n, int64_t d, const float* q, const uint16_t* keys, float* scores)
{
    active().attentionScores(n, d, q, keys, scores);
}

void weightedSum(int64_t n, int64_t d, const float* weights, const uint16_t* values, float* out)
{
    active().weightedSum(n, d, weights, values, out);
}

void layerNorm(int64_t rows, int64_t n, const float* x, int64_t ldx, const float* weight, const float* bias, float* y,
               int64_t ldy)
{
    active().layerNorm(rows, n, x, ldx, weight, bias, y, ldy);
}

void gelu(int64_t n, float* x)
{
    active().gelu(n, x);
}

void softmax(int64_t rows, int64_t n, float* x, int64_t ld, float scale)
{
    active().softmax(rows, n, x, ld, scale);
}

void add(int64_t n, const float* x, float* y)
{
    active().add(n, x, y);
}

void toHalf(int64_t n, const float* x, uint16_t* y)
{
    active().toHalf(n, x, y);
}

const char* kernelSetName()
{
    return active().name;
}

std::vector<std::string> runnableKernelSets()
{
    std::vector<std::string> names;
    for (const KernelSet* set : allSets) {
        if (set->supported()) {
            names.emplace_back(set->name);
        }
    }
    return names;
}

bool useKernelSet(std::string_view name)
{
    // The empty name reads VOXLET_KERNELS again and always yields a set, so only a non-empty name
    // can return false.
    const KernelSet* set = name.empty() ? initialSet() : runnableSet(name);
    if (set) {
        current().store(set);
    }
    return set != nullptr;
}

} // namespace voxlet::engine::kernels
