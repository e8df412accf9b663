// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/buffer.h"
#include "engine/half.h"
#include "engine/kernels.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace voxlet::engine {
namespace {

struct ProductCase
{
    const char* name;
    int64_t m, n, k;
    DType type;
    bool transposedB; // b given as n × k (the dot-product form)
};

class Product : public ::testing::TestWithParam<ProductCase>
{
};

// Against a double-precision sum: sizes cross every blocking edge (register tiles, depth and
// row blocks) and the vector tails; leading dimensions are wider than the data.
TEST_P(Product, MatchesAPlainSum)
{
    const auto [name, m, n, k, type, transposedB] = GetParam();
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    const int64_t lda = k + 3;
    const int64_t ldc = n + 5;
    const int64_t ldb = (transposedB ? k : n) + 7;
    const int64_t bRows = transposedB ? n : k;
    std::vector<float> a(static_cast<std::size_t>(m * lda)), bias(static_cast<std::size_t>(n));
    std::vector<float> b(static_cast<std::size_t>(bRows * ldb));
    std::vector<uint16_t> bHalf(b.size());
    for (float& v : a) {
        v = normal(random);
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
        bHalf[i] = floatToHalf(normal(random));
        b[i] = halfToFloat(bHalf[i]);
    }
    for (float& v : bias) {
        v = normal(random);
    }
    std::vector<float> c(static_cast<std::size_t>(m * ldc), -99.0f);
    const void* bData = type == DType::f16 ? static_cast<const void*>(bHalf.data()) : b.data();
    if (transposedB) {
        kernels::productNT(m, n, k, a.data(), lda, type, bData, ldb, bias.data(), c.data(), ldc);
    } else {
        kernels::productNN(m, n, k, a.data(), lda, type, bData, ldb, bias.data(), c.data(), ldc);
    }

    const auto at = [](int64_t row, int64_t col, int64_t ld) { return static_cast<std::size_t>(row * ld + col); };
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            double sum = bias[static_cast<std::size_t>(j)];
            for (int64_t p = 0; p < k; ++p) {
                sum += static_cast<double>(a[at(i, p, lda)]) * b[transposedB ? at(j, p, ldb) : at(p, j, ldb)];
            }
            ASSERT_NEAR(c[at(i, j, ldc)], sum, 4e-4 * std::sqrt(static_cast<double>(k))) << "at " << i << ", " << j;
        }
        EXPECT_EQ(c[at(i, n, ldc)], -99.0f) << "wrote past the row";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Product,
                         ::testing::Values(ProductCase {"vectorTimesMatrix", 1, 37, 19, DType::f16, false},
                                           ProductCase {"fewRowsLongDepth", 3, 70, 300, DType::f32, false},
                                           ProductCase {"fourRows", 4, 129, 16, DType::f16, false},
                                           ProductCase {"oneTile", 8, 32, 128, DType::f32, false},
                                           ProductCase {"ragged", 13, 45, 131, DType::f16, false},
                                           ProductCase {"allBlocksHalf", 300, 70, 530, DType::f16, false},
                                           ProductCase {"allBlocksSingle", 263, 33, 260, DType::f32, false},
                                           ProductCase {"dotsHalf", 1, 45, 70, DType::f16, true},
                                           ProductCase {"dotsSingleManyRows", 6, 9, 17, DType::f32, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Activation, GeluAndSoftmaxMatchTheirDefinitions)
{
    std::vector<float> x;
    for (float v = -9.0f; v <= 9.0f; v += 0.37f) {
        x.push_back(v);
    }
    std::vector<float> g = x;
    kernels::gelu(static_cast<int64_t>(g.size()), g.data());
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(g[i], 0.5 * x[i] * (1.0 + std::erf(x[i] / std::sqrt(2.0))), 2e-6 * (1 + std::abs(x[i])));
    }

    std::vector<float> s = x;
    kernels::softmax(1, static_cast<int64_t>(s.size()), s.data(), static_cast<int64_t>(s.size()), 0.5f);
    double total = 0;
    for (float v : x) {
        total += std::exp(0.5 * v);
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(s[i], std::exp(0.5 * x[i]) / total, 1e-6);
    }
}

TEST(Half, ConvertsExactlyAndRoundsToNearestEven)
{
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const float f = halfToFloat(static_cast<uint16_t>(h));
        if (!std::isnan(f)) {
            ASSERT_EQ(floatToHalf(f), h) << std::hex << h;
        }
    }
    EXPECT_EQ(floatToHalf(1.0f + 0x1p-11f), 0x3C00); // a tie rounds to even (down)
    EXPECT_EQ(floatToHalf(1.0f + 3 * 0x1p-11f), 0x3C02); // a tie rounds to even (up)
    EXPECT_EQ(floatToHalf(70000.0f), 0x7C00); // overflow is infinity
    EXPECT_EQ(floatToHalf(0x1p-25f + 0x1p-30f), 0x0001); // just above half the smallest subnormal
}

} // namespace
} // namespace voxlet::engine
