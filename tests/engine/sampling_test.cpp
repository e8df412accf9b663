// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/search/sampling.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>

namespace voxlet::engine {
namespace {

// Checks the token sampler and the two helpers on logits, logSumExp and largestFinite, against
// values worked out independently with the standard library. Greedy picks, tempered draws and
// seeded repeats go through TokenSampler::sample, whose random state lives in the sampler, so each
// test builds its own. A ruled-out token is a logit of minus infinity, which gives it probability
// zero.
constexpr float ruledOut = -std::numeric_limits<float>::infinity();

TEST(SamplingTest, GreedyTakesTheLikeliestWithItsLogProbability)
{
    TokenSampler sampler(7, 5);
    const std::vector<float> logits {1.0f, 3.0f, ruledOut, 3.0f, 2.0f};
    const SampledToken picked = sampler.sample(logits, 0.0);
    EXPECT_EQ(picked.token, 1); // the first of two equals
    // The log-probability is over the logits as given: e + 2e³ + e² is about 50.28, its logarithm
    // 3.918, so the pick scores about -0.918.
    const double expected = 3.0 - std::log(std::exp(1.0) + 2 * std::exp(3.0) + std::exp(2.0));
    EXPECT_NEAR(picked.logProb, expected, 1e-6);
}

// Draws many times from six candidates at temperature 2: only the five likeliest come up, each
// about as often as softmax(logit / 2) over those five says.
TEST(SamplingTest, TopKDrawsFollowTheTemperedProbabilitiesOfTheFiveLikeliest)
{
    const std::vector<float> logits {ruledOut, 0.0f, 2.0f, 1.0f, 4.0f, -1.0f, 3.0f, ruledOut};
    const double temperature = 2.0;
    TokenSampler sampler(42, 5);
    std::map<TokenId, int> counts;
    constexpr int draws = 40000;
    for (int i = 0; i < draws; ++i)
        ++counts[sampler.sample(logits, temperature).token];

    // These checks use count(), which doesn't insert; the loop below reads with [], which would
    // add a zero entry for a token never drawn.
    EXPECT_EQ(counts.count(5), 0u) << "the sixth likeliest was drawn";
    EXPECT_EQ(counts.count(0) + counts.count(7), 0u) << "a ruled-out token was drawn";
    double total = 0;
    for (const TokenId t : {1, 2, 3, 4, 6})
        total += std::exp(logits[static_cast<std::size_t>(t)] / temperature);
    for (const TokenId t : {1, 2, 3, 4, 6}) {
        const double expected = std::exp(logits[static_cast<std::size_t>(t)] / temperature) / total;
        // Token 4 weighs e² = 7.39 of a total of 17.24, so about 0.429. Over 40000 draws the
        // standard deviation is about 0.0025, which makes 0.01 four of them.
        EXPECT_NEAR(counts[t] / double(draws), expected, 0.01) << "token " << t;
    }
}

TEST(SamplingTest, TheSameSeedRepeatsTheDrawsAndAnotherDoesNot)
{
    const std::vector<float> flat(10, 0.0f);
    const auto draws = [&](uint64_t seed) {
        // A new sampler for each call, so equal seeds start from the same state.
        TokenSampler sampler(seed, 5);
        std::vector<TokenId> tokens;
        for (int i = 0; i < 50; ++i)
            tokens.push_back(sampler.sample(flat, 1.0).token);
        return tokens;
    };
    EXPECT_EQ(draws(3), draws(3));
    EXPECT_NE(draws(3), draws(4));
}

// logSumExp runs over the whole vocabulary at every step with its own exponential: it must
// agree with the library's over the whole range of logits, ruled-out and broken ones aside.
TEST(SamplingTest, LogSumExpAgreesWithTheLibrarysExponential)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-120.0f, 40.0f);
    // All four sizes are odd, so code that takes several logits at a time is left with a
    // remainder.
    for (const std::size_t size : {1u, 15u, 17u, 51865u}) {
        std::vector<float> logits(size);
        for (float& logit : logits)
            logit = uniform(random);
        if (size > 20) {
            logits[3] = ruledOut;
            logits[4] = std::numeric_limits<float>::quiet_NaN();
            logits[5] = std::numeric_limits<float>::infinity();
        }
        double largest = -1e300;
        for (const float logit : logits)
            largest = std::isfinite(logit) ? std::max(largest, static_cast<double>(logit)) : largest;
        // Taking the largest logit out first makes the biggest term exactly 1, so the sum can't
        // overflow or reach zero; adding it back after the logarithm restores the value.
        double sum = 0;
        for (const float logit : logits)
            sum += std::isfinite(logit) ? std::exp(logit - largest) : 0.0;
        EXPECT_NEAR(logSumExp(logits), largest + std::log(sum), 1e-5) << size << " logits";
        EXPECT_EQ(largestFinite(logits), static_cast<float>(largest));
    }
    EXPECT_EQ(logSumExp(std::vector<float>(40, ruledOut)), -std::numeric_limits<double>::infinity());
}

TEST(SamplingTest, FewerCandidatesThanKAndNoneAtAll)
{
    TokenSampler sampler(1, 5);
    const std::vector<float> one {ruledOut, 0.5f, ruledOut};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(sampler.sample(one, 1.0).token, 1);
    // A single candidate has probability 1 whatever its logit, hence a log-probability of 0.
    EXPECT_NEAR(sampler.sample(one, 1.0).logProb, 0.0, 1e-9);
    EXPECT_THROW(sampler.sample(std::vector<float>(3, ruledOut), 1.0), std::exception);
}

} // namespace
} // namespace voxlet::engine
