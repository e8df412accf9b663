// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/special_tokens.h"

#include "engine/engine_error.h"

#include <array>
#include <string>

namespace voxlet::engine {

namespace {

// Language tokens in vocabulary order; the newest vocabulary adds the last one.
constexpr std::array<std::string_view, 100> languageCodes
    = {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
       "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
       "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
       "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
       "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
       "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// The smallest accepted size; the two multilingual layouts are this plus 1 and plus 2.
constexpr int32_t englishOnlyVocabulary = 51864;

} // namespace

// Counts the first ids up from endOfText and the others down from the vocabulary's end, leaving
// the languages to fill the gap. For 51865, firstLanguage is 50259, timestampBegin is 51865 - 1501
// = 50364 and translate is 50358.
SpecialTokens SpecialTokens::forVocabularySize(int32_t nVocab)
{
    if (nVocab < englishOnlyVocabulary || nVocab > englishOnlyVocabulary + 2) {
        throw Error(ErrorKind::unsupported,
                    "vocabulary size " + std::to_string(nVocab) + " has no known special-token layout");
    }
    SpecialTokens t;
    t.multilingual = nVocab > englishOnlyVocabulary;
    t.endOfText = t.multilingual ? 50257 : 50256;
    t.startOfTranscript = t.endOfText + 1;
    t.firstLanguage = t.startOfTranscript + 1;
    t.timestampBegin = nVocab - timestampCount;
    t.noTimestamps = t.timestampBegin - 1;
    t.noSpeech = t.timestampBegin - 2;
    t.startOfPrevious = t.timestampBegin - 3;
    t.startOfLm = t.timestampBegin - 4;
    t.transcribe = t.timestampBegin - 5;
    t.translate = t.timestampBegin - 6;
    // Gives 99 for sizes 51864 and 51865 and 100 for 51866, so an index below it stays inside
    // languageCodes.
    t.languageCount = t.translate - t.firstLanguage;
    return t;
}

// Searches only the first languageCount codes, so "yue", the last entry, is found only with the
// 51866 layout. "en" has index 0 and gives firstLanguage itself.
std::optional<TokenId> SpecialTokens::languageToken(std::string_view code) const
{
    for (int32_t i = 0; i < languageCount; ++i) {
        if (languageCodes[static_cast<std::size_t>(i)] == code) {
            return firstLanguage + i;
        }
    }
    return std::nullopt;
}

std::string_view SpecialTokens::languageCode(TokenId id) const
{
    // Both ends are checked before the subtraction below becomes an array index. A
    // default-constructed object has no languages and so returns an empty view here.
    if (id < firstLanguage || id >= firstLanguage + languageCount) {
        return {};
    }
    return languageCodes[static_cast<std::size_t>(id - firstLanguage)];
}

} // namespace voxlet::engine
