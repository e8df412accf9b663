// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/search/language_detection.h"

#include "engine/engine_error.h"

#include <algorithm>

namespace voxlet::engine {

// Finds a window's language with a single decoder step: it feeds start-of-transcript alone and
// compares only the logits of the language tokens, which have consecutive ids.
TokenId detectLanguage(TokenSource& source)
{
    const SpecialTokens& special = source.vocabulary().special();
    if (!special.multilingual)
        throw Error(ErrorKind::invalidArgument, "an English-only model has no languages to detect");
    const TokenId start = special.startOfTranscript;
    const std::span<const float> logits = source.logits(std::span(&start, 1));
    const auto languages = logits.subspan(static_cast<std::size_t>(special.firstLanguage),
                                          static_cast<std::size_t>(special.languageCount));
    // The position found counts from the start of the slice, so position 2 means token
    // firstLanguage + 2. Equal logits give the lower id.
    return special.firstLanguage
        + static_cast<TokenId>(std::max_element(languages.begin(), languages.end()) - languages.begin());
}

} // namespace voxlet::engine
