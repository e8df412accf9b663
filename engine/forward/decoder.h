// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/forward/run_state.h"
#include "engine/model/special_tokens.h"

#include <span>

namespace voxlet::engine {

// One decoder step: feeds tokens at the next positions of the cache (after the window was
// encoded) and returns the logits (n_vocab values) for the token after the last one. The view
// stays valid until the next step. Searches build on this: greedy, sampling, beams.
// Throws Error(invalidArgument) for an empty list, a token outside the vocabulary, or tokens
// beyond the context (n_text_ctx).
std::span<const float> decodeStep(RunState& run, std::span<const TokenId> tokens);

} // namespace voxlet::engine
