// SPDX-License-Identifier: GPL-3.0-or-later
// The trained fixture model on recordings it never heard, converted, loaded and run exactly as
// voxlet-transcribe does: held-out sentences with training voices ("phrase"), held-out
// sentences with voices never trained on ("voice"), and clips without speech.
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
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlet::test {
namespace {

namespace fs = std::filesystem;

// What the trained model reaches, with a little room for another processor's rounding to turn a
// token or two: on this machine WER 6.2 % on phrase (11 errors in 178 words), 3.4 % on voice
// (6 in 175), every clip without speech empty, and speech.m4a word for word.
struct SetLimits
{
    const char* set;
    double maxWordErrorRate;
    double minSilentClipsEmpty; // share of the set's clips without speech that must give no text
};
constexpr SetLimits setLimits[] = {
    {"phrase", 0.08, 1.0},
    {"voice", 0.06, 1.0},
};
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
    int silentEmpty = 0;
    std::vector<const Clip*> mismatches;
};

SetFigures measure(const std::vector<Clip>& clips, const std::string& set)
{
    SetFigures figures;
    for (const Clip& clip : clips) {
        if (clip.set != set)
            continue;
        const WordErrors errors = wordErrors(clip.expected, clip.heard);
        if (clip.expected.empty()) {
            ++figures.silent;
            figures.silentEmpty += errors.exact() ? 1 : 0;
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
                "%d of %d clips without speech empty\n",
                set.c_str(), 100 * figures.errors.rate(), figures.errors.errors, figures.errors.words, figures.exact,
                figures.sentences, figures.silentEmpty, figures.silent);
    for (std::size_t i = 0; i < std::min<std::size_t>(5, figures.mismatches.size()); ++i) {
        const Clip& clip = *figures.mismatches[i];
        std::printf("  %s: \"%s\" → \"%s\"\n", clip.file.c_str(), clip.expected.c_str(), clip.heard.c_str());
    }
    std::fflush(stdout);
}

TEST_F(HeldOutAccuracy, EachSetStaysUnderItsWordErrorRate)
{
    for (const SetLimits& limits : setLimits) {
        SCOPED_TRACE(limits.set);
        const SetFigures figures = measure(s_clips, limits.set);
        print(limits.set, figures);
        ASSERT_GT(figures.errors.words, 0u) << "no sentences in the manifest for this set";
        ASSERT_GT(figures.silent, 0) << "no clips without speech in the manifest for this set";
        EXPECT_LE(figures.errors.rate(), limits.maxWordErrorRate);
        EXPECT_GE(figures.silentEmpty, limits.minSilentClipsEmpty * figures.silent);
    }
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
