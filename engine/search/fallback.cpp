// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/search/fallback.h"

#include "engine/search/no_speech.h"

#include <algorithm>

namespace voxlet::engine {

// Decodes a window again at rising temperatures until an attempt is acceptable or the retries run
// out. Silence is tested first, so a silent window is kept despite its low log-probability. The
// attempts share one sampler, whose random sequence therefore carries on from one to the next.
bool needsFallback(const DecodedWindow& attempt, const DecodingOptions& options)
{
    if (isSilent(attempt.noSpeechProb, attempt.averageLogProb, options))
        return false;
    return attempt.compressionRatio > options.compressionRatioThreshold
        || attempt.averageLogProb < options.logProbThreshold || attempt.lowFirstToken;
}

DecodedWindow decodeWithFallback(WindowDecoder& decoder, std::optional<TokenId> language, TokenSampler& sampler,
                                 const DecodingOptions& options)
{
    // A negative count means a single attempt. The default options allow six, at 0.0, 0.2 and so
    // on up to 1.0.
    const int increments = std::max(0, options.temperatureFallbackCount);
    for (int i = 0;; ++i) {
        const double temperature = options.temperature + i * options.temperatureIncrementOnFallback;
        const bool lastChance = i == increments;
        DecodedWindow attempt = decoder.decode(language, temperature, sampler, !lastChance);
        if (lastChance || !needsFallback(attempt, options))
            return attempt;
    }
}

} // namespace voxlet::engine
