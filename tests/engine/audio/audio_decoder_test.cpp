// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/audio/audio_decoder.h"
#include "engine/engine_error.h"
#include "tests/support/engine/audio_test_tools.h"
#include "tests/support/engine/synthetic_audio.h"

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace voxlet;
using engine::ErrorKind;

namespace {

// Decodes one spoken sentence from several formats and compares the samples with a reference, then
// feeds in broken, foreign and extreme input and checks which kind of error comes back. The suite
// setup synthesises the sentence as WAV and converts it into the other formats, in one folder
// shared by the tests. Tests add their own files to that folder, so a new file needs a name not
// used elsewhere. WAV is compared sample by sample; lossy formats are judged by length and
// correlation, since their samples differ from the source.
constexpr long lengthTolerance = engine::kSampleRate * 60 / 1000; // 60 ms

// Expects raw floats without a header. The division drops an incomplete value at the end, and
// memcpy avoids reading the bytes through a float pointer.
std::vector<float> floatsOf(const QByteArray& bytes)
{
    std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The folder is static because googletest calls SetUpTestSuite once, before the first test and
// without a fixture object. Speech synthesis and encoding are thus not repeated for each test.
class AudioDecoderTest : public ::testing::Test
{
protected:
    // One spoken sentence as WAV and in the compressed formats phones and players write,
    // made once for the whole suite.
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_folder->isValid());
        const QString wav = path("speech.wav");
        test::speakToWav(QStringLiteral("The quick brown fox jumps over the lazy dog. It was a bright cold day."), wav);
        test::convertAudio(wav, {"-c:a", "aac"}, path("speech.m4a"));
        // This flag moves the index in front of the sound data. Cut in half, such a file still has
        // its index but lacks samples, while the plain one loses the index itself.
        test::convertAudio(wav, {"-c:a", "aac", "-movflags", "+faststart"}, path("speech-indexed.m4a"));
        test::convertAudio(wav, {"-c:a", "aac", "-ar", "44100", "-ac", "2"}, path("speech-stereo.m4a"));
        test::convertAudio(wav, {"-c:a", "libmp3lame"}, path("speech.mp3"));
        test::convertAudio(wav, {"-c:a", "libopus"}, path("speech.opus"));
        // Bare 32-bit little-endian floats, mono at 16 kHz: the reference for the WAV test.
        test::convertAudio(wav, {"-ar", "16000", "-ac", "1", "-f", "f32le"}, path("speech.f32"));
    }

    // Deletes the folder when the suite ends and not at program exit.
    static void TearDownTestSuite() { s_folder.reset(); }

    static QString path(const QString& name) { return s_folder->filePath(name); }
    static std::string file(const QString& name) { return path(name).toStdString(); }

    static inline std::unique_ptr<QTemporaryDir> s_folder;
};

TEST_F(AudioDecoderTest, WavResamplesAsFfmpegDoes)
{
    const auto decoded = engine::decodeAudioFile(file("speech.wav"));
    const auto expected = floatsOf(test::readFile(path("speech.f32")));
    // Must stop the test on a mismatch, because the loop below indexes both vectors by the size of
    // one.
    ASSERT_EQ(decoded.size(), expected.size());
    float largestDifference = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i)
        largestDifference = std::max(largestDifference, std::abs(decoded[i] - expected[i]));
    // Full scale is 1.0, so this leaves room for rounding in the resampler but not for a different
    // filter or a shift.
    EXPECT_LT(largestDifference, 1e-4f);
}

TEST_F(AudioDecoderTest, CompressedFormatsDecodeToTheirSourceSpeech)
{
    const struct
    {
        const char* name;
        const char* file;
        // Opus gets a lower floor than AAC and MP3.
        double minCorrelation;
    } cases[] = {
        {"AAC in .m4a", "speech.m4a", 0.99},
        {"AAC, 44.1 kHz stereo, mixed down", "speech-stereo.m4a", 0.99},
        {"MP3", "speech.mp3", 0.99},
        {"Opus", "speech.opus", 0.95},
    };
    // The decoder's own WAV output serves as the reference; the test above ties it to ffmpeg's.
    const auto source = engine::decodeAudioFile(file("speech.wav"));
    for (const auto& row : cases) {
        const auto decoded = engine::decodeAudioFile(file(row.file));
        // Codecs work in whole frames, so the length may be slightly off. At 16 kHz the tolerance
        // is 960 samples.
        EXPECT_NEAR(static_cast<long>(decoded.size()), static_cast<long>(source.size()), lengthTolerance) << row.name;
        // Encoder priming is normally removed on decoding; allow a little misalignment all the same.
        EXPECT_GT(test::bestCorrelation(source, decoded, 800), row.minCorrelation) << row.name;
    }
}

// Every packet is there, but the timestamps jump a second after the first second: the file
// states a second more than its samples hold, and still is no partial copy.
TEST_F(AudioDecoderTest, AGapInTheTimestampsIsNoSignOfACutFile)
{
    const QString gapped = path("speech-gap.m4a");
    // Packets are copied without re-encoding. Those at one second or later get 1/TB ticks added,
    // which is one second: a packet at 1.5 s moves to 2.5 s, one at 0.5 s stays. The backslashes
    // keep the commas inside the expression from being read as separators.
    test::convertAudio(path("speech.m4a"), {"-c", "copy", "-bsf:a", "setts=ts=TS+if(gte(TS*TB\\,1)\\,1/TB\\,0)"},
                       gapped);
    // The expected length is that of the ungapped file, so the gap must not be filled with silence
    // either; a second is far beyond the tolerance.
    const auto decoded = engine::decodeAudioFile(gapped.toStdString());
    EXPECT_NEAR(static_cast<long>(decoded.size()),
                static_cast<long>(engine::decodeAudioFile(file("speech.m4a")).size()), lengthTolerance);
}

TEST_F(AudioDecoderTest, BytesInMemoryDecodeAsTheFileDoes)
{
    const QByteArray bytes = test::readFile(path("speech.m4a"));
    const auto fromMemory
        = engine::decodeAudioBytes(std::as_bytes(std::span(bytes.constData(), bytes.size())), "speech");
    // Exact equality is fair here: both ways decode the same compressed bytes.
    EXPECT_EQ(fromMemory, engine::decodeAudioFile(file("speech.m4a")));
}

TEST_F(AudioDecoderTest, BadFilesGiveATypedErrorNamingTheFile)
{
    const QByteArray m4a = test::readFile(path("speech.m4a"));
    const QByteArray indexed = test::readFile(path("speech-indexed.m4a"));
    const QByteArray mp3 = test::readFile(path("speech.mp3"));
    QByteArray damaged = m4a;
    // An MP4 box starts with a four-byte size and a four-letter tag. The overwriting begins after
    // the "mdat" tag and stops before the size of "moov", so the index stays intact and only the
    // sound is spoilt. This relies on speech.m4a having its index last.
    const qsizetype payload = damaged.indexOf("mdat") + 4;
    for (qsizetype i = payload; i < damaged.indexOf("moov") - 8; ++i)
        damaged[i] = static_cast<char>((i * 7919) >> 3);
    // Computed from the position, so the bytes are the same on every run.
    QByteArray noise(20'000, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 24);

    test::writeFile(path("empty.m4a"), {});
    test::writeFile(path("notes.txt"), "Milk, eggs, bread.\nCall the plumber.\n");
    test::writeFile(path("noise.bin"), noise);
    test::writeFile(path("truncated.m4a"), m4a.left(m4a.size() / 2));
    test::writeFile(path("truncated-indexed.m4a"), indexed.left(indexed.size() / 2));
    test::writeFile(path("truncated.mp3"), mp3.left(mp3.size() / 2));
    test::writeFile(path("damaged.m4a"), damaged);
    engine::testing::writeWav(file("gigahertz.wav"), std::vector<float>(64, 0.01f), 1'895'841'408);
    // Half a second of plain colour with no audio stream: a valid media file that still has
    // nothing to decode.
    test::runTool(
        QStringLiteral("ffmpeg"),
        {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=32x32:d=0.5", "-c:v", "mpeg4", path("video.mp4")});

    // The kinds draw a line: io when the path cannot be read as a file, format when no audio is
    // found in it, corrupt when audio is recognised but incomplete or garbled, unsupported for an
    // absurd sample rate.
    const struct
    {
        const char* name;
        QString path;
        ErrorKind kind;
    } cases[] = {
        {"missing", path("absent.m4a"), ErrorKind::io},
        {"a folder", s_folder->path(), ErrorKind::io},
        {"empty", path("empty.m4a"), ErrorKind::format},
        {"text", path("notes.txt"), ErrorKind::format},
        {"random bytes", path("noise.bin"), ErrorKind::format},
        {"video without sound", path("video.mp4"), ErrorKind::format},
        {"m4a cut short", path("truncated.m4a"), ErrorKind::corrupt},
        {"m4a with its index first, cut short", path("truncated-indexed.m4a"), ErrorKind::corrupt},
        {"MP3 cut short", path("truncated.mp3"), ErrorKind::corrupt},
        {"m4a with a garbled payload", path("damaged.m4a"), ErrorKind::corrupt},
        {"a sample rate of 1.9 GHz", path("gigahertz.wav"), ErrorKind::unsupported},
    };
    for (const auto& row : cases) {
        try {
            engine::decodeAudioFile(row.path.toStdString());
            // ADD_FAILURE does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << row.name << ": decoded without an error";
        } catch (const engine::Error& error) {
            EXPECT_EQ(error.kind(), row.kind) << row.name << ": " << error.what();
            // The message must hold the whole path, not just the file name.
            EXPECT_NE(std::string(error.what()).find(row.path.toStdString()), std::string::npos)
                << row.name << ": " << error.what();
        }
    }
}

// A file must not make the decoder read anything but itself: no protocols in the path, no
// playlists or concatenation lists that name other files.
TEST_F(AudioDecoderTest, ReadsNothingButTheFileItself)
{
    // Both lists play with the ffmpeg command-line tool.
    const QString speech = path("speech.wav");
    // A raw AAC stream for the playlist to name as its segment.
    test::convertAudio(speech, {"-c:a", "aac"}, path("speech.aac"));
    test::writeFile(path("list.ffconcat"), "ffconcat version 1.0\nfile '" + speech.toUtf8() + "'\n");
    test::writeFile(path("list.m3u8"),
                    "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:5,\n" + path("speech.aac").toUtf8()
                        + "\n#EXT-X-ENDLIST\n");
    for (const QString& name : {QStringLiteral("list.ffconcat"), QStringLiteral("list.m3u8")})
        EXPECT_THROW(engine::decodeAudioFile(file(name)), engine::Error) << name.toStdString();
    try {
        // Taken literally, this names a file that does not exist, hence the io error; read as a
        // protocol, it would open the speech.
        engine::decodeAudioFile("file:" + speech.toStdString());
        ADD_FAILURE() << "a protocol prefix was followed";
    } catch (const engine::Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::io) << error.what();
    }
}

// Float WAV can hold values no microphone makes; none of them may reach the spectrogram.
TEST_F(AudioDecoderTest, FloatSamplesComeOutFiniteAndInRange)
{
    // An ordinary value comes first, so that decoded[0] can be checked for passing through
    // unchanged.
    const float pattern[] = {0.25f, NAN, INFINITY, -INFINITY, 1e30f, -7.0f, -0.5f};
    QByteArray data;
    for (int i = 0; i < 2000; ++i)
        data.append(reinterpret_cast<const char*>(pattern), sizeof pattern);
    const auto le32 = [](std::uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    const auto le16 = [](std::uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    // In order: format tag, channels, sample rate, bytes per second (16000 × 4), bytes per frame
    // and bits per sample. Together they make the 16 bytes announced below.
    const QByteArray format = le16(3) + le16(1) + le32(16000) + le32(64000) + le16(4) + le16(32); // IEEE float, mono
    const QByteArray body
        = "WAVEfmt " + le32(16) + format + "data" + le32(static_cast<std::uint32_t>(data.size())) + data;
    test::writeFile(path("float.wav"), "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body);

    const auto decoded = engine::decodeAudioFile(file("float.wav"));
    // One output sample per input sample: bad values must be replaced, not dropped.
    ASSERT_EQ(decoded.size(), 2000u * std::size(pattern));
    // Any comparison with NaN is false, so this one test also rules out NaN, and infinities too.
    EXPECT_TRUE(std::all_of(decoded.begin(), decoded.end(), [](float s) { return std::abs(s) <= 1.0f; }));
    EXPECT_FLOAT_EQ(decoded[0], 0.25f);
}

TEST_F(AudioDecoderTest, RefusesAudioLongerThanTheLimit)
{
    // One uncompressed and one compressed file, so the limit is checked for both.
    for (const char* name : {"speech.wav", "speech.m4a"}) {
        try {
            engine::decodeAudioFile(file(name), {.maxSeconds = 2});
            ADD_FAILURE() << name << ": decoded past the limit";
        } catch (const engine::Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::resourceLimit) << name;
            EXPECT_NE(std::string(error.what()).find("limit of 2.0 s"), std::string::npos) << error.what();
        }
    }
    // The same speech passes with a larger limit, so the refusals above come from its length.
    EXPECT_FALSE(engine::decodeAudioFile(file("speech.m4a"), {.maxSeconds = 10}).empty());
}

} // namespace
