// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/forward/run_state.h"

#include <span>

namespace voxlet::engine {

// Runs the audio encoder on one window of log-mel: n_mels rows of 2·n_audio_ctx frames, row
// per mel band. Leaves the output in run.encoderOutput(), prepares the decoder's
// cross-attention keys and values for this window and empties the decoder's cache.
// Throws Error(invalidArgument) when the mel does not have the window's size.
void encode(RunState& run, std::span<const float> mel);

} // namespace voxlet::engine
