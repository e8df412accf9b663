// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes through the decoder: any outcome but a typed error or samples is a fault.
#include "engine/audio/audio_decoder.h"
#include "engine/engine_error.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A short limit keeps each run fast; the limit itself is what is being exercised.
    const voxlet::engine::DecodeLimits limits {.maxSeconds = 60};
    try {
        const auto samples = voxlet::engine::decodeAudioBytes(std::span(reinterpret_cast<const std::byte*>(data), size),
                                                              "fuzz-input", limits);
        if (samples.size() > 60 * voxlet::engine::kSampleRate)
            std::abort();
        for (const float s : samples) {
            if (!std::isfinite(s))
                std::abort();
        }
    } catch (const voxlet::engine::Error&) {
    }
    return 0;
}
