// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/special_tokens.h"

#include <cstdint>
#include <random>
#include <span>

namespace voxlet::engine {

struct SampledToken
{
    TokenId token = 0;
    double logProb = 0; // under the untempered distribution of the logits it was chosen from
};

// Chooses the next token: the most likely one at temperature 0, otherwise one of the topK most
// likely, drawn with probabilities softmax(logit / temperature) from a seeded generator, so that
// the same seed repeats the same choices on every machine.
class TokenSampler
{
public:
    TokenSampler(uint64_t seed, int topK);

    // Logits of −∞ are never chosen; at least one must be finite.
    SampledToken sample(std::span<const float> logits, double temperature);

private:
    TokenId drawFromTopK(std::span<const float> logits, double temperature);

    std::mt19937_64 m_generator;
    int m_topK;
};

// The largest finite logit; −∞ when there is none.
float largestFinite(std::span<const float> logits);

// log Σ exp(logits), over the finite ones.
double logSumExp(std::span<const float> logits);

} // namespace voxlet::engine
