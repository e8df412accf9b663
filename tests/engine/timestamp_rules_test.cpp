// SPDX-License-Identifier: GPL-3.0-or-later
// The timestamp rules: what may follow what, and that decoding under them never yields an
// unpaired, decreasing or out-of-window timestamp, whatever the model says.
#include "engine/search/logit_filters.h"
#include "engine/search/window_decoder.h"
#include "tests/support/engine/scripted_source.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace voxlet::engine {
namespace {

using testing::ScriptedTokenSource;

constexpr int32_t windowPositions = 40; // a 0.8 s window: timestamps meet its end often

// What is wrong with the timestamps of a window's tokens, or nothing. Timestamps come in runs:
// the first run is the opening timestamp; every run between texts is a closing then an opening
// one; the last run may be a closing one alone or both. Timestamps never decrease, a segment
// ends after it starts, and none lies past the window's end.
std::string timestampFault(std::span<const TokenId> tokens, const SpecialTokens& s)
{
    std::vector<std::vector<int>> runs;
    bool inRun = false;
    for (const TokenId t : tokens) {
        if (t == s.noTimestamps)
            return "a no-timestamps token";
        if (!s.isTimestamp(t)) {
            inRun = false;
            continue;
        }
        if (!inRun)
            runs.emplace_back();
        inRun = true;
        runs.back().push_back(t - s.timestampBegin);
    }
    if (!tokens.empty() && !s.isTimestamp(tokens.front()))
        return "text before the first timestamp";
    const bool endsInRun = !tokens.empty() && s.isTimestamp(tokens.back());
    int previous = -1;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::size_t expected = r == 0 ? 1 : 2;
        const bool last = r + 1 == runs.size() && endsInRun;
        if (last ? runs[r].size() > expected : runs[r].size() != expected)
            return "a run of " + std::to_string(runs[r].size()) + " timestamps at run " + std::to_string(r);
        if (runs[r].front() <= previous)
            return "a segment that does not move forward at run " + std::to_string(r);
        if (runs[r].size() == 2 && runs[r][1] < runs[r][0])
            return "a decreasing pair at run " + std::to_string(r);
        if (runs[r].back() > windowPositions)
            return "a timestamp past the window";
        previous = runs[r].back();
    }
    return {};
}

std::string describe(std::span<const TokenId> tokens, const SpecialTokens& s)
{
    std::ostringstream out;
    for (const TokenId t : tokens) {
        if (s.isTimestamp(t))
            out << "<" << t - s.timestampBegin << ">";
        else
            out << " " << t;
    }
    return out.str();
}

// Logits drawn at random for the words, end-of-text, the other control tokens and every
// timestamp (also those past the window), the same for the same window and step.
void randomLogits(const ScriptedTokenSource& s, const ScriptedTokenSource::Step& step, std::vector<float>& logits)
{
    std::mt19937 random(static_cast<unsigned>(step.window * 1000 + static_cast<int>(step.sampled)));
    std::normal_distribution<float> normal(0.0f, 3.0f);
    for (const std::string& word : ScriptedTokenSource::words)
        logits[static_cast<std::size_t>(s.word(word))] = normal(random);
    for (TokenId t = s.special().endOfText; t < s.timestamp(windowPositions + 20); ++t)
        logits[static_cast<std::size_t>(t)] = normal(random) - (t == s.special().endOfText ? 4.0f : 0.0f);
}

TEST(TimestampRulesTest, DecodingNeverBreaksThePairsWhateverTheLogits)
{
    ScriptedTokenSource source(randomLogits, windowPositions);
    DecodingOptions options;
    options.sampleLength = 60;
    WindowDecoder decoder(source, options);
    int windowsWithSegments = 0;
    for (int window = 0; window < 90; ++window) {
        source.encodeWindow(std::vector<float>(320));
        TokenSampler sampler(static_cast<uint64_t>(window), options.topK);
        const double temperature = window % 3 == 0 ? 0.0 : 1.0;
        const DecodedWindow result = decoder.decode(std::nullopt, temperature, sampler, false);
        const std::string fault = timestampFault(result.tokens, source.special());
        EXPECT_EQ(fault, "") << describe(result.tokens, source.special());
        windowsWithSegments += result.tokens.size() > 4;
    }
    EXPECT_GT(windowsWithSegments, 60) << "the random logits did not exercise the rules";
}

TEST(TimestampRulesTest, WhatMayComeNext)
{
    ScriptedTokenSource source([](auto&, auto&, auto&) {});
    const SpecialTokens& s = source.special();
    const TokenId a = source.word("a");
    const auto ts = [&](int position) { return source.timestamp(position); };
    const struct
    {
        const char* name;
        std::vector<TokenId> sampled;
        float textLogit; // of "a" and end-of-text; every other token has 0
        std::vector<TokenId> allowed;
        std::vector<TokenId> ruledOut;
    } cases[] = {
        {"first a timestamp within the window",
         {},
         10,
         {ts(0), ts(windowPositions)},
         {a, s.endOfText, ts(windowPositions + 1), s.noTimestamps}},
        {"after the opening timestamp, text", {ts(3)}, 10, {a, s.endOfText}, {ts(3), ts(4)}},
        {"inside a segment, text or a later timestamp", {ts(3), a}, 10, {a, s.endOfText, ts(4)}, {ts(3), ts(2)}},
        {"after a closing timestamp, the next opening one or the end",
         {ts(3), a, ts(7)},
         10,
         {s.endOfText, ts(7), ts(8)},
         {a, s.startOfTranscript, ts(6)}},
        {"after a closing and an opening timestamp, text",
         {ts(3), a, ts(7), ts(7)},
         10,
         {a, s.endOfText},
         {ts(7), ts(8)}},
        {"timestamps likelier together than any text", {ts(3), a}, 2, {ts(4)}, {a, s.endOfText}},
    };
    DecodingOptions options;
    const LogitFilters filters(source.vocabulary(), windowPositions, options);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<float> logits(static_cast<std::size_t>(s.timestampBegin + SpecialTokens::timestampCount), 0.0f);
        logits[static_cast<std::size_t>(a)] = row.textLogit;
        logits[static_cast<std::size_t>(s.endOfText)] = row.textLogit;
        filters.apply(logits, row.sampled);
        for (const TokenId t : row.allowed)
            EXPECT_TRUE(std::isfinite(logits[static_cast<std::size_t>(t)])) << "token " << t << " ruled out";
        for (const TokenId t : row.ruledOut)
            EXPECT_FALSE(std::isfinite(logits[static_cast<std::size_t>(t)])) << "token " << t << " allowed";
    }
}

TEST(TimestampRulesTest, WithoutTimestampsNoneIsSampled)
{
    ScriptedTokenSource source([](const ScriptedTokenSource& s, const auto& step, auto& logits) {
        logits[static_cast<std::size_t>(s.timestamp(2))] = 25.0f; // the model would rather say one
        testing::followPlan({s.word("hello"), s.word("world")}, step, s.special(), logits);
    });
    DecodingOptions options;
    options.withoutTimestamps = true;
    WindowDecoder decoder(source, options);
    TokenSampler sampler(0, options.topK);
    source.encodeWindow(std::vector<float>(320));

    const DecodedWindow result = decoder.decode(std::nullopt, 0.0, sampler, false);

    EXPECT_EQ(result.tokens, (std::vector<TokenId> {source.word("hello"), source.word("world")}));
    EXPECT_EQ(source.requests().back().front(), source.special().startOfTranscript);
    EXPECT_EQ(source.requests().back()[1], source.special().noTimestamps);
}

} // namespace
} // namespace voxlet::engine
