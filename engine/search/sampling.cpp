// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/search/sampling.h"

#include "engine/engine_error.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace voxlet::engine {

namespace {

// The topK largest finite logits, largest first; the lower id first among equals.
std::vector<TokenId> topCandidates(std::span<const float> logits, int topK)
{
    std::vector<TokenId> best;
    best.reserve(static_cast<std::size_t>(topK) + 1);
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float logit = logits[i];
        if (!std::isfinite(logit))
            continue;
        if (best.size() == static_cast<std::size_t>(topK) && logit <= logits[static_cast<std::size_t>(best.back())])
            continue;
        auto at = std::upper_bound(best.begin(), best.end(), logit,
                                   [&](float value, TokenId t) { return value > logits[static_cast<std::size_t>(t)]; });
        best.insert(at, static_cast<TokenId>(i));
        if (best.size() > static_cast<std::size_t>(topK))
            best.pop_back();
    }
    return best;
}

// exp(x) for x ≤ 0 to a few parts in 10⁷, in plain arithmetic that the compiler turns into
// vector instructions: 2ⁿ·e^r with n = round(x / ln 2), |r| ≤ ln 2 / 2, e^r by its Taylor
// polynomial. Below −87, above 0 and for NaN it gives 0: the sum leaves out what is not finite.
inline float expOfNonPositive(float x)
{
    constexpr float log2e = 1.44269504f;
    constexpr float ln2High = 0.693359375f; // ln 2 in two parts, so that x − n·ln 2 stays exact
    constexpr float ln2Low = -2.12194440e-4f;
    const bool inRange = x > -87.0f && x <= 0.0f;
    const float clamped = inRange ? x : 0.0f;
    // Rounds to the nearest integer by adding and removing 1.5·2²³ (no floor: without SSE4.1 that
    // is a call per value).
    constexpr float roundingShift = 12582912.0f;
    const float n = (clamped * log2e + roundingShift) - roundingShift;
    const float r = (clamped - n * ln2High) - n * ln2Low;
    const float p
        = 1.0f + r * (1.0f + r * (0.5f + r * (1.0f / 6 + r * (1.0f / 24 + r * (1.0f / 120 + r * (1.0f / 720))))));
    const auto scale = std::bit_cast<float>((static_cast<int32_t>(n) + 127) << 23);
    return inRange ? p * scale : 0.0f;
}

// Σ exp(logit − largest) over logits ≤ largest, in independent lanes so that the loop vectorises.
double sumOfExp(std::span<const float> logits, float largest)
{
    constexpr std::size_t lanes = 16;
    float partial[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= logits.size(); i += lanes) {
        for (std::size_t j = 0; j < lanes; ++j)
            partial[j] += expOfNonPositive(logits[i + j] - largest);
    }
    double sum = 0;
    for (; i < logits.size(); ++i)
        sum += expOfNonPositive(logits[i] - largest);
    for (const float p : partial)
        sum += p;
    return sum;
}

} // namespace

// In independent lanes, so that the loop vectorises.
float largestFinite(std::span<const float> logits)
{
    constexpr std::size_t lanes = 16;
    constexpr float lowest = -std::numeric_limits<float>::infinity();
    constexpr float highest = std::numeric_limits<float>::max();
    float partial[lanes];
    std::fill(partial, partial + lanes, lowest);
    std::size_t i = 0;
    for (; i + lanes <= logits.size(); i += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            const float logit = logits[i + j];
            // False for NaN and +∞, which are left out.
            partial[j] = logit > partial[j] && logit <= highest ? logit : partial[j];
        }
    }
    float largest = lowest;
    for (; i < logits.size(); ++i)
        largest = logits[i] > largest && logits[i] <= highest ? logits[i] : largest;
    for (const float p : partial)
        largest = std::max(largest, p);
    return largest;
}

double logSumExp(std::span<const float> logits)
{
    const float largest = largestFinite(logits);
    if (!std::isfinite(largest))
        return -std::numeric_limits<double>::infinity();
    return largest + std::log(sumOfExp(logits, largest));
}

TokenSampler::TokenSampler(uint64_t seed, int topK)
    : m_generator(seed)
    , m_topK(std::max(1, topK))
{
}

SampledToken TokenSampler::sample(std::span<const float> logits, double temperature)
{
    TokenId token = 0;
    if (temperature > 0) {
        token = drawFromTopK(logits, temperature);
    } else {
        const float largest = largestFinite(logits);
        if (!std::isfinite(largest))
            throw Error(ErrorKind::invalidArgument, "every token was ruled out");
        token = static_cast<TokenId>(std::find(logits.begin(), logits.end(), largest) - logits.begin());
    }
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
