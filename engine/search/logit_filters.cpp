// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/search/logit_filters.h"

#include "engine/search/sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voxlet::engine {

namespace {

// Narrows the choice of a window's next token by overwriting logits with −∞. The rules run in a
// fixed order, and none restores what an earlier one removed. The timestamp rules end by comparing
// likelihoods, which has to come last because it must see only the tokens still allowed. The
// filters keep no history of their own: it comes in with each call.
constexpr float masked = -std::numeric_limits<float>::infinity();

// Masks the half-open range from begin to end, cut to the logits present. With 10 logits, 8 to 15
// masks 8 and 9, and 12 to 5 masks nothing.
void mask(std::span<float> logits, TokenId begin, TokenId end)
{
    const auto size = static_cast<TokenId>(logits.size());
    begin = std::clamp(begin, 0, size);
    end = std::clamp(end, begin, size);
    std::fill(logits.begin() + begin, logits.begin() + end, masked);
}

} // namespace

// The cap on windowPositions keeps the highest allowed timestamp within the timestampCount tokens.
LogitFilters::LogitFilters(const Vocabulary& vocabulary, int32_t windowPositions, const DecodingOptions& options)
    : m_special(vocabulary.special())
    , m_windowPositions(std::min(windowPositions, SpecialTokens::timestampCount - 1))
    , m_timestamps(!options.withoutTimestamps)
    , m_suppressBlank(options.suppressBlank)
    , m_blank(vocabulary.find(" "))
    , m_suppressed(options.suppressTokens)
{
}

void LogitFilters::apply(std::span<float> logits, std::span<const TokenId> sampled) const
{
    // A NaN would make every comparison below false and the choice arbitrary.
    for (float& logit : logits) {
        if (std::isnan(logit))
            logit = masked;
    }
    for (const TokenId token : m_suppressed)
        mask(logits, token, token + 1);
    if (m_suppressBlank && sampled.empty()) {
        if (m_blank)
            mask(logits, *m_blank, *m_blank + 1);
        mask(logits, m_special.endOfText, m_special.endOfText + 1);
    }
    if (m_timestamps)
        applyTimestampRules(logits, sampled);
    else
        mask(logits, m_special.timestampBegin, static_cast<TokenId>(logits.size()));
}

void LogitFilters::applyTimestampRules(std::span<float> logits, std::span<const TokenId> sampled) const
{
    const TokenId begin = m_special.timestampBegin;
    const TokenId eot = m_special.endOfText;
    const auto end = static_cast<TokenId>(logits.size());
    mask(logits, m_special.noTimestamps, m_special.noTimestamps + 1);
    // The position m_windowPositions itself stays allowed, as the end of the window.
    mask(logits, begin + m_windowPositions + 1, end);

    const std::size_t n = sampled.size();
    const bool lastWasTimestamp = n >= 1 && m_special.isTimestamp(sampled[n - 1]);
    // A missing token counts as a timestamp, so the single timestamp that opens a window is
    // treated like a pair and must be followed by something else.
    const bool penultimateWasTimestamp = n < 2 || m_special.isTimestamp(sampled[n - 2]);
    const bool closedSegment = lastWasTimestamp && !penultimateWasTimestamp;
    if (lastWasTimestamp && penultimateWasTimestamp) {
        mask(logits, begin, end);
    } else if (closedSegment) {
        // Only the next segment's opening timestamp, or the end.
        mask(logits, 0, eot);
        mask(logits, eot + 1, begin);
    }

    // Searches back over any text in between, so the order holds across a segment. If the last
    // timestamp is begin + 50, a new segment may open at 50 again, but an open one closes at 51 or
    // later.
    const auto last
        = std::find_if(sampled.rbegin(), sampled.rend(), [&](TokenId t) { return m_special.isTimestamp(t); });
    if (last != sampled.rend()) {
        // Never earlier than the last one; a segment's end strictly after its start.
        mask(logits, begin, closedSegment ? *last : *last + 1);
    }
    if (n == 0)
        mask(logits, 0, begin);

    const std::span<const float> timestamps = logits.subspan(static_cast<std::size_t>(begin));
    const std::span<const float> others = logits.first(static_cast<std::size_t>(begin));
    // Neither side needs normalising, since the same constant would be taken from both. Three
    // timestamps at 1.0 sum to about 2.1 and beat a text token at 2.0, though each alone would
    // lose.
    if (logSumExp(timestamps) > static_cast<double>(largestFinite(others)))
        mask(logits, 0, begin);
}

} // namespace voxlet::engine
