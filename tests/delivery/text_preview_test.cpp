// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/text_preview.h"

#include <gtest/gtest.h>

using namespace voxlet;

// Checks that a preview keeps at most fifty characters as a reader sees them, adds an ellipsis
// only when something was cut, and turns line feeds into spaces.
TEST(TextPreview, OneLineOfAtMostFiftyCharacters)
{
    // Eleven UTF-16 units, so counting units or code points would cut long before the fiftieth
    // copy.
    const QString family = QStringLiteral("👨‍👩‍👧‍👦"); // four people joined into one character
    const QString thumb = QStringLiteral("👍🏽"); // with a skin tone
    const QString flag = QStringLiteral("🇫🇷");
    // The skin tone row is 48 letters plus two emoji: fifty characters, though 56 UTF-16 units. In
    // the accent row the e and both accents form the fiftieth character, and only the x is
    // dropped.
    const struct
    {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"empty", "", ""},
        {"line feed becomes a space", "two\nwords", "two words"},
        {"carriage return stays", "two\rwords", "two\rwords"},
        {"50 characters unchanged", QString(50, u'a'), QString(50, u'a')},
        {"51 characters cut to 50", QString(50, u'a') + "b", QString(50, u'a') + "…"},
        {"line feed counts as one character", QString(25, u'a') + "\n" + QString(24, u'b'),
         QString(25, u'a') + " " + QString(24, u'b')},
        {"50 joined emoji unchanged", family.repeated(50), family.repeated(50)},
        {"51 joined emoji cut between them", family.repeated(51), family.repeated(50) + "…"},
        {"skin tones and flags are one character each", QString(48, u'a') + thumb + flag,
         QString(48, u'a') + thumb + flag},
        {"accents stay with their letter", QString(49, u'a') + "e\u0301\u0301x", QString(49, u'a') + "e\u0301\u0301…"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(textPreview(row.text), row.expected) << row.name;
}
