// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/search/decoding_options.h"
#include "engine/search/logit_filters.h"
#include "engine/search/sampling.h"
#include "engine/search/token_source.h"

#include <optional>
#include <string>
#include <vector>

namespace voxlet::engine {

// One attempt at the current window.
struct DecodedWindow
{
    std::vector<TokenId> tokens; // sampled, timestamps included, without end-of-text
    std::string text; // the tokens' text: control and timestamp tokens skipped
    double temperature = 0;
    double averageLogProb = 0; // over the sampled tokens and end-of-text
    double noSpeechProb = 0;
    double compressionRatio = 0;
    bool lowFirstToken = false; // the first token's log-probability was under its threshold
};

// The start sequence given to the decoder before sampling: start-of-transcript; for
// multilingual models the language (English when none) and the task; no-timestamps when
// timestamps are off. Throws Error(invalidArgument) for a translation on an English-only model.
std::vector<TokenId> windowPrompt(const SpecialTokens& special, std::optional<TokenId> language,
                                  const DecodingOptions& options);

// Decodes the window last encoded on a source, one attempt at a time.
class WindowDecoder
{
public:
    WindowDecoder(TokenSource& source, const DecodingOptions& options);

    // Samples up to sampleLength tokens (fewer when the text context is shorter) or to
    // end-of-text. With stopOnLowFirstToken, gives up right after a first token that is less
    // likely than its threshold allows. Throws Error(invalidArgument) when the text context
    // cannot hold the start sequence and a token.
    DecodedWindow decode(std::optional<TokenId> language, double temperature, TokenSampler& sampler,
                         bool stopOnLowFirstToken);

private:
    std::span<float> filtered(std::span<const float> logits, std::span<const TokenId> sampled);

    TokenSource& m_source;
    const DecodingOptions& m_options;
    LogitFilters m_filters;
    std::vector<float> m_logits;
};

} // namespace voxlet::engine
