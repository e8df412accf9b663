// SPDX-License-Identifier: GPL-3.0-or-later
#include "sampling.h"

#include "error.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace voxlet::engine {

namespace {

// The topK largest finite logits, largest first; the lower id first among equals.
std::vector<TokenId> topCandidates(std::span<const float> logits, int topK)
{
    std::vector<TokenId> best;
    // One slot more than topK, because a candidate is inserted before the smallest one is dropped.
    best.reserve(static_cast<std::size_t>(topK) + 1);
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float logit = logits[i];
        if (!std::isfinite(logit))
            continue;
        // best.back() is the smallest logit kept. An equal one is turned away too, which leaves
        // the place to the lower id.
        if (best.size() == static_cast<std::size_t>(topK) && logit <= logits[static_cast<std::size_t>(best.back())])
            continue;
        // Finds the place after all equal values in the descending list. With topK 2 and logits 1,
        // 3, 3, 2 the list goes {0}, {1, 0}, {1, 2}, and the last logit is skipped.
        auto at = std::upper_bound(best.begin(), best.end(), logit,
                                   [&](float value, TokenId t) { return value > logits[static_cast<std::size_t>(t)]; });
        best.insert(at, static_cast<TokenId>(i));
        if (best.size() > static_cast<std::size_t>(topK))
            best.pop_back();
    }
    return best;
}

} // namespace

// Subtracting the largest logit first keeps each exponent at or below 0, so exp cannot overflow:
// two logits of 1000 give 1000 + ln 2, about 1000.69.
double logSumExp(std::span<const float> logits)
{
    float largest = -std::numeric_limits<float>::infinity();
    for (const float logit : logits) {
        if (std::isfinite(logit))
            largest = std::max(largest, logit);
    }
    // With no finite logit the sum is empty, and its logarithm is −∞.
    if (!std::isfinite(largest))
        return -std::numeric_limits<double>::infinity();
    double sum = 0;
    for (const float logit : logits) {
        if (std::isfinite(logit))
            sum += std::exp(static_cast<double>(logit) - largest);
    }
    return largest + std::log(sum);
}

// topK is raised to at least 1, since topCandidates would read the back of an empty list at 0.
TokenSampler::TokenSampler(uint64_t seed, int topK)
    : m_generator(seed)
    , m_topK(std::max(1, topK))
{
}

// A temperature of 0 or less takes the likeliest token and leaves the generator untouched, so only
// real draws advance the random sequence.
SampledToken TokenSampler::sample(std::span<const float> logits, double temperature)
{
    TokenId token = 0;
    if (temperature > 0) {
        token = drawFromTopK(logits, temperature);
    } else {
        const auto best = topCandidates(logits, 1);
        if (best.empty())
            throw Error(ErrorKind::invalidArgument, "every token was ruled out");
        token = best.front();
    }
    // The log-probability uses the unscaled logits over the whole vocabulary, not the top K at
    // this temperature, so values from different temperatures can be compared.
    return {token, logits[static_cast<std::size_t>(token)] - logSumExp(logits)};
}

TokenId TokenSampler::drawFromTopK(std::span<const float> logits, double temperature)
{
    const std::vector<TokenId> candidates = topCandidates(logits, m_topK);
    if (candidates.empty())
        throw Error(ErrorKind::invalidArgument, "every token was ruled out");
    const double largest = logits[static_cast<std::size_t>(candidates.front())];
    std::vector<double> weights;
    double total = 0;
    for (const TokenId t : candidates) {
        // Relative to the largest logit, so the first weight is 1 and a small temperature cannot
        // overflow. Logits 2 and 1 at temperature 0.5 give weights 1 and 0.135, so the second is
        // drawn about 12% of the time.
        weights.push_back(std::exp((logits[static_cast<std::size_t>(t)] - largest) / temperature));
        total += weights.back();
    }
    // 53 random bits to a double in [0, 1): the same on every standard library, unlike
    // std::uniform_real_distribution.
    const double u = static_cast<double>(m_generator() >> 11) * 0x1.0p-53 * total;
    double reached = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        reached += weights[i];
        if (u < reached)
            return candidates[i];
    }
    return candidates.back();
}

} // namespace voxlet::engine
