// SPDX-License-Identifier: GPL-3.0-or-later
// The trained fixture model on recordings it never heard, converted, loaded and run exactly as
// voxlet-transcribe does: held-out template sentences with training voices ("phrase") and with
// voices never trained on ("voice"); held-out free sequences of one to ten words, clean ("free"),
// in 10 dB white noise ("noisy") and in unseen voices ("free-voice"); and sounds that are not
// speech ("not-speech": hum, tones, chords, melodies, beats, other languages, whispering).
#include "engine/audio/audio_decoder.h"
#include "engine/model/variant_converter.h"
#include "engine/pipeline/recording_transcriber.h"
#include "tests/model/word_error_rate.h"
#include "tests/support/engine/engine_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlet::test {
namespace {

namespace fs = std::filesystem;

// What the trained model reaches on this machine (after each row), with a little room for another
// processor's rounding to turn a token or two.
struct SetLimits
{
    const char* set;
    double maxWordErrorRate;
    double maxSilentClipsWithText; // share of the set's clips without speech that give any text
};
constexpr SetLimits setLimits[] = {
    {"phrase", 0.03, 0.0}, // 1.1 % (2 errors in 186 words)
    {"voice", 0.05, 0.0}, // 2.8 % (5 in 179)
    {"free", 0.08, 0.0}, // 6.0 % (29 in 482)
    {"noisy", 0.15, 0.0}, // 13.0 % (56 in 431)
    {"free-voice", 0.10, 0.0}, // 8.0 % (26 in 325)
    {"not-speech", 0.0, 0.08}, // 2 of 50 clips give text
};
// Long runs must be heard whole: no cap on words per window below what the window holds.
constexpr std::size_t longSequenceWords = 7;
constexpr double maxLongSequenceWordErrorRate = 0.10; // 7.7 % here (22 errors in 284 words)
constexpr double maxFixtureWordErrorRate = 0.0; // speech.m4a against speech.txt

struct Clip
{
    std::string file;
    std::string set;
    std::string expected; // empty: no speech
    std::string heard;
};

fs::path modelData()
{
    const char* root = std::getenv("VOXLET_TEST_DATA");
    return fs::path(root ? root : "tests/data") / "model";
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("missing test file " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// manifest.tsv: file, set, voice, text; one header line.
std::vector<Clip> readManifest(const fs::path& path)
{
    std::istringstream lines(readText(path));
    std::vector<Clip> clips;
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::vector<std::string> columns;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            columns.push_back(field);
        if (columns.size() < 2)
            throw std::runtime_error("manifest line without a file and a set: " + line);
        columns.resize(4);
        clips.push_back({columns[0], columns[1], columns[3], {}});
    }
    return clips;
}

class HeldOutAccuracy : public ::testing::Test
{
protected:
    // The model is converted and every clip transcribed once for all the tests.
    static void SetUpTestSuite()
    {
        const fs::path variant = temp().path() / "synth.en";
        engine::convertGgmlToVariant((modelData() / "ggml-synth.en.bin").string(), variant.string());
        s_transcriber = std::make_unique<engine::RecordingTranscriber>(variant.string());
        s_clips = readManifest(modelData() / "heldout" / "manifest.tsv");
        for (Clip& clip : s_clips)
            clip.heard = transcribe(modelData() / "heldout" / clip.file);
    }

    static void TearDownTestSuite() { s_transcriber.reset(); }

    static std::string transcribe(const fs::path& recording)
    {
        return s_transcriber->transcribe(engine::decodeAudioFile(recording.string()));
    }

    static engine::testing::TempFolder& temp()
    {
        static engine::testing::TempFolder folder;
        return folder;
    }

    static inline std::unique_ptr<engine::RecordingTranscriber> s_transcriber;
    static inline std::vector<Clip> s_clips;
};

struct SetFigures
{
    WordErrors errors;
    int sentences = 0;
    int exact = 0;
    int silent = 0;
    int silentWithText = 0;
    std::vector<const Clip*> mismatches;
};

// Sentences of minWords or more, if given; clips without speech are counted whatever their length.
SetFigures measure(const std::vector<Clip>& clips, const std::string& set, std::size_t minWords = 0)
{
    SetFigures figures;
    for (const Clip& clip : clips) {
        if (clip.set != set || (!clip.expected.empty() && normalisedWords(clip.expected).size() < minWords))
            continue;
        const WordErrors errors = wordErrors(clip.expected, clip.heard);
        if (clip.expected.empty()) {
            ++figures.silent;
            figures.silentWithText += errors.exact() ? 0 : 1;
        } else {
            figures.errors += errors;
            ++figures.sentences;
            figures.exact += errors.exact() ? 1 : 0;
        }
        if (!errors.exact())
            figures.mismatches.push_back(&clip);
    }
    return figures;
}

void print(const std::string& set, const SetFigures& figures)
{
    std::printf("%s: WER %.1f %% (%zu errors in %zu words), %d of %d sentences exactly right, "
                "%d of %d clips without speech give text\n",
                set.c_str(), 100 * figures.errors.rate(), figures.errors.errors, figures.errors.words, figures.exact,
                figures.sentences, figures.silentWithText, figures.silent);
    for (std::size_t i = 0; i < std::min<std::size_t>(5, figures.mismatches.size()); ++i) {
        const Clip& clip = *figures.mismatches[i];
        std::printf("  %s: \"%s\" → \"%s\"\n", clip.file.c_str(), clip.expected.c_str(), clip.heard.c_str());
    }
    std::fflush(stdout);
}

// Word error rate by sentence length, to show where a cap on words per window would bite.
void printByLength(const std::vector<Clip>& clips, const std::string& set)
{
    std::map<std::size_t, WordErrors> byLength;
    for (const Clip& clip : clips)
        if (clip.set == set && !clip.expected.empty())
            byLength[normalisedWords(clip.expected).size()] += wordErrors(clip.expected, clip.heard);
    for (const auto& [words, errors] : byLength)
        std::printf("  %zu words: WER %.1f %% (%zu in %zu)\n", words, 100 * errors.rate(), errors.errors, errors.words);
    std::fflush(stdout);
}

TEST_F(HeldOutAccuracy, EachSetStaysWithinItsLimits)
{
    for (const SetLimits& limits : setLimits) {
        SCOPED_TRACE(limits.set);
        const SetFigures figures = measure(s_clips, limits.set);
        print(limits.set, figures);
        printByLength(s_clips, limits.set);
        ASSERT_GT(figures.sentences + figures.silent, 0) << "no recordings in the manifest for this set";
        EXPECT_LE(figures.errors.rate(), limits.maxWordErrorRate);
        EXPECT_LE(figures.silentWithText, limits.maxSilentClipsWithText * figures.silent);
    }
}

TEST_F(HeldOutAccuracy, LongFreeSequencesAreHeardWhole)
{
    const SetFigures figures = measure(s_clips, "free", longSequenceWords);
    print("free, " + std::to_string(longSequenceWords) + " words or more", figures);
    ASSERT_GT(figures.sentences, 0);
    EXPECT_LE(figures.errors.rate(), maxLongSequenceWordErrorRate);
}

TEST_F(HeldOutAccuracy, RecordingFixtureSaysItsText)
{
    std::string expected = readText(modelData() / "speech.txt");
    expected.erase(expected.find_last_not_of(" \n") + 1);
    const std::string heard = transcribe(modelData() / "speech.m4a");
    const WordErrors errors = wordErrors(expected, heard);
    std::printf("speech.m4a: WER %.1f %%: \"%s\" → \"%s\"\n", 100 * errors.rate(), expected.c_str(), heard.c_str());
    ASSERT_GT(errors.words, 0u);
    EXPECT_LE(errors.rate(), maxFixtureWordErrorRate) << "heard: " << heard;
}

} // namespace
} // namespace voxlet::test
