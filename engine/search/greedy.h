// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/forward/run_state.h"
#include "engine/model/special_tokens.h"

#include <string>
#include <vector>

namespace voxlet::engine {

struct GreedyOptions
{
    std::string language = "en"; // multilingual models only
    bool translate = false; // multilingual models only: to English instead of transcribing
    int32_t maxTokens = 0; // most tokens to generate; 0: up to the end of the context
};

struct DecodedText
{
    std::vector<TokenId> tokens; // generated, without the start sequence and end-of-text
    std::string text; // the tokens' text, control tokens dropped, valid UTF-8
};

// The tokens a window's decoding starts with: start-of-transcript, then for multilingual
// models the language and the task, then no-timestamps. Throws Error(invalidArgument) for a
// language the vocabulary does not have.
std::vector<TokenId> startSequence(const Vocabulary& vocabulary, const GreedyOptions& options);

// Decodes the window last encoded on run, always taking the most likely token, until
// end-of-text, maxTokens or the end of the decoder's context.
DecodedText greedyDecode(RunState& run, const GreedyOptions& options = {});

} // namespace voxlet::engine
