// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/forward/buffer.h"
#include "engine/forward/kernels.h"
#include "engine/model/half.h"
#include "tests/support/engine/engine_fixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

namespace voxlet::engine {
namespace {

// Checks the numeric kernels against plain loops in double precision, once for each kernel set
// that the processor can run. Inputs come from generators with fixed seeds, so a failure repeats.
// Products, attention and the elementwise functions each follow one pattern: select the set, fill
// the inputs, run the kernel, then compare each result within a tolerance. Outputs carry sentinel
// values behind the data to reveal writes past the end. The final test covers the conversion
// between float and half precision, on which the other tests build their inputs.
std::vector<float> normalValues(std::size_t count, std::mt19937& random)
{
    std::normal_distribution<float> normal;
    std::vector<float> values(count);
    for (float& v : values) {
        v = normal(random);
    }
    return values;
}

// Values exactly representable in half precision, as halves and as floats.
struct HalfValues
{
    std::vector<uint16_t> halves;
    std::vector<float> floats;
};

// Each value is rounded to half and read back, so both vectors hold the same numbers. A kernel
// given either type can then be held to one expected sum, with no allowance for the rounding of
// its input.
HalfValues halfValues(std::size_t count, std::mt19937& random)
{
    HalfValues v {std::vector<uint16_t>(count), normalValues(count, random)};
    for (std::size_t i = 0; i < count; ++i) {
        v.halves[i] = floatToHalf(v.floats[i]);
        v.floats[i] = halfToFloat(v.halves[i]);
    }
    return v;
}

// The two product routines differ in how they take b: one needs it packed beforehand, the other
// reads it as it lies in memory.
enum class Path
{
    packed, // kernels::pack and productPacked: the encoder's products
    dots, // kernels::dotProducts: decoder steps, b streamed row by row
};

// What happens to each sum as it is written. The bias is added in all three.
enum class Epilogue
{
    store, // c = a·b + bias
    accumulate, // c += a·b + bias
    gelu, // c = GELU(a·b + bias)
};

struct ProductCase
{
    const char* name;
    Path path;
    // a is m × k, b is k × n unless transposed, and the result is m × n.
    int64_t m, n, k;
    DType type;
    bool transposedB; // b given as n × k
    Epilogue epilogue;
};

// Every case runs with each kernel set this processor runs.
template <typename Case> using PerKernelSet = ::testing::TestWithParam<std::tuple<Case, std::string>>;

// The kernel set is part of the name because each shape runs once per set, and test names within a
// suite must differ.
template <typename Params> std::string caseAndSet(const ::testing::TestParamInfo<Params>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

using Product = PerKernelSet<ProductCase>;

// Packs b in two pieces, its first panel apart from the rest, as workers do.
std::vector<float> packed(int64_t k, int64_t n, const kernels::Operand& b)
{
    std::vector<float> out(static_cast<std::size_t>(kernels::packedSize(k, n)));
    // With fewer columns than one panel, this first piece takes them all and the second call packs
    // zero columns.
    const int64_t first = std::min(n, kernels::packWidth);
    kernels::pack(k, first, b, out.data());
    // Skipping columns of b means skipping whole rows when it is stored transposed, hence the
    // factor ld; otherwise it is a step along the row.
    const int64_t offset = b.transposed ? first * b.ld : first;
    // The offset counts elements, but the pointer moves in bytes, so it is scaled by the size of
    // the element type: 2 for f16 and 4 for f32.
    const auto* rest = static_cast<const std::byte*>(b.data) + static_cast<std::size_t>(offset) * elementSize(b.type);
    // A packed column takes k floats, so the second piece starts first * k floats into the output.
    // Cutting at a panel boundary is what lets the pieces join as if packed at once.
    kernels::pack(k, n - first, {b.type, rest, b.ld, b.transposed}, out.data() + first * k);
    return out;
}

// Against a double-precision sum: sizes cross every blocking edge (register tiles, packed
// panels, groups of sixteen rows) and the vector tails; leading dimensions are wider than the
// data.
TEST_P(Product, MatchesAPlainSum)
{
    const auto [name, path, m, n, k, type, transposedB, epilogue] = std::get<0>(GetParam());
    // Must stand before any kernel call and live to the end of the test, so that packing and
    // product use the same set.
    const testing::KernelSetScope kernelSet(std::get<1>(GetParam()));
    std::mt19937 random(7);
    // Each matrix gets a different amount of padding, so mixed-up strides show. In the ragged case
    // (n = 45, k = 131) the strides are 134 for a, 50 for c and 52 for b. The padding of a and b
    // holds random values, so reading it would change the sums.
    const int64_t lda = k + 3;
    const int64_t ldc = n + 5;
    const int64_t ldb = (transposedB ? k : n) + 7;
    const auto a = normalValues(static_cast<std::size_t>(m * lda), random);
    const auto bias = normalValues(static_cast<std::size_t>(n), random);
    const auto b = halfValues(static_cast<std::size_t>((transposedB ? n : k) * ldb), random);
    const bool accumulate = epilogue == Epilogue::accumulate;
    const auto before = normalValues(static_cast<std::size_t>(m * ldc), random);
    // When accumulating, c starts from known values that the expected sum includes. Otherwise it
    // starts at -99, so an entry that is never written, or is added to instead of replaced, stands
    // out.
    std::vector<float> c = accumulate ? before : std::vector<float>(before.size(), -99.0f);
    const void* bData = type == DType::f16 ? static_cast<const void*>(b.halves.data()) : b.floats.data();
    const kernels::Operand operand {type, bData, ldb, transposedB};
    const kernels::Destination out {c.data(), ldc, bias.data(), accumulate, epilogue == Epilogue::gelu};
    if (path == Path::dots) {
        kernels::dotProducts(m, n, k, a.data(), lda, operand, out);
    } else {
        kernels::productPacked(m, n, k, a.data(), lda, packed(k, n, operand).data(), out);
    }

    const auto at = [](int64_t row, int64_t col, int64_t ld) { return static_cast<std::size_t>(row * ld + col); };
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            // The same start for all epilogues: the bias belongs to the column, and the old
            // content counts only when accumulating.
            double sum = bias[static_cast<std::size_t>(j)] + (accumulate ? before[at(i, j, ldc)] : 0.0);
            for (int64_t p = 0; p < k; ++p) {
                // b.floats serves for f16 cases too, since it holds exactly what the halves hold.
                sum += static_cast<double>(a[at(i, p, lda)]) * b.floats[transposedB ? at(j, p, ldb) : at(p, j, ldb)];
            }
            // The exact GELU, by the error function. It applies to the finished sum with the bias
            // included, so it has to follow the loop: a sum of 1 becomes about 0.841.
            if (epilogue == Epilogue::gelu) {
                sum = 0.5 * sum * (1.0 + std::erf(sum / std::sqrt(2.0)));
            }
            // Rounding errors of k random terms grow roughly with the square root of k, and so
            // does the bound: 0.0032 for k = 64, 0.0064 for k = 256.
            ASSERT_NEAR(c[at(i, j, ldc)], sum, 4e-4 * std::sqrt(static_cast<double>(k))) << "at " << i << ", " << j;
        }
        // The first padding element of the row must be as it was. It exists because ldc is n + 5.
        EXPECT_EQ(c[at(i, n, ldc)], accumulate ? before[at(i, n, ldc)] : -99.0f) << "wrote past the row";
    }
}

// oneTile has sizes that are multiples of 8, while ragged (13, 45, 131) leaves a remainder in each
// direction. The dot-product cases all give b transposed, as that path reads it row by row.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Product,
    ::testing::Combine(
        ::testing::Values(
            ProductCase {"oneTile", Path::packed, 8, 32, 128, DType::f32, false, Epilogue::store},
            ProductCase {"ragged", Path::packed, 13, 45, 131, DType::f16, false, Epilogue::store},
            ProductCase {"fewRows", Path::packed, 3, 70, 300, DType::f32, false, Epilogue::gelu},
            ProductCase {"manyPanelsHalf", Path::packed, 300, 290, 530, DType::f16, false, Epilogue::accumulate},
            ProductCase {"manyRowsSingle", Path::packed, 263, 33, 260, DType::f32, false, Epilogue::store},
            ProductCase {"transposedKeys", Path::packed, 70, 45, 64, DType::f32, true, Epilogue::store},
            ProductCase {"transposedHalf", Path::packed, 9, 40, 20, DType::f16, true, Epilogue::accumulate},
            ProductCase {"dotsOneRow", Path::dots, 1, 45, 70, DType::f16, true, Epilogue::store},
            ProductCase {"dotsLongRows", Path::dots, 2, 16, 512, DType::f16, true, Epilogue::gelu},
            ProductCase {"dotsFourRows", Path::dots, 4, 37, 200, DType::f32, true, Epilogue::accumulate},
            ProductCase {"dotsThreeRows", Path::dots, 3, 129, 16, DType::f16, true, Epilogue::store}),
        ::testing::ValuesIn(kernels::runnableKernelSets())),
    caseAndSet<Product::ParamType>);

// n is the number of cached positions and d the width of one key or value.
struct AttentionCase
{
    const char* name;
    int64_t n, d;
};

using CachedAttention = PerKernelSet<AttentionCase>;

// Keys go into their tiles the two ways the engine writes them (a window at once, then token
// by token at unaligned positions); scores and the weighted sum match plain sums over the
// half-precision keys and values.
TEST_P(CachedAttention, ScoresAndWeightedSumMatchPlainSums)
{
    const auto [name, n, d] = std::get<0>(GetParam());
    const testing::KernelSetScope kernelSet(std::get<1>(GetParam()));
    std::mt19937 random(3);
    const int64_t ld = d + 5;
    const auto x = halfValues(static_cast<std::size_t>(n * ld), random);
    const auto q = normalValues(static_cast<std::size_t>(d), random);
    const auto values = halfValues(static_cast<std::size_t>(n * d), random);
    std::vector<uint16_t> keys(static_cast<std::size_t>(kernels::keyCacheSize(n, d)));
    // At most 21 positions go in together and the rest follow singly: 16 more for narrowHeads with
    // its 37, and none for onePosition.
    const int64_t firstPart = std::min<int64_t>(n, 21);
    // The keys are handed over as floats and stored as halves. They are exact in half precision
    // already, so storing them loses nothing and the plain sum below can use x.floats.
    kernels::storeKeys(firstPart, d, x.floats.data(), ld, 0, keys.data());
    for (int64_t i = firstPart; i < n; ++i) {
        kernels::storeKeys(1, d, x.floats.data() + i * ld, ld, i, keys.data());
    }

    // Sized by the cache's own measure and not by n, since scores are made in the tile layout of
    // the keys. Only the first n are compared.
    std::vector<float> scores(static_cast<std::size_t>(kernels::keyCacheSize(n, 1)));
    kernels::attentionScores(n, d, q.data(), keys.data(), scores.data());
    const auto weights = normalValues(static_cast<std::size_t>(n), random);
    // One element more than the width, to catch a write past the end.
    std::vector<float> out(static_cast<std::size_t>(d) + 1, -99.0f);
    kernels::weightedSum(n, d, weights.data(), values.halves.data(), out.data());

    for (int64_t i = 0; i < n; ++i) {
        double score = 0;
        for (int64_t c = 0; c < d; ++c) {
            score
                += static_cast<double>(q[static_cast<std::size_t>(c)]) * x.floats[static_cast<std::size_t>(i * ld + c)];
        }
        // The bound grows with the number of terms in the sum, here d: 0.0064 for d = 64. For the
        // weighted sum below the terms are the n positions.
        ASSERT_NEAR(scores[static_cast<std::size_t>(i)], score, 1e-4 * d) << "position " << i;
    }
    for (int64_t c = 0; c < d; ++c) {
        double sum = 0;
        for (int64_t i = 0; i < n; ++i) {
            sum += static_cast<double>(weights[static_cast<std::size_t>(i)])
                * values.floats[static_cast<std::size_t>(i * d + c)];
        }
        ASSERT_NEAR(out[static_cast<std::size_t>(c)], sum, 1e-4 * static_cast<double>(n)) << "dimension " << c;
    }
    EXPECT_EQ(out.back(), -99.0f) << "wrote past the output";
}

INSTANTIATE_TEST_SUITE_P(Shapes, CachedAttention,
                         ::testing::Combine(::testing::Values(AttentionCase {"windowOfBaseHeads", 1500, 64},
                                                              AttentionCase {"narrowHeads", 37, 8},
                                                              AttentionCase {"oddHeads", 50, 20},
                                                              AttentionCase {"onePosition", 1, 16}),
                                            ::testing::ValuesIn(kernels::runnableKernelSets())),
                         caseAndSet<CachedAttention::ParamType>);

class Elementwise : public ::testing::TestWithParam<std::string>
{
};

// Lengths that leave vector tails; the residual add and the half-precision copies as well.
TEST_P(Elementwise, MatchesTheDefinitions)
{
    const testing::KernelSetScope kernelSet(GetParam());
    std::vector<float> x;
    // Gives 49 values, from -9 to about 8.76. That is one more than 48, so vectors of 4, 8 or 16
    // floats leave a single element for the tail code.
    for (float v = -9.0f; v <= 9.0f; v += 0.37f) {
        x.push_back(v);
    }
    std::vector<float> g = x;
    // Works in place, so it gets a copy and x stays available for the expected values.
    kernels::gelu(static_cast<int64_t>(g.size()), g.data());
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(g[i], 0.5 * x[i] * (1.0 + std::erf(x[i] / std::sqrt(2.0))), 2e-6 * (1 + std::abs(x[i])));
    }

    std::vector<float> s = x;
    // One row, scaled by 0.5 before the exponential. The largest exponent is about 4.38, so the
    // plain sum below needs no guard against overflow.
    kernels::softmax(1, static_cast<int64_t>(s.size()), s.data(), static_cast<int64_t>(s.size()), 0.5f);
    double total = 0;
    for (float v : x) {
        total += std::exp(0.5 * v);
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(s[i], std::exp(0.5 * x[i]) / total, 1e-6);
    }

    const auto n = static_cast<int64_t>(x.size());
    std::mt19937 random(5);
    const auto weight = normalValues(x.size(), random);
    const auto bias = normalValues(x.size(), random);
    std::vector<float> normed(x.size() + 1, -99.0f);
    kernels::layerNorm(1, n, x.data(), n, weight.data(), bias.data(), normed.data(), n);
    const double mean = std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(n);
    double variance = 0;
    for (float v : x) {
        // Divides by n, not n - 1, as layer normalization does. The 1e-5 below is added to the
        // variance inside the root, which also keeps a constant row from dividing by zero.
        variance += (v - mean) * (v - mean) / static_cast<double>(n);
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(normed[i], (x[i] - mean) / std::sqrt(variance + 1e-5) * weight[i] + bias[i], 1e-5);
    }
    EXPECT_EQ(normed.back(), -99.0f) << "layerNorm wrote past the row";

    // The add writes into its second operand, so that starts as a copy of weight with a sentinel
    // behind it.
    std::vector<float> sums = weight;
    sums.push_back(-99.0f);
    kernels::add(n, x.data(), sums.data());
    std::vector<uint16_t> halves(x.size() + 1, 0xABCD);
    kernels::toHalf(n, weight.data(), halves.data());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Exact equality is right here: a single float addition has one correctly rounded result,
        // whatever the vector width. The half conversion must likewise agree bit for bit with the
        // scalar function.
        EXPECT_EQ(sums[i], weight[i] + x[i]);
        EXPECT_EQ(halves[i], floatToHalf(weight[i]));
    }
    EXPECT_EQ(sums.back(), -99.0f) << "add wrote past the end";
    EXPECT_EQ(halves.back(), 0xABCD) << "toHalf wrote past the end";
}

INSTANTIATE_TEST_SUITE_P(KernelSets, Elementwise, ::testing::ValuesIn(kernels::runnableKernelSets()),
                         [](const auto& p) { return p.param; });

TEST(Half, ConvertsExactlyAndRoundsToNearestEven)
{
    // Goes through all 65536 bit patterns, signed zeros, subnormals and infinities included. The
    // counter is 32 bits wide because a 16-bit one would wrap to 0 and never reach the end.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const float f = halfToFloat(static_cast<uint16_t>(h));
        // NaNs are left out, as their payload bits need not survive the round trip.
        if (!std::isnan(f)) {
            ASSERT_EQ(floatToHalf(f), h) << std::hex << h;
        }
    }
    // Halves just above 1 are 2^-10 apart, so 1 + 2^-11 lies midway between 0x3C00 and 0x3C01, and
    // 1 + 3 × 2^-11 midway between 0x3C01 and 0x3C02. Both go to the even pattern.
    EXPECT_EQ(floatToHalf(1.0f + 0x1p-11f), 0x3C00); // a tie rounds to even (down)
    EXPECT_EQ(floatToHalf(1.0f + 3 * 0x1p-11f), 0x3C02); // a tie rounds to even (up)
    // The largest finite half is 65504.
    EXPECT_EQ(floatToHalf(70000.0f), 0x7C00); // overflow is infinity
    // The smallest subnormal is 2^-24. Exactly 2^-25 would be a tie and round to the even 0; the
    // added 2^-30 tips it up to 1.
    EXPECT_EQ(floatToHalf(0x1p-25f + 0x1p-30f), 0x0001); // just above half the smallest subnormal
}

} // namespace
} // namespace voxlet::engine
