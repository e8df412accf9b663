// SPDX-License-Identifier: GPL-3.0-or-later
// Temperature fallback on scripted logits: what sends an attempt back, and when it stops.
#include "engine/search/compression_ratio.h"
#include "engine/search/fallback.h"
#include "tests/support/engine/scripted_source.h"

#include <gtest/gtest.h>

namespace voxlet::engine {
namespace {

using testing::ScriptedTokenSource;
using Step = ScriptedTokenSource::Step;

// Drives the decoder with a scripted token source in place of a model, so that each attempt at a
// window is good or poor by design. A script sees the step, with its attempt number and the count
// of tokens sampled so far, and writes the logits for the next token. The tests encode a window,
// decode it with fallback, then read the attempt count from the source and the temperature and
// text from the result. The last test checks the compression ratio by itself.
std::vector<TokenId> confidentPlan(const ScriptedTokenSource& s)
{
    return {s.timestamp(0), s.word("hello"), s.word("world"), s.timestamp(50)};
}

// Thirty copies of one word between two timestamps: the tokens are near certain, so it is the
// repetition that marks the attempt as poor.
std::vector<TokenId> repetitivePlan(const ScriptedTokenSource& s)
{
    std::vector<TokenId> plan {s.timestamp(0)};
    plan.insert(plan.end(), 30, s.word("the"));
    plan.push_back(s.timestamp(100));
    return plan;
}

// Twelve words, each one of four equally likely ones (log-probability ln ¼ ≈ −1.39).
void unlikelyWords(const ScriptedTokenSource& s, const Step& step, std::vector<float>& logits)
{
    // Position 0 is the opening timestamp, so the twelve words are positions 1 to 12.
    if (step.sampled >= 1 && step.sampled <= 12) {
        // Each position has its own four words, w4 to w7 at position 1 and w48 to w51 at position
        // 12. No word can come twice, so the text is unlikely without being repetitive.
        for (std::size_t k = 0; k < 4; ++k)
            logits[static_cast<std::size_t>(s.word("w" + std::to_string((4 * step.sampled + k) % 64)))] = 20.0f;
        return;
    }
    // The zeros only hold the places of positions 1 to 12, which returned above; the plan is used
    // for the opening timestamp and from position 13 on.
    testing::followPlan({s.timestamp(0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, s.timestamp(100)}, step, s.special(),
                        logits);
}

// Five equally likely first timestamps (log-probability ln ⅕ ≈ −1.61), then a confident text.
void unsureStart(const ScriptedTokenSource& s, const Step& step, std::vector<float>& logits)
{
    if (step.sampled == 0) {
        for (int t = 0; t < 5; ++t)
            logits[static_cast<std::size_t>(s.timestamp(t))] = 20.0f;
        return;
    }
    testing::followPlan(confidentPlan(s), step, s.special(), logits);
}

// The words are the ones that otherwise use up every attempt, so the high no-speech logit is what
// makes this window end after one. It is set only while the sequence is the start token alone.
void silence(const ScriptedTokenSource& s, const Step& step, std::vector<float>& logits)
{
    if (step.sequence.size() == 1)
        logits[static_cast<std::size_t>(s.special().noSpeech)] = 22.0f;
    unlikelyWords(s, step, logits);
}

// Attempts count from 0, so firstGood is also the number of poor ones: with 2, attempts 0 and 1
// are poor and the third succeeds. The lambda captures by copy because it outlives this call.
ScriptedTokenSource::Script byAttempt(int firstGood, ScriptedTokenSource::Script poor)
{
    return [=](const ScriptedTokenSource& s, const Step& step, std::vector<float>& logits) {
        if (step.attempt < firstGood)
            poor(s, step, logits);
        else
            testing::followPlan(confidentPlan(s), step, s.special(), logits);
    };
}

// Takes a function and not a token list, because token ids come from the source, which does not
// exist yet when the case table is built.
ScriptedTokenSource::Script plan(std::vector<TokenId> (*make)(const ScriptedTokenSource&))
{
    return [make](const ScriptedTokenSource& s, const Step& step, std::vector<float>& logits) {
        testing::followPlan(make(s), step, s.special(), logits);
    };
}

struct FallbackCase
{
    const char* name;
    ScriptedTokenSource::Script script;
    int attempts;
    double temperature;
    std::string text;
};

TEST(FallbackTest, FallsBackOnPoorAttemptsAndStopsAfterTheLastIncrement)
{
    std::string repeated;
    for (int i = 0; i < 30; ++i)
        repeated += " the";
    // Each retry adds 0.2 to the temperature, so a row's temperature is (attempts - 1) × 0.2:
    // three attempts end at 0.4 and six at 1.0. An empty text means that the text is not compared.
    const FallbackCase cases[] = {
        {"a confident text is kept at once", plan(confidentPlan), 1, 0.0, " hello world"},
        {"a repetitive text falls back until it is not", byAttempt(2, plan(repetitivePlan)), 3, 0.4, " hello world"},
        {"a text repetitive at every temperature stops after five increments", plan(repetitivePlan), 6, 1.0, repeated},
        {"an unlikely text falls back", byAttempt(1, unlikelyWords), 2, 0.2, " hello world"},
        {"an unlikely first token falls back", byAttempt(1, unsureStart), 2, 0.2, " hello world"},
        {"an unlikely text at every temperature stops after five increments", unlikelyWords, 6, 1.0, ""},
        {"a silent window is not retried", silence, 1, 0.0, ""},
    };
    for (const FallbackCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Source, decoder and sampler are new for each row, so attempt counts and random state do
        // not pass from one case to the next.
        ScriptedTokenSource source(row.script);
        const DecodingOptions options;
        WindowDecoder decoder(source, options);
        TokenSampler sampler(options.seed, options.topK);
        // The window must be encoded before it is decoded; the script picks the logits, so zeros
        // will do as input.
        source.encodeWindow(std::vector<float>(16000));

        const DecodedWindow result = decodeWithFallback(decoder, std::nullopt, sampler, options);

        EXPECT_EQ(source.attemptsInWindow(0), row.attempts);
        EXPECT_DOUBLE_EQ(result.temperature, row.temperature);
        if (!row.text.empty())
            EXPECT_EQ(result.text, row.text);
    }
}

TEST(FallbackTest, AnUnlikelyFirstTokenEndsItsAttemptAtOnceUnlessItIsTheLast)
{
    ScriptedTokenSource source(unsureStart);
    DecodingOptions options;
    // One fallback allows two attempts, and the script is unsure in both, so the second is poor as
    // well but has no successor.
    options.temperatureFallbackCount = 1;
    WindowDecoder decoder(source, options);
    TokenSampler sampler(options.seed, options.topK);
    source.encodeWindow(std::vector<float>(16000));

    const DecodedWindow result = decodeWithFallback(decoder, std::nullopt, sampler, options);

    // The first attempt asked once (start-of-transcript) and gave up; the last one went on.
    ASSERT_GE(source.requests().size(), 2u);
    // The second request is again one token long, so it opens a new attempt. Had the first attempt
    // gone on, this request would also hold its sampled timestamp.
    EXPECT_EQ(source.requests()[1].size(), 1u);
    // The last attempt is kept with its flag still set: a caller gets the full text and can see
    // that it began badly.
    EXPECT_TRUE(result.lowFirstToken);
    EXPECT_EQ(result.text, " hello world");
}

TEST(FallbackTest, CompressionRatioIsZlibsOnTheTrimmedText)
{
    std::string repeated;
    for (int i = 0; i < 40; ++i)
        repeated += " the cat";
    // Nothing is left after trimming in either of these two, and the ratio is then defined as 0.
    EXPECT_EQ(compressionRatio(""), 0.0);
    EXPECT_EQ(compressionRatio("  \n"), 0.0);
    EXPECT_LT(compressionRatio(" The quick brown fox jumps over the lazy dog."), 1.2);
    // 319 bytes remain after the leading space is trimmed, so passing 2.4 takes a compressed size
    // below 133 bytes.
    EXPECT_GT(compressionRatio(repeated), 2.4);
    // zlib's stream of "aaaa" is 12 bytes: 4/12 whatever the white space around it.
    EXPECT_DOUBLE_EQ(compressionRatio("aaaa"), 4.0 / 12.0);
    EXPECT_DOUBLE_EQ(compressionRatio("  aaaa \n"), 4.0 / 12.0);
}

} // namespace
} // namespace voxlet::engine
