// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/search/window_progress.h"

#include "engine/search/token_source.h"

#include <algorithm>

namespace voxlet::engine {

namespace {

// Decides from the timestamp tokens how many tokens of a window to keep and how far to move on. It
// looks for the last pair of adjacent timestamps and for a lone timestamp at the end, then turns a
// timestamp's distance from timestampBegin into samples; 50 steps are 16000 samples. The advance
// is capped at contentSamples.
std::size_t timestampSamples(TokenId token, const SpecialTokens& special)
{
    return static_cast<std::size_t>(token - special.timestampBegin) * samplesPerTimestamp;
}

bool endsWithSingleTimestamp(std::span<const TokenId> tokens, const SpecialTokens& special)
{
    const std::size_t n = tokens.size();
    return n >= 2 && !special.isTimestamp(tokens[n - 2]) && special.isTimestamp(tokens[n - 1]);
}

} // namespace

WindowProgress windowProgress(std::span<const TokenId> tokens, const SpecialTokens& special, std::size_t contentSamples,
                              bool audioContinues, std::size_t clipSamples)
{
    const std::size_t n = tokens.size();
    // The last place where two timestamps meet: one segment's end, the next one's start.
    std::size_t lastBoundary = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (special.isTimestamp(tokens[i - 1]) && special.isTimestamp(tokens[i]))
            lastBoundary = i;
    }
    const bool singleTimestampEnding = endsWithSingleTimestamp(tokens, special);
    WindowProgress progress {n, contentSamples};
    if (lastBoundary > 0 && !singleTimestampEnding) {
        progress.keptTokens = lastBoundary;
        progress.advance = std::min(contentSamples, timestampSamples(tokens[lastBoundary - 1], special));
    } else if (singleTimestampEnding && audioContinues && contentSamples > clipSamples) {
        // The later of the two positions wins: with 480000 samples, a clip of 16000 and a closing
        // timestamp at 448000, the next window starts at 464000.
        const std::size_t limit = std::max(contentSamples - clipSamples, timestampSamples(tokens[n - 1], special));
        progress.advance = std::min(contentSamples, limit);
    }
    // A boundary at timestamp zero would otherwise repeat the same window forever.
    if (progress.advance == 0)
        progress.advance = contentSamples;
    return progress;
}

} // namespace voxlet::engine
