// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/pipeline/transcript_text.h"

#include <gtest/gtest.h>

using namespace voxlet::engine;

// Pins down the two text steps by tables of input and expected output: joinPieces puts one space
// between pieces and changes nothing else, while cleanTranscript removes bracketed annotations and
// tidies white space.
TEST(TranscriptText, PiecesAreJoinedWithOneSpaceExactlyAsReturned)
{
    const struct
    {
        const char* name;
        std::vector<std::string> pieces;
        std::string joined;
    } cases[] = {
        {"two sentences", {"Hello there.", "How are you?"}, "Hello there. How are you?"},
        {"leading space kept", {" Hello."}, " Hello."},
        {"empty piece keeps its separator", {"a", "", "b"}, "a  b"},
        {"no pieces", {}, ""},
    };
    for (const auto& row : cases)
        EXPECT_EQ(joinPieces(row.pieces), row.joined) << row.name;
}

// An annotation runs from an opening bracket to the first closing one: "a [b [c] d] e" loses "[b
// [c]", and the two spaces left fold into one, giving "a d] e". Folding has to come after removal
// for that.
TEST(TranscriptText, CleaningDropsAnnotationsAndFoldsWhiteSpace)
{
    const struct
    {
        const char* name;
        // The no-break space row splits its literal because a hex escape takes in every hex digit
        // after it, and "b" is one.
        std::string text;
        std::string cleaned;
    } cases[] = {
        {"leading space", " Hello.", "Hello."},
        {"empty", "", ""},
        {"only an annotation", "[noise]", ""},
        {"annotation and double space", " Hi [music]  there\n", "Hi there"},
        {"single line break stays", "one\ntwo", "one\ntwo"},
        {"two line breaks fold", "one\n\ntwo", "one two"},
        {"space and line break fold", "one \ntwo", "one two"},
        {"brackets do not nest", "a [b [c] d] e", "a d] e"},
        {"unclosed bracket stays", "a [b c", "a [b c"},
        {"closing bracket alone stays", "a] b", "a] b"},
        {"tabs and no-break spaces",
         "a\t\xC2\xA0"
         "b",
         "a b"},
        {"ideographic space trimmed", "\xE3\x80\x80word\xE3\x80\x80", "word"},
        {"non-ASCII text untouched", " Grüße, 東京 ", "Grüße, 東京"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(cleanTranscript(row.text), row.cleaned) << row.name;
}
