// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/special_tokens.h"

#include <cstddef>
#include <span>

namespace voxlet::engine {

// How much of a decoded window is done with, as Whisper moves through long audio.
struct WindowProgress
{
    std::size_t keptTokens = 0; // the leading tokens that belong to finished segments
    std::size_t advance = 0; // samples from the window's start to the next window's
};

// A window's tokens split by their timestamps. When its segments end with a segment still open
// (text after the last closing timestamp, cut by end-of-text or the sample length), that text is
// dropped and the next window starts at the last closing timestamp, to hear it whole. Otherwise
// the window is done to the end of its audio (`contentSamples`) — except that when the audio goes
// on past the window and the window ends with a single closing timestamp (the model saying that
// nothing more is spoken), the next window starts no later than `clipSamples` before the
// window's end, so that a word cut by the window's edge is heard again. The advance is never 0.
WindowProgress windowProgress(std::span<const TokenId> tokens, const SpecialTokens& special, std::size_t contentSamples,
                              bool audioContinues, std::size_t clipSamples);

} // namespace voxlet::engine
