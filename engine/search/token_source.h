// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/special_tokens.h"
#include "engine/model/vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace voxlet::engine {

// Samples per timestamp step (20 ms at 16 kHz): one encoder position, two mel frames.
inline constexpr std::size_t samplesPerTimestamp = 320;

// What the search asks of a model: encode a window of audio, then the logits of the next token
// after a sequence of tokens. The model's source wraps the encoder and the decoder's cache;
// tests script the logits.
class TokenSource
{
public:
    virtual ~TokenSource() = default;

    virtual const Vocabulary& vocabulary() const = 0;
    // The most tokens a sequence may hold (n_text_ctx).
    virtual int32_t textContext() const = 0;
    // Timestamp steps one window spans (n_audio_ctx): 1500 for the published models.
    virtual int32_t windowPositions() const = 0;

    std::size_t windowSamples() const { return static_cast<std::size_t>(windowPositions()) * samplesPerTimestamp; }

    // Makes the window of these samples (at most windowSamples(), zero-padded) the current one.
    virtual void encodeWindow(std::span<const float> samples) = 0;

    // The logits (vocabulary().size() values) of the token after `sequence`, which is not empty
    // and at most textContext() long. The view stays valid until the next call.
    virtual std::span<const float> logits(std::span<const TokenId> sequence) = 0;
};

} // namespace voxlet::engine
