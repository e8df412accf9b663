// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/engine/synthetic_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>

namespace voxlet::engine::testing {

namespace {

// Builds repeatable test audio in memory and writes samples out as WAV files. speechAndPauses lays
// a faint noise floor over the whole length, then adds louder, pulsing noise inside each span, all
// drawn from one Noise generator. writeWav emits a 44-byte header followed by the samples, with
// put writing each number at the exact width of its type.
constexpr double rate = 16000;

class Noise
{
public:
    float next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 16777215, divided by 2^23 give 0 to just under 2, so the result
        // lies in [-1, 1).
        return static_cast<float>(m_state >> 8) / 8388608.0f - 1.0f;
    }

private:
    std::uint32_t m_state = 12345u;
};

template <typename T> void put(std::ofstream& out, T value)
{
    out.write(reinterpret_cast<const char*>(&value), sizeof value); // little-endian here
}

} // namespace

std::vector<float> speechAndPauses(double seconds, const std::vector<Span>& spoken)
{
    std::vector<float> audio(static_cast<std::size_t>(seconds * rate));
    Noise noise;
    for (float& sample : audio)
        sample = 0.003f * noise.next();
    for (const auto& [from, to] : spoken) {
        const auto begin = static_cast<std::size_t>(from * rate);
        const auto end = std::min(audio.size(), static_cast<std::size_t>(to * rate));
        for (std::size_t i = begin; i < end; ++i) {
            const double t = static_cast<double>(i - begin) / rate;
            // Swings between 0.2 and 1.0 four times a second, so the bursts peak between 0.06 and
            // 0.3, well above the 0.003 floor.
            const double syllable = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t);
            audio[i] += static_cast<float>(0.3 * syllable) * noise.next();
        }
    }
    return audio;
}

void writeWav(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t sampleRate)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The file size less the first 8 bytes: 3 samples make 6 data bytes, so 42 here and a 50-byte
    // file.
    put<std::uint32_t>(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put<std::uint32_t>(out, 16);
    put<std::uint16_t>(out, 1); // PCM
    put<std::uint16_t>(out, 1); // mono
    put<std::uint32_t>(out, sampleRate);
    put<std::uint32_t>(out, sampleRate * 2); // bytes per second
    put<std::uint16_t>(out, 2); // bytes per frame
    put<std::uint16_t>(out, 16);
    out.write("data", 4);
    put<std::uint32_t>(out, dataBytes);
    // Clamping first keeps loud samples from overflowing 16 bits: 1.5 is written as 32767 and -1.5
    // as -32767.
    for (const float s : samples)
        put<std::int16_t>(out, static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)));
}

} // namespace voxlet::engine::testing
