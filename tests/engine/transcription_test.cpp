// SPDX-License-Identifier: GPL-3.0-or-later
// The pipeline over whole recordings: chunks, windows within a chunk, silence, the language,
// and repeatable runs, on scripted logits and on the small random-weight models.
#include "engine/engine_error.h"
#include "engine/model/model.h"
#include "engine/model/variant_converter.h"
#include "engine/pipeline/model_token_source.h"
#include "engine/pipeline/transcription.h"
#include "tests/support/engine/engine_fixtures.h"
#include "tests/support/engine/scripted_source.h"
#include "tests/support/engine/synthetic_audio.h"

#include <gtest/gtest.h>

namespace voxlet::engine {
namespace {

using testing::followPlan;
using testing::ScriptedTokenSource;
using Step = ScriptedTokenSource::Step;

// Drives transcribe() over whole recordings and checks both the text and the stretches of audio it
// asked for. Most tests use a ScriptedTokenSource, whose script fills in the logits for each step
// while the source records the windows and requests, so a test can compare them with the audio
// afterwards. The last suite runs real models with random weights, where only structure and
// repeatability can be checked. Positions in the audio are sample indexes at this rate.
constexpr std::size_t rate = 16000;

// Where a window starts in the audio it was cut from.
std::size_t offsetIn(const std::vector<float>& audio, const ScriptedTokenSource::Window& window)
{
    // Valid only while the window points into this same vector, so a test must keep `audio` alive
    // and pass it to transcribe() itself, not a copy.
    return static_cast<std::size_t>(window.data - audio.data());
}

std::size_t at(double seconds)
{
    return static_cast<std::size_t>(seconds * rate);
}

// One confident segment per window, closing where its audio ends, naming the window.
void nameEachWindow(const ScriptedTokenSource& s, const Step& step, std::vector<float>& logits)
{
    // The latest window recorded is the one being decoded. A timestamp step is 0.02 s, so a full
    // 30 s window closes at 1500; the division drops a partial step, which keeps the timestamp
    // within the window.
    const auto positions = static_cast<int>(s.windows().back().size / samplesPerTimestamp);
    followPlan({s.timestamp(0), s.word("w" + std::to_string(step.window)), s.timestamp(positions)}, step, s.special(),
               logits);
}

TEST(TranscriptionTest, SeventyFiveSecondsAreCutAtThePausesIntoWindowsOfAtMostThirtySeconds)
{
    // Pauses last from 0.8 to 1.5 s. One of them, from 29 to 30.2 s, spans the 30 s limit, so a
    // cut there is possible without touching speech.
    const std::vector<testing::Span> spoken {{0.5, 5}, {6, 11.5},  {12.3, 18}, {19, 24.5}, {25.5, 29}, {30.2, 36},
                                             {37, 42}, {43.5, 49}, {50, 55.5}, {56.5, 62}, {63, 68},   {69.2, 74.5}};
    const std::vector<float> audio = testing::speechAndPauses(75, spoken);
    ScriptedTokenSource source(nameEachWindow); // 1500 positions: 30 s windows

    const std::vector<std::string> texts = transcribe(source, audio);

    const auto& windows = source.windows();
    // From the first speech to the last is 74 s, more than two windows of 30 s can hold.
    ASSERT_GE(windows.size(), 3u);
    // Asserted, not expected, because the loop below indexes both lists with the same number.
    ASSERT_EQ(texts.size(), windows.size()) << "each chunk fits in one window";
    for (std::size_t w = 0; w < windows.size(); ++w) {
        SCOPED_TRACE("window " + std::to_string(w));
        EXPECT_EQ(texts[w], " w" + std::to_string(w));
        EXPECT_LE(windows[w].size, at(30));
        const std::size_t begin = offsetIn(audio, windows[w]), end = begin + windows[w].size;
        // Windows may leave a gap between them, where a pause is skipped, but they may not
        // overlap, or speech would be transcribed twice.
        if (w > 0)
            EXPECT_GE(begin, offsetIn(audio, windows[w - 1]) + windows[w - 1].size);
        for (const auto& [from, to] : spoken) {
            // The comparisons are strict, so a cut exactly at the edge of a stretch of speech is
            // allowed.
            const bool cutInside = (begin > at(from) && begin < at(to)) || (end > at(from) && end < at(to));
            EXPECT_FALSE(cutInside) << "a cut inside the speech from " << from << " s to " << to << " s";
        }
    }
    // The loop above would also pass if some speech were left out altogether; this one requires
    // each stretch to lie whole within a single window.
    for (const auto& speech : spoken) {
        const bool heard = std::any_of(windows.begin(), windows.end(), [&](const auto& window) {
            const std::size_t begin = offsetIn(audio, window);
            return begin <= at(speech.first) && at(speech.second) <= begin + window.size;
        });
        EXPECT_TRUE(heard) << "the speech from " << speech.first << " s to " << speech.second << " s is in no window";
    }
}

TEST(TranscriptionTest, AnOpenSegmentIsDecodedAgainFromItsLastClosingTimestamp)
{
    const std::vector<float> audio = testing::speechAndPauses(10, {{0, 10}});
    ScriptedTokenSource source([](const ScriptedTokenSource& s, const Step& step, std::vector<float>& logits) {
        // The pair at 100 closes "a" and opens a segment that never closes. The "b" in it is
        // dropped, and the second window hears that audio again as "c".
        if (step.window == 0)
            followPlan({s.timestamp(0), s.word("a"), s.timestamp(100), s.timestamp(100), s.word("b")}, step,
                       s.special(), logits);
        else
            followPlan({s.timestamp(0), s.word("c"), s.timestamp(50)}, step, s.special(), logits);
    });

    const std::vector<std::string> texts = transcribe(source, audio);

    // Both windows belong to one chunk, so their segments make a single text.
    EXPECT_EQ(texts, std::vector<std::string> {" a c"});
    ASSERT_EQ(source.windows().size(), 2u);
    EXPECT_EQ(offsetIn(audio, source.windows()[1]), at(2)); // timestamp 100: 2 s
    EXPECT_EQ(source.windows()[1].size, at(8));
}

// The no-speech probability is set at start-of-transcript; the text after it is confident or
// unlikely (each word one of four equals).
ScriptedTokenSource::Script speechScript(bool noSpeechLikely, bool confident)
{
    // Captures by value, since the script is called after this function has returned and its
    // parameters are gone.
    return [=](const ScriptedTokenSource& s, const Step& step, std::vector<float>& logits) {
        if (step.sequence.size() == 1 && noSpeechLikely)
            logits[static_cast<std::size_t>(s.special().noSpeech)] = 22.0f;
        if (!confident && step.sampled >= 1 && step.sampled <= 12) {
            // Each step has its own four words, w4 to w7 at step 1 and w48 to w51 at step 12, so
            // the text is unlikely without being repetitive. Each word scores about ln(1/4) =
            // -1.39.
            for (std::size_t k = 0; k < 4; ++k)
                logits[static_cast<std::size_t>(s.word("w" + std::to_string(4 * step.sampled + k)))] = 20.0f;
            return;
        }
        const TokenId filler = s.word("quiet");
        // The twelve fillers only hold the places of steps 1 to 12, which return above, so that
        // the closing timestamp falls on step 13. Change the count together with the limit in that
        // condition.
        followPlan(confident ? std::vector<TokenId> {s.timestamp(0), s.word("hello"), s.timestamp(40)}
                             : std::vector<TokenId> {s.timestamp(0), filler, filler, filler, filler, filler, filler,
                                                     filler, filler, filler, filler, filler, filler, s.timestamp(200)},
                   step, s.special(), logits);
    };
}

TEST(TranscriptionTest, ASilentWindowGivesNoText)
{
    const struct
    {
        const char* name;
        bool noSpeechLikely;
        bool confident;
        bool silent;
    } cases[] = {
        {"no speech likely and an unlikely text: silent", true, false, true},
        {"no speech likely but a confident text: kept", true, true, false},
        {"speech likely and an unlikely text: kept after every fallback", false, false, false},
    };
    const std::vector<float> audio = testing::speechAndPauses(5, {{0.5, 4.5}});
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedTokenSource source(speechScript(row.noSpeechLikely, row.confident));
        const std::vector<std::string> texts = transcribe(source, audio);
        // A silent chunk still yields an entry, an empty string, rather than none.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].empty(), row.silent) << texts[0];
        // The count also holds for the row that goes through the fallbacks: further attempts reuse
        // the encoded window instead of encoding it again.
        EXPECT_EQ(source.windows().size(), 1u) << "a silent window is skipped whole";
    }
}

// Votes for a language at start-of-transcript: German in the first window, French after it.
void germanThenFrench(const ScriptedTokenSource& s, const Step& step, std::vector<float>& logits)
{
    if (step.sequence.size() == 1) {
        // The lookup is dereferenced unchecked, so this script needs a source with a multilingual
        // vocabulary.
        const TokenId language = *s.special().languageToken(step.window == 0 ? "de" : "fr");
        logits[static_cast<std::size_t>(language)] = 25.0f;
    }
    nameEachWindow(s, step, logits);
}

TEST(TranscriptionTest, TheLanguageIsDetectedOnceFromTheFirstWindowUnlessGiven)
{
    // 50 s can't fit in one window, so there is a later window that votes French. Detecting the
    // language anew for each window would put "fr" into its prompt and fail the first row.
    const std::vector<float> audio = testing::speechAndPauses(50, {{0.5, 20}, {21, 40}, {41, 49}});
    const struct
    {
        const char* name;
        std::string language;
        // In the second row the first window still votes German, so finding "fr" in the prompt
        // shows that the option wins over the vote.
        const char* expected;
    } cases[] = {{"none given: detected", "", "de"}, {"given", "fr", "fr"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedTokenSource source(germanThenFrench, 1500, 448, 51865);
        DecodingOptions options;
        options.language = row.language;

        const std::vector<std::string> texts = transcribe(source, audio, options);

        const SpecialTokens& s = source.special();
        const std::vector<TokenId> prompt {s.startOfTranscript, *s.languageToken(row.expected), s.transcribe};
        EXPECT_GE(texts.size(), 2u);
        for (const auto& request : source.requests()) {
            // Shorter requests, such as the lone start-of-transcript used to detect the language,
            // have no full prompt to compare.
            if (request.size() >= 3)
                EXPECT_TRUE(std::equal(prompt.begin(), prompt.end(), request.begin()));
        }
    }
}

TEST(TranscriptionTest, ALanguageTheModelLacksIsRefusedBeforeAnyWork)
{
    ScriptedTokenSource multilingual(nameEachWindow, 1500, 448, 51865);
    DecodingOptions options;
    options.language = "xx";
    const std::vector<float> audio = testing::speechAndPauses(2, {{0.5, 1.5}});
    EXPECT_THROW(transcribe(multilingual, audio, options), Error);
    // No window was encoded, so the refusal came before the costly part.
    EXPECT_TRUE(multilingual.windows().empty());

    ScriptedTokenSource englishOnly(nameEachWindow);
    options.language = "de"; // an English-only model has no language to choose
    EXPECT_EQ(transcribe(englishOnly, audio, options), std::vector<std::string> {" w0"});
}

// Five equally likely words at each step: the greedy attempt is too unlikely, and the fallback
// samples.
void fiveEqualWords(const ScriptedTokenSource& s, const Step& step, std::vector<float>& logits)
{
    if (step.sampled >= 1 && step.sampled <= 10) {
        // Step 1 offers w1, w6, w11, w16 and w21. With five choices at each of ten steps there are
        // 5^10, almost ten million, possible texts, so two seeds hardly ever agree by chance.
        for (int k = 0; k < 5; ++k)
            logits[static_cast<std::size_t>(s.word("w" + std::to_string(5 * k + static_cast<int>(step.sampled))))]
                = 20.0f;
        return;
    }
    // The ten zeros fill the places of steps 1 to 10, which return above, and are never used as
    // tokens.
    followPlan({s.timestamp(0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, s.timestamp(100)}, step, s.special(), logits);
}

TEST(TranscriptionTest, TheSameSeedGivesTheSameTextWhenSampling)
{
    const std::vector<float> audio = testing::speechAndPauses(3, {{0.5, 2.5}});
    const auto run = [&](uint64_t seed) {
        // A new source for each run, so window numbers start from 0 again and the seed is the only
        // difference.
        ScriptedTokenSource source(fiveEqualWords);
        DecodingOptions options;
        options.seed = seed;
        return transcribe(source, audio, options);
    };
    const std::vector<std::string> first = run(0);
    EXPECT_EQ(run(0), first);
    // Also shows that sampling took place: a greedy result wouldn't depend on the seed.
    EXPECT_NE(run(1), first);
}

// One row of the model suite: `name` becomes the test's suffix, so it must be unique and made of
// letters and digits; `fixture` is the packed model to unpack.
struct ModelCase
{
    const char* name;
    const char* fixture;
};

// Converts and loads the model anew for each test, through the same conversion the command line
// tests use.
class TranscriptionWithModel : public ::testing::TestWithParam<ModelCase>
{
protected:
    void SetUp() override
    {
        const auto variant = temp.path() / "variant";
        convertGgmlToVariant(testing::unpackModel(GetParam().fixture, temp.path()).string(), variant.string());
        model = Model::load(variant.string());
    }

    std::vector<std::string> transcribeOnce(std::span<const float> audio)
    {
        // The run state and the source are built for each call, so nothing carries over between
        // two transcriptions. The source is made from `run`, which is declared first and so
        // outlives it.
        RunState run(model, 2);
        ModelTokenSource source(run);
        return transcribe(source, audio);
    }

    // Declared before the model and therefore destroyed after it, so the folder's object outlives
    // this reference to the model loaded from it.
    testing::TempFolder temp;
    std::shared_ptr<const Model> model;
};

// The random weights say nothing sensible, but the whole path runs: chunks of the model's own
// window (under half a second), fallback, and the same text on every run.
TEST_P(TranscriptionWithModel, RunsEndToEndAndRepeatsItself)
{
    const std::vector<float> audio = testing::speechAndPauses(3, {{0.2, 1.0}, {1.6, 2.8}});
    const std::vector<std::string> first = transcribeOnce(audio);
    // A window of under half a second can't hold 3 s of audio, so a single text would mean that
    // the model's own window size was ignored.
    EXPECT_GE(first.size(), 2u) << "audio longer than the window is chunked";
    EXPECT_EQ(transcribeOnce(audio), first);
}

// A parameterised suite runs only once it is instantiated. The last argument names the cases after
// the model instead of by index, so a failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(Models, TranscriptionWithModel,
                         ::testing::Values(ModelCase {"EnglishOnly", "en80-f16.bin.gz"},
                                           ModelCase {"Multilingual", "ml128-f16.bin.gz"}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace voxlet::engine
