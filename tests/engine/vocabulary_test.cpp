// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/engine_error.h"
#include "engine/model/vocabulary.h"

#include <gtest/gtest.h>

namespace voxlet::engine {
namespace {

// A vocabulary size and the ids expected for it. The rows fill the fields by position, so
// reordering the ids here would silently change what each number is compared with.
struct LayoutCase
{
    const char* name;
    int32_t nVocab;
    TokenId endOfText, startOfTranscript, translate, transcribe, noTimestamps, timestampBegin;
    int32_t languages;
};

class SpecialTokenLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(SpecialTokenLayout, FollowsFromTheVocabularySize)
{
    const LayoutCase& c = GetParam();
    const SpecialTokens t = SpecialTokens::forVocabularySize(c.nVocab);
    EXPECT_EQ(t.endOfText, c.endOfText);
    EXPECT_EQ(t.startOfTranscript, c.startOfTranscript);
    EXPECT_EQ(t.translate, c.translate);
    EXPECT_EQ(t.transcribe, c.transcribe);
    EXPECT_EQ(t.noTimestamps, c.noTimestamps);
    EXPECT_EQ(t.timestampBegin, c.timestampBegin);
    EXPECT_EQ(t.languageCount, c.languages);
    // Timestamps run to the very end of the vocabulary: 50363 + 1501 = 51864 in the first row.
    EXPECT_EQ(t.timestampBegin + SpecialTokens::timestampCount, c.nVocab);
    // Languages follow the start token directly, beginning with English.
    EXPECT_EQ(t.languageToken("en"), t.startOfTranscript + 1);
}

// The language count moves what comes after it: with 99 languages translate is 50258 + 1 + 99 =
// 50358, with 100 it is 50359, and each later id shifts by one as well.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SpecialTokenLayout,
    ::testing::Values(LayoutCase {"englishOnly", 51864, 50256, 50257, 50357, 50358, 50362, 50363, 99},
                      LayoutCase {"multilingual", 51865, 50257, 50258, 50358, 50359, 50363, 50364, 99},
                      LayoutCase {"multilingual128Mels", 51866, 50257, 50258, 50359, 50360, 50364, 50365, 100}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SpecialTokenLayout, LanguagesAreLookedUpByCode)
{
    const SpecialTokens v2 = SpecialTokens::forVocabularySize(51865);
    const SpecialTokens v3 = SpecialTokens::forVocabularySize(51866);
    // 50259 is the id of "en" in this layout, so this asks for the third language.
    EXPECT_EQ(v2.languageCode(50259 + 2), "de");
    EXPECT_EQ(v2.languageToken("yue"), std::nullopt); // the language only the newest layout has
    EXPECT_EQ(v3.languageToken("yue"), 50259 + 99);
    // An id that is not a language gives an empty code, not an error.
    EXPECT_EQ(v2.languageCode(v2.transcribe), "");
}

TEST(SpecialTokenLayout, RefusesAnUnknownSize)
{
    EXPECT_THROW(SpecialTokens::forVocabularySize(50000), Error);
    // The constructor applies the same rule to its size, here one above the largest known layout.
    EXPECT_THROW(Vocabulary({"a"}, 51867), Error);
}

// Has exactly the 50257 pieces that fit below the control tokens of size 51864. The pieces not set
// here stay empty.
Vocabulary smallVocabulary()
{
    std::vector<std::string> pieces(50257);
    pieces[0] = " Hello";
    pieces[1] = ",";
    pieces[2] = " w\xC3"; // "é" split across two tokens
    pieces[3] = "\xA9rld";
    pieces[4] = "\xE2\x82"; // the first two bytes of "€"
    pieces[50256] = "<|endoftext|>";
    return Vocabulary(std::move(pieces), 51864);
}

TEST(Vocabulary, DecodesBytesAcrossTokensAndDropsControlTokens)
{
    const Vocabulary v = smallVocabulary();
    const SpecialTokens& s = v.special();
    // Id 50256 does have a stored piece, "<|endoftext|>", yet decoding leaves it out like the
    // control tokens.
    const std::vector<TokenId> ids {s.startOfTranscript, s.noTimestamps, 0, 1, 2, 3, s.timestampBegin + 5, 50256};
    EXPECT_EQ(v.decode(ids), " Hello, w\xC3\xA9rld");
}

TEST(Vocabulary, ReplacesACutCharacterWithOneReplacementMark)
{
    const Vocabulary v = smallVocabulary();
    // The two bytes are a valid beginning of one character, so they become one mark, and the comma
    // after them survives.
    EXPECT_EQ(v.decode(std::vector<TokenId> {4, 1}), "\xEF\xBF\xBD,");
    // None of these bytes can begin or continue a valid character here, so each gets its own mark;
    // ED A0 80 would encode a surrogate. The literals are split before "b" because it is a hex
    // digit and would be read as part of the escape.
    EXPECT_EQ(toValidUtf8("a\xFF\xC0\xAF"
                          "b\xED\xA0\x80"),
              "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Vocabulary, NamesControlTokensAndFindsPieces)
{
    const Vocabulary v = smallVocabulary();
    EXPECT_EQ(v.tokenBytes(v.special().startOfTranscript), "[_SOT_]");
    EXPECT_EQ(v.tokenBytes(v.special().timestampBegin + 3), "[_TT_3]");
    EXPECT_EQ(v.tokenBytes(0), " Hello");
    EXPECT_EQ(v.find(","), 1);
    EXPECT_EQ(v.find("missing"), std::nullopt);
}

TEST(Vocabulary, RefusesPiecesThatRunIntoControlTokens)
{
    // The 50258th piece would take id 50257, which is the start token in this layout.
    EXPECT_THROW(Vocabulary(std::vector<std::string>(50258), 51864), Error);
}

} // namespace
} // namespace voxlet::engine
