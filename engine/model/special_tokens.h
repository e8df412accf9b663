// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace voxlet::engine {

using TokenId = int32_t;

// The control tokens after the byte-level pieces. Their ids follow from the vocabulary size
// alone: 51864 is the English-only layout, 51865 multilingual, 51866 multilingual with one
// more language (the 128-mel models).
struct SpecialTokens
{
    TokenId endOfText = 0;
    TokenId startOfTranscript = 0;
    TokenId firstLanguage = 0;
    int32_t languageCount = 0;
    TokenId translate = 0;
    TokenId transcribe = 0;
    TokenId startOfLm = 0;
    TokenId startOfPrevious = 0;
    TokenId noSpeech = 0;
    TokenId noTimestamps = 0;
    TokenId timestampBegin = 0; // <|0.00|>; one id per 20 ms up to 30 s
    bool multilingual = false;

    static constexpr int32_t timestampCount = 1501;

    // Throws Error(unsupported) for a size with no known layout.
    static SpecialTokens forVocabularySize(int32_t nVocab);

    bool isSpecial(TokenId id) const { return id >= endOfText; }
    bool isTimestamp(TokenId id) const { return id >= timestampBegin; }

    // The token of a language code such as "en", if this vocabulary has it.
    std::optional<TokenId> languageToken(std::string_view code) const;
    // The code of a language token, or an empty view.
    std::string_view languageCode(TokenId id) const;
};

} // namespace voxlet::engine
