// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/special_tokens.h"
#include "engine/model/vocabulary.h"
#include "engine/search/decoding_options.h"

#include <optional>
#include <span>

namespace voxlet::engine {

// The rules for the next token of a window, applied by setting the logits of what may not come
// next to −∞. `sampled` holds what the window sampled so far, after its start sequence.
//
// With timestamps, they keep timestamp tokens paired and in order, as Whisper's decoding does:
// the first token is a timestamp; a timestamp that closes a segment is followed by the one that
// opens the next, or by end-of-text; two timestamps in a row are followed by text or
// end-of-text; timestamps never decrease, and a segment's closing timestamp lies after its
// opening one; none lies past the end of the window; and when the timestamps together are
// likelier than any single other token, the next token is a timestamp. Without timestamps,
// none is ever sampled.
class LogitFilters
{
public:
    LogitFilters(const Vocabulary& vocabulary, int32_t windowPositions, const DecodingOptions& options);

    void apply(std::span<float> logits, std::span<const TokenId> sampled) const;

private:
    void applyTimestampRules(std::span<float> logits, std::span<const TokenId> sampled) const;

    SpecialTokens m_special;
    int32_t m_windowPositions;
    bool m_timestamps;
    bool m_suppressBlank;
    std::optional<TokenId> m_blank;
    std::vector<TokenId> m_suppressed;
};

} // namespace voxlet::engine
