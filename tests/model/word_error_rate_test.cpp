// SPDX-License-Identifier: GPL-3.0-or-later
// The scorer behind the accuracy figures: a fault here would pass a deaf model or fail a good one.
#include "tests/model/word_error_rate.h"

#include <gtest/gtest.h>

namespace voxlet::test {
namespace {

// Pins the word splitting, the error counts and the summed rate with cases small enough to check
// by hand. The splitting comes first because the counts are made over its output.
TEST(WordErrorRate, WordsIgnoreCaseAndPunctuationButKeepApostrophesAndDigits)
{
    using Words = std::vector<std::string>;
    EXPECT_EQ(normalisedWords(" Don't STOP, 42 times!"), (Words {"don't", "stop", "42", "times"}));
    EXPECT_EQ(normalisedWords("back-seven.\tOK"), (Words {"back", "seven", "ok"}));
    // The bytes of a multi-byte UTF-8 character are not word characters, so the accented letter
    // ends "caf" and the dash yields no word.
    EXPECT_EQ(normalisedWords("caf\xc3\xa9 \xe2\x80\x94 on"), (Words {"caf", "on"}));
    EXPECT_EQ(normalisedWords(" ... "), Words {});
}

TEST(WordErrorRate, CountsSubstitutionsInsertionsAndDeletions)
{
    const struct
    {
        const char* name;
        const char* expected;
        const char* heard;
        std::size_t errors;
        std::size_t words;
    } cases[] = {
        {"same words, other case and punctuation", "Send the report today.", " send the report, today", 0, 4},
        {"one substitution", "Turn the lights on.", "Turn the light on.", 1, 4},
        {"one insertion", "One four.", "One one four.", 1, 2},
        {"one deletion", "Call home later.", "Call later.", 1, 3},
        {"a shifted sentence is not all wrong", "set a timer for five minutes", "a timer for five minutes now", 2, 6},
        {"nothing heard", "Back seven.", "", 2, 2},
        {"words heard in silence", "", "thank you", 2, 0},
        {"silence heard as silence", "", " ", 0, 0},
    };
    // The shifted sentence costs one deletion ("set") and one insertion ("now"), where comparing
    // position by position would count nearly all of it wrong. Words heard in silence give errors
    // over zero words.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WordErrors errors = wordErrors(c.expected, c.heard);
        EXPECT_EQ(errors.errors, c.errors);
        EXPECT_EQ(errors.words, c.words);
        EXPECT_EQ(errors.exact(), c.errors == 0);
    }
}

TEST(WordErrorRate, RateIsOverAllWordsOfASet)
{
    WordErrors set = wordErrors("one two three", "one two");
    // One error in three words plus none in one is 1 / 4. Averaging the two rates would give about
    // 0.17 instead.
    set += wordErrors("four", "four");
    EXPECT_DOUBLE_EQ(set.rate(), 0.25);
}

} // namespace
} // namespace voxlet::test
