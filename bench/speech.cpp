// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/speech.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace voxlet::bench {

namespace {

// Produces a given length of speech at 16 kHz by having espeak-ng speak a fixed passage into a
// temporary WAV file, reading that file back and resampling it. The text is repeated until it is
// long enough, and readWave walks the file's chunks for the sample rate and samples. The passage
// goes into a shell command between single quotes, so it must not contain one.
const char* passage = "The quick brown fox jumps over the lazy dog. Please remember to buy milk, bread and "
                      "a dozen eggs on the way home tonight. The meeting has been moved to Thursday at half "
                      "past ten, in the small room on the second floor. Could you send me the report before "
                      "lunch so that I can read it on the train? It rained all morning, but the afternoon "
                      "was bright and warm, and the children played in the garden until dinner. ";

struct Wave
{
    int rate = 0;
    std::vector<float> samples;
};

// A 16-bit mono PCM WAV file, as espeak-ng writes it.
Wave readWave(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Wave wave;
    // Chunks start after the 12-byte RIFF/WAVE header, each with a 4-byte id and a 4-byte size. A
    // file that could not be read leaves no bytes, so the loop is skipped and the check below
    // throws.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        const std::string id(&bytes[at], 4);
        if (id == "fmt " && at + 16 <= bytes.size()) {
            std::memcpy(&wave.rate, &bytes[at + 12], 4);
        } else if (id == "data") {
            // The declared size is capped at the bytes present, so a header that promises more
            // than was written does not cause a read past the end.
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            for (std::size_t i = 0; i < count; ++i) {
                int16_t v = 0;
                std::memcpy(&v, &bytes[at + 8 + 2 * i], 2);
                // Scales to -1 up to just under 1: -32768 becomes -1.0 and 16384 becomes 0.5.
                wave.samples.push_back(static_cast<float>(v) / 32768.0f);
            }
        }
        // RIFF pads odd chunks to an even length: a size of 5 moves on by 14 bytes, not 13.
        at += 8 + size + (size & 1);
    }
    if (wave.rate <= 0 || wave.samples.empty()) {
        throw std::runtime_error("espeak-ng wrote no audio");
    }
    return wave;
}

} // namespace

std::vector<float> synthesizeSpeech(double seconds)
{
    // The process id keeps benchmarks running at the same time from sharing one file.
    const auto path = std::filesystem::temp_directory_path() / ("voxlet-bench-" + std::to_string(::getpid()) + ".wav");
    std::string text;
    // Speech at 160 words a minute uses fewer than 20 characters a second, so this overshoots. For
    // 30 seconds it wants 600 characters and appends the passage twice.
    while (text.size() < static_cast<std::size_t>(seconds * 20)) {
        text += passage;
    }
    const std::string command = "espeak-ng -v en -s 160 -w '" + path.string() + "' '" + text + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("espeak-ng failed (is it installed?)");
    }
    const Wave wave = readWave(path.string());
    std::filesystem::remove(path);

    // Linear interpolation to 16 kHz is plenty for benchmark input.
    const auto wanted = static_cast<std::size_t>(seconds * 16000);
    // Starts as silence, so speech that ends early still gives exactly the wanted number of
    // samples.
    std::vector<float> out(wanted, 0.0f);
    const double step = static_cast<double>(wave.rate) / 16000.0;
    for (std::size_t i = 0; i < wanted; ++i) {
        // At a rate of 22050 the step is 1.378125, so output 1 mixes about 62% of sample 1 with
        // 38% of sample 2.
        const double source = static_cast<double>(i) * step;
        const auto j = static_cast<std::size_t>(source);
        if (j + 1 >= wave.samples.size()) {
            break;
        }
        const auto f = static_cast<float>(source - static_cast<double>(j));
        out[i] = wave.samples[j] * (1 - f) + wave.samples[j + 1] * f;
    }
    return out;
}

} // namespace voxlet::bench
