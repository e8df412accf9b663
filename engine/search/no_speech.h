// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/special_tokens.h"
#include "engine/search/decoding_options.h"

#include <span>

namespace voxlet::engine {

// The probability of the no-speech token among the logits that follow start-of-transcript,
// before any rule is applied: how sure the model is that the window holds no speech.
double noSpeechProbability(std::span<const float> logitsAfterStart, const SpecialTokens& special);

// A window is silent when the model finds no speech likely and what it decoded is unlikely too:
// a confident text overrules the no-speech token.
bool isSilent(double noSpeechProb, double averageLogProb, const DecodingOptions& options);

} // namespace voxlet::engine
