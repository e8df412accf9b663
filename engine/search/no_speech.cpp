// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/search/no_speech.h"

#include "engine/search/sampling.h"

#include <cmath>

namespace voxlet::engine {

// Computes one token's softmax probability as a difference of logarithms, and calls a window
// silent only when both thresholds are passed.
double noSpeechProbability(std::span<const float> logitsAfterStart, const SpecialTokens& special)
{
    const float logit = logitsAfterStart[static_cast<std::size_t>(special.noSpeech)];
    // logSumExp skips non-finite logits, so such a token has no share in the sum.
    if (!std::isfinite(logit))
        return 0.0;
    return std::exp(static_cast<double>(logit) - logSumExp(logitsAfterStart));
}

bool isSilent(double noSpeechProb, double averageLogProb, const DecodingOptions& options)
{
    return noSpeechProb > options.noSpeechThreshold && averageLogProb < options.logProbThreshold;
}

} // namespace voxlet::engine
