// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/paste_key.h"

#include <gtest/gtest.h>

using namespace voxlet;

namespace {

// One layout; each key types the given symbols at its first level.
Keymap oneLayout(QList<std::pair<KeyCode, QStringList>> keys)
{
    // Starts with layout 0 active and no keys. Each key then gets a list with one element per
    // layout, here a single one, holding its symbols.
    Keymap keymap {1, 0, {}};
    for (auto& [code, symbols] : keys)
        keymap.keys.append({code, {symbols}});
    return keymap;
}

} // namespace

// Key 55 with no layout is the fallback, both without a keymap and when no key qualifies.
TEST(PasteKey, FirstKeyWhoseOnlyUnmodifiedSymbolIsALowercaseV)
{
    // The lowest key code wins, not the first listed: 62 beats 70. The symbols must be exactly one
    // "v", so key 40 with two of them loses to key 60.
    const struct
    {
        const char* name;
        std::optional<Keymap> keymap;
        PasteKey expected;
    } cases[] = {
        {"no keymap", std::nullopt, {55, std::nullopt}},
        {"US", oneLayout({{54, {"c"}}, {55, {"v"}}, {56, {"b"}}}), {55, std::nullopt}},
        {"Dvorak", oneLayout({{55, {"k"}}, {60, {"v"}}}), {60, std::nullopt}},
        {"lowest of two, whatever the listing order", oneLayout({{70, {"v"}}, {62, {"v"}}}), {62, std::nullopt}},
        {"no v at all", oneLayout({{55, {"м"}}, {60, {"и"}}}), {55, std::nullopt}},
        {"capital V only", oneLayout({{60, {"V"}}}), {55, std::nullopt}},
        {"a key typing two symbols never matches", oneLayout({{40, {"v", "v"}}, {60, {"v"}}}), {60, std::nullopt}},
        {"a dead key never matches", oneLayout({{40, {""}}, {41, {}}, {60, {"v"}}}), {60, std::nullopt}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(findPasteKey(row.keymap), row.expected) << row.name;
}

// Layouts are tried in order: with Russian active the result is key 60 in layout 1, although
// layout 2 has "v" on the lower key 55. The layout stays empty when the active one already types
// "v".
TEST(PasteKey, ALayoutWithoutVBorrowsTheFirstLayoutThatHasOne)
{
    // Layouts: 0 Russian, 1 US Dvorak, 2 US. Key 55 types "м", "k", "v"; key 60 "и", "v", ".".
    const Keymap keymap {3, 0, {{55, {{"м"}, {"k"}, {"v"}}}, {60, {{"и"}, {"v"}, {"."}}}}};
    const struct
    {
        const char* name;
        LayoutIndex active;
        PasteKey expected;
    } cases[] = {
        {"Russian active", 0, {60, 1}},
        {"Dvorak active", 1, {60, std::nullopt}},
        {"US active", 2, {55, std::nullopt}},
    };
    for (const auto& row : cases) {
        Keymap withActive = keymap;
        withActive.activeLayout = row.active;
        EXPECT_EQ(findPasteKey(withActive), row.expected) << row.name;
    }
}
