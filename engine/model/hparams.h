// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

namespace voxlet::engine {

// The model's shape, in the order the ggml file stores it.
struct HyperParams
{
    int32_t nVocab = 0;
    int32_t nAudioCtx = 0;
    int32_t nAudioState = 0;
    int32_t nAudioHead = 0;
    int32_t nAudioLayer = 0;
    int32_t nTextCtx = 0;
    int32_t nTextState = 0;
    int32_t nTextHead = 0;
    int32_t nTextLayer = 0;
    int32_t nMels = 0;
    int32_t ftype = 0;

    static constexpr int count = 11;
    std::array<int32_t, count> toArray() const;
    static HyperParams fromArray(const std::array<int32_t, count>& values);

    // Mel frames in one encoder window: the first convolution keeps them, the second halves them.
    int32_t windowFrames() const { return 2 * nAudioCtx; }

    // Throws Error (corrupt or unsupported) when the shape cannot be a model this engine runs.
    void validate() const;

    bool operator==(const HyperParams&) const = default;
};

} // namespace voxlet::engine
