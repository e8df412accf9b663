// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/audio/log_mel.h"
#include "engine/engine_error.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

using namespace voxlet;

namespace {

// Values from torch.stft and a NumPy mel filter bank (tools/reference/make_log_mel_reference.py).
// The output is (log10 + 4) / 4, so 2e-4 is under 0.01 dB.
constexpr float referenceTolerance = 2e-4f;

// Compares log-mel spectrograms with values stored in a binary file and checks how the transform
// treats reuse, silence and bad shapes. The file is read front to back by a cursor over its bytes:
// marker, signal, then each case with its two dimensions and its values. The tests build a
// spectrogram from a case's dimensions, run it on the shared signal and bound the largest single
// difference.
struct ReferenceCase
{
    int nMel = 0;
    int nFrames = 0;
    std::vector<float> logMel;
};

struct Reference
{
    std::vector<float> signal;
    std::vector<ReferenceCase> cases;
};

class ByteReader
{
public:
    explicit ByteReader(std::vector<char> bytes)
        : m_bytes(std::move(bytes))
    {
    }

    // Reads go strictly in file order, since each call moves the position on by sizeof(T). T must
    // be trivially copyable, and its bytes are taken in the machine's own order.
    template <typename T> T next()
    {
        T value {};
        // Checked before the copy, so a truncated file ends in an exception and the position never
        // passes the end.
        if (m_position + sizeof(T) > m_bytes.size())
            throw std::runtime_error("log-mel reference file is too short");
        // memcpy because a value may start at any byte: after an odd number of 16-bit samples, the
        // 32-bit case count is not aligned to four.
        std::memcpy(&value, m_bytes.data() + m_position, sizeof(T));
        m_position += sizeof(T);
        return value;
    }

private:
    std::vector<char> m_bytes;
    std::size_t m_position = 0;
};

Reference loadReference()
{
    const char* folder = std::getenv("VOXLET_TEST_DATA");
    const std::string path = std::string(folder ? folder : "tests/data") + "/audio/log_mel_reference.bin";
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    ByteReader in(std::vector<char>(std::istreambuf_iterator<char>(file), {}));
    // The constant spells the marker backwards because a little-endian read puts the first byte, V
    // (0x56), lowest.
    if (in.next<std::uint64_t>() != 0x4c454d474f4c5856) // "VXLOGMEL"
        throw std::runtime_error("not a log-mel reference file");
    Reference reference;
    reference.signal.resize(in.next<std::uint32_t>());
    // Dividing by 32768 maps the 16-bit range to [-1, 1): -32768 gives -1.0 and 16384 gives 0.5.
    for (float& sample : reference.signal)
        sample = in.next<std::int16_t>() / 32768.0f;
    reference.cases.resize(in.next<std::uint32_t>());
    for (auto& row : reference.cases) {
        row.nMel = static_cast<int>(in.next<std::uint32_t>());
        row.nFrames = static_cast<int>(in.next<std::uint32_t>());
        // Both factors are widened before the multiplication, so the product is not formed in int.
        row.logMel.resize(static_cast<std::size_t>(row.nMel) * static_cast<std::size_t>(row.nFrames));
        for (float& value : row.logMel)
            value = in.next<float>();
    }
    return reference;
}

// The length of a sets the range, so b must hold at least as many values.
float largestDifference(std::span<const float> a, std::span<const float> b)
{
    float largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

TEST(LogMelTest, MatchesTheTorchReference)
{
    const Reference reference = loadReference();
    ASSERT_EQ(reference.cases.size(), 2u);
    for (const auto& row : reference.cases) {
        engine::LogMelSpectrogram mel(engine::slaneyMelFilters(row.nMel), row.nFrames);
        std::vector<float> out(mel.outputSize());
        mel.compute(reference.signal, out);
        EXPECT_LT(largestDifference(out, row.logMel), referenceTolerance) << row.nMel << " bands";
    }
}

TEST(LogMelTest, EachWindowStandsAlone)
{
    const Reference reference = loadReference();
    const auto& row = reference.cases.front();
    engine::LogMelSpectrogram mel(engine::slaneyMelFilters(row.nMel), row.nFrames);
    std::vector<float> out(mel.outputSize());
    // A loud constant signal goes first through the same object and buffer. If its peak or samples
    // carried over, the second result would miss the reference.
    std::vector<float> loud(reference.signal.size(), 0.9f);
    mel.compute(loud, out);
    mel.compute(reference.signal, out);
    EXPECT_LT(largestDifference(out, row.logMel), referenceTolerance);

    // Silence has nothing above the floor: every value is the clamp's (log10(1e-10) + 4) / 4.
    mel.compute({}, out);
    for (const float value : out)
        ASSERT_FLOAT_EQ(value, -1.5f);
}

TEST(LogMelTest, RefusesShapesThatDoNotFit)
{
    const auto filters = engine::slaneyMelFilters(80);
    auto ragged = filters;
    // One weight fewer leaves a filter bank whose size no longer agrees with its dimensions.
    ragged.weights.pop_back();
    EXPECT_THROW(engine::LogMelSpectrogram(ragged, 100), engine::Error);
    EXPECT_THROW(engine::LogMelSpectrogram(filters, 1), engine::Error);
    EXPECT_THROW(engine::slaneyMelFilters(0), engine::Error);

    engine::LogMelSpectrogram mel(filters, 100);
    // Room for 99 frames where the object makes 100: 7920 values instead of 8000. The empty signal
    // is not the cause of the throw, as the silence test passes one too.
    std::vector<float> out(80 * 99);
    EXPECT_THROW(mel.compute({}, out), engine::Error);
}

} // namespace
