// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/search/token_source.h"
#include "engine/search/window_progress.h"

#include <gtest/gtest.h>

namespace voxlet::engine {
namespace {

TEST(WindowProgressTest, WhatIsKeptAndWhereTheNextWindowStarts)
{
    const SpecialTokens s = SpecialTokens::forVocabularySize(51864);
    // Builds a timestamp token from its position; position 100 is 2 s, as 1500 positions make 30
    // s.
    const auto ts = [&](int position) { return s.timestampBegin + position; };
    constexpr TokenId a = 300, b = 301;
    constexpr std::size_t clip = 16000; // 1 s
    const auto at = [](int position) { return static_cast<std::size_t>(position) * samplesPerTimestamp; };
    // At 16000 samples a second this is 480000 samples, so one position is 320.
    const std::size_t window = at(1500); // 30 s
    const struct
    {
        const char* name;
        std::vector<TokenId> tokens;
        std::size_t content;
        bool audioContinues;
        // How many tokens are kept from the front. In the open segment row the first three stay,
        // and the next window starts at position 100 to decode the rest again.
        std::size_t kept;
        // In samples. A full window with more audio moves on by 480000 - 16000 = 464000, which is
        // position 1450; the closing timestamp at 1480 is later and wins, while 700 does not. In
        // the row of 24 positions, 7680 samples are less than the clip, and subtracting it would
        // wrap below zero.
        std::size_t advance;
    } cases[] = {
        {"one closed segment: the audio is done", {ts(0), a, ts(100)}, at(500), false, 3, at(500)},
        {"segments that all closed", {ts(0), a, ts(100), ts(100), b, ts(200)}, at(500), false, 6, at(500)},
        {"an open segment is left to the next window", {ts(0), a, ts(100), ts(120), b}, at(500), false, 3, at(100)},
        {"a last opening timestamp is left too", {ts(0), a, ts(100), ts(120)}, at(500), false, 3, at(100)},
        {"a segment that never closed", {ts(0), a, b}, at(500), false, 3, at(500)},
        {"a full window cut from longer audio moves on to a second before its end",
         {ts(0), a, ts(700)},
         window,
         true,
         3,
         window - clip},
        {"... or to its last timestamp when that is later", {ts(0), a, ts(1480)}, window, true, 3, at(1480)},
        {"a full window at the end of its audio is done", {ts(0), a, ts(700)}, window, false, 3, window},
        {"a window shorter than the clip time is done", {ts(0), a, ts(5)}, at(24), true, 3, at(24)},
        {"no timestamps at all", {a, b}, at(500), false, 2, at(500)},
        {"nothing decoded", {}, at(500), false, 0, at(500)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const WindowProgress progress = windowProgress(row.tokens, s, row.content, row.audioContinues, clip);
        EXPECT_EQ(progress.keptTokens, row.kept);
        EXPECT_EQ(progress.advance, row.advance);
    }
}

} // namespace
} // namespace voxlet::engine
