// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/audio/audio_decoder.h"
#include "engine/audio/chunking.h"
#include "engine/engine_error.h"
#include "tests/support/engine/audio_test_tools.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace voxlet;
using engine::SampleRange;

namespace {

// Runs chunkAtPauses over made-up recordings and checks where it cuts and what it leaves out.
// Phrases, noise and silence are placed at known sample positions, so the returned ranges can be
// held against them. Ranges are half-open: begin belongs to a chunk, end does not. Helpers check
// the shape of the chunk list, whether a span survives in one piece and how much of it is covered.
// Noise comes from a generator with fixed seeds, which makes failures repeatable.
constexpr std::size_t rate = engine::kSampleRate;
constexpr std::size_t window = 30 * rate;

// Drops any fraction of a sample, so lengths that must add up have to be converted in the same
// pieces.
std::size_t seconds(double s)
{
    return static_cast<std::size_t>(s * rate);
}

// Adds uniform noise of the given peak amplitude to [begin, end), the same every run.
void addNoise(std::vector<float>& audio, std::size_t begin, std::size_t end, float amplitude)
{
    // Seeding with the start position gives separate stretches different noise.
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(begin);
    for (std::size_t i = begin; i < end; ++i) {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^23 run from 0 to just under 2; subtracting 1 centres them
        // on zero, and amplitude then scales the result.
        audio[i] += amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
}

// Ordered, never empty, never longer than the window, never overlapping.
void expectWellFormed(const std::vector<SampleRange>& chunks, std::size_t size, std::size_t maxWindow)
{
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_LT(chunks[i].begin, chunks[i].end) << "chunk " << i;
        EXPECT_LE(chunks[i].size(), maxWindow) << "chunk " << i;
        EXPECT_LE(chunks[i].end, size) << "chunk " << i;
        if (i > 0) {
            // Gaps are allowed, since long silence may be left out.
            EXPECT_LE(chunks[i - 1].end, chunks[i].begin) << "chunk " << i;
        }
    }
}

bool inOneChunk(const std::vector<SampleRange>& chunks, SampleRange span)
{
    return std::any_of(chunks.begin(), chunks.end(),
                       [&](const SampleRange& c) { return c.begin <= span.begin && span.end <= c.end; });
}

// Counts the samples of a span that lie in chunks: for span 100–200 and chunks 0–150 and 180–300
// it gives 50 + 20 = 70. The chunks must not overlap, or shared samples would count twice.
std::size_t overlap(const std::vector<SampleRange>& chunks, SampleRange span)
{
    std::size_t total = 0;
    for (const auto& c : chunks) {
        const std::size_t begin = std::max(c.begin, span.begin), end = std::min(c.end, span.end);
        // The sizes are unsigned, so a chunk outside the span must be caught before subtracting.
        total += end > begin ? end - begin : 0;
    }
    return total;
}

// Where |x| first and last exceeds a small level: the audible part of a synthesised phrase.
SampleRange audiblePart(const std::vector<float>& phrase)
{
    const auto loud = [](float x) { return std::abs(x) > 1e-3f; };
    const auto first = std::find_if(phrase.begin(), phrase.end(), loud);
    // Searching backwards and subtracting from rend() gives the index just past the last loud
    // sample. The phrase needs at least one such sample, or begin would end up after end.
    const auto last = std::find_if(phrase.rbegin(), phrase.rend(), loud);
    return {static_cast<std::size_t>(first - phrase.begin()), static_cast<std::size_t>(phrase.rend() - last)};
}

TEST(ChunkingTest, SpokenPhrasesAreCutAtThePausesBetweenThem)
{
    const char* sentences[] = {
        "The morning train left the station a little after seven",
        "Please remember to water the plants on the balcony",
        "Our meeting with the design team moved to Thursday afternoon",
        "The library will be closed for the holiday weekend",
        "She bought fresh bread and a jar of honey at the market",
        "We should book the tickets before the prices go up again",
        "The new bridge across the river opens next spring",
        "Send me the report when you have finished the last chapter",
        "The children built a snowman in the garden yesterday",
        "Turn left at the bakery and walk to the end of the street",
        "His old car finally broke down on the way to work",
        "The concert starts at eight so we should leave early",
        "Add two cups of flour and stir the batter slowly",
    };
    // Each pause follows the phrase of the same index. The 0 belongs to the eleventh phrase, which
    // the long silence follows instead.
    const double pauses[] = {1.0, 1.5, 2.0, 1.2, 0.8, 1.5, 2.5, 1.0, 1.8, 1.1, 0, 1.3, 1.0};
    // Eleven phrases (more than a window) before a long silence that fills the 75 s, two after.
    constexpr std::size_t longSilenceAfter = 11;

    QTemporaryDir folder;
    std::vector<std::vector<float>> phrases;
    for (const char* sentence : sentences) {
        const QString wav = folder.filePath(QString::number(phrases.size()) + ".wav");
        test::speakToWav(QString::fromUtf8(sentence), wav);
        phrases.push_back(engine::decodeAudioFile(wav.toStdString()));
    }
    std::size_t used = 0;
    for (std::size_t i = 0; i < phrases.size(); ++i)
        used += phrases[i].size() + seconds(pauses[i]);
    // How long the phrases last depends on the synthesiser, so this makes sure at least 15 s
    // remain for the silence; it also keeps the subtraction below from wrapping.
    ASSERT_LT(used + seconds(15), seconds(75));
    const std::size_t longSilence = seconds(75) - used;

    std::vector<float> audio;
    std::vector<SampleRange> spoken;
    SampleRange silence;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        const SampleRange part = audiblePart(phrases[i]);
        // Taken before the phrase is appended, while audio.size() is still its start.
        spoken.push_back({audio.size() + part.begin, audio.size() + part.end});
        audio.insert(audio.end(), phrases[i].begin(), phrases[i].end());
        // resize appends zeros, which is the silence of the pause.
        audio.resize(audio.size() + seconds(pauses[i]));
        if (i == longSilenceAfter - 1) {
            silence = {audio.size(), audio.size() + longSilence};
            audio.resize(audio.size() + longSilence);
        }
    }
    // Exact, because both passes convert each pause separately and so drop the same fractions.
    ASSERT_EQ(audio.size(), seconds(75));
    addNoise(audio, 0, audio.size(), 0.003f); // a quiet room's noise floor, about −55 dBFS

    const auto chunks = engine::chunkAtPauses(audio, window);

    expectWellFormed(chunks, audio.size(), window);
    // Eleven phrases exceed one window and need two chunks; those after the omitted silence need
    // at least one more.
    EXPECT_GE(chunks.size(), 3u);
    EXPECT_GT(chunks.front().size(), window / 2) << "the first cut is not near the end of its window";
    for (std::size_t i = 0; i < spoken.size(); ++i)
        EXPECT_TRUE(inOneChunk(chunks, spoken[i])) << "phrase " << i << " was cut";
    // Half a second in all may remain as a margin around the neighbouring speech.
    EXPECT_LE(overlap(chunks, silence), seconds(0.5)) << "the long silence was kept";
}

// Speech without pauses: syllables of noise with short dips between them, and two deeper dips
// where the cuts belong.
TEST(ChunkingTest, SpeechWithoutPausesIsCutAtItsQuietestMoment)
{
    std::vector<float> audio(seconds(70));
    // The first dip lies 26 s in, the second 24 s later, and 20 s follow it. Each stretch fits
    // into a 30 s window, so two cuts are enough.
    const SampleRange deepDips[] = {{seconds(26), seconds(26.15)}, {seconds(50), seconds(50.15)}};
    // Each 0.26 s holds 0.2 s of loud noise and a dip at a tenth of its amplitude. The deeper dips
    // are ten times quieter again.
    for (std::size_t syllable = 0; syllable < audio.size(); syllable += seconds(0.26)) {
        const std::size_t end = std::min(audio.size(), syllable + seconds(0.2));
        addNoise(audio, syllable, end, 0.3f);
        addNoise(audio, end, std::min(audio.size(), syllable + seconds(0.26)), 0.03f);
    }
    for (const auto& dip : deepDips) {
        // addNoise adds to what is there, so the syllables must be cleared first or the dip would
        // stay loud.
        std::fill(audio.begin() + static_cast<long>(dip.begin), audio.begin() + static_cast<long>(dip.end), 0.0f);
        addNoise(audio, dip.begin, dip.end, 0.003f);
    }

    const auto chunks = engine::chunkAtPauses(audio, window);

    expectWellFormed(chunks, audio.size(), window);
    // Must stop the test on a mismatch: the loop below uses the chunk index to look up one of two
    // dips.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().begin, 0u);
    EXPECT_EQ(chunks.back().end, audio.size());
    // Written as i + 1 < size() because size() - 1 would wrap for an empty list.
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].end, chunks[i + 1].begin) << "nothing is left out between chunks";
        EXPECT_GE(chunks[i].end, deepDips[i].begin) << "cut " << i;
        EXPECT_LE(chunks[i].end, deepDips[i].end) << "cut " << i;
    }
}

TEST(ChunkingTest, ShortOrSilentAudio)
{
    std::vector<float> quietNoise(seconds(60));
    addNoise(quietNoise, 0, quietNoise.size(), 0.0005f); // about −70 dBFS
    std::vector<float> speechOfOneWindow(window);
    addNoise(speechOfOneWindow, 0, window, 0.3f);

    // Audio that fits in one window comes back as a single chunk even when silent. Longer audio
    // with nothing above a quiet noise floor gives no chunks, and NaN counts as silence.
    const struct
    {
        const char* name;
        std::vector<float> audio;
        std::vector<SampleRange> expected;
    } cases[] = {
        {"empty", {}, {}},
        {"within one window, silent", std::vector<float>(seconds(10)), {{0, seconds(10)}}},
        {"exactly one window", speechOfOneWindow, {{0, window}}},
        {"a minute of digital silence", std::vector<float>(seconds(60)), {}},
        {"a minute of a quiet noise floor", quietNoise, {}},
        {"a minute of NaN", std::vector<float>(seconds(60), NAN), {}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(engine::chunkAtPauses(row.audio, window), row.expected) << row.name;
    // One sample below the smallest window used in the next test: too small a window is refused
    // with an error.
    EXPECT_THROW(engine::chunkAtPauses(speechOfOneWindow, 319), engine::Error);
}

// Small test models have windows of a second or less: whatever the window, no burst of sound
// is lost and no chunk is too long.
TEST(ChunkingTest, EverySoundLandsInAChunkWhateverTheWindow)
{
    std::vector<float> audio(seconds(20));
    std::vector<SampleRange> bursts;
    std::uint32_t state = 99;
    const auto next = [&state](std::size_t range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::size_t>(state >> 8) % range;
    };
    // Bursts last from 0.05 s to just under 2.05 s with gaps of 0.02 s to just under 1.02 s; the
    // last burst is clipped to the end. The body moves the position on, so the loop has no step of
    // its own.
    for (std::size_t at = seconds(0.3); at < audio.size();) {
        const std::size_t end = std::min(audio.size(), at + seconds(0.05) + next(seconds(2)));
        addNoise(audio, at, end, 0.2f);
        bursts.push_back({at, end});
        at = end + seconds(0.02) + next(seconds(1));
    }

    for (const std::size_t maxWindow : {std::size_t {320}, seconds(0.5), seconds(1), seconds(3), seconds(7.3)}) {
        const auto chunks = engine::chunkAtPauses(audio, maxWindow);
        expectWellFormed(chunks, audio.size(), maxWindow);
        // Bursts can be longer than the smaller windows and then have to be split. Coverage is
        // therefore summed over all chunks instead of asking for one chunk that holds the burst.
        for (const auto& burst : bursts)
            EXPECT_EQ(overlap(chunks, burst), burst.size()) << "window " << maxWindow << ", burst at " << burst.begin;
    }
}

} // namespace
