// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/search/greedy.h"

#include "engine/engine_error.h"
#include "engine/forward/decoder.h"

#include <algorithm>

namespace voxlet::engine {

// Turns an encoded window into text by repeatedly taking the token with the highest logit. The
// start sequence is fed first, in pieces, and then each chosen token goes back to the decoder
// alone to get the logits for the next choice. The run carries the decoder's cache between steps,
// so its length must be reset before the first piece.
std::vector<TokenId> startSequence(const Vocabulary& vocabulary, const GreedyOptions& options)
{
    const SpecialTokens& special = vocabulary.special();
    std::vector<TokenId> tokens {special.startOfTranscript};
    // An English-only model ignores both the language and the translate option, and its sequence
    // has just two tokens.
    if (special.multilingual) {
        auto language = special.languageToken(options.language);
        if (!language) {
            throw Error(ErrorKind::invalidArgument, "the model has no language '" + options.language + "'");
        }
        tokens.push_back(*language);
        tokens.push_back(options.translate ? special.translate : special.transcribe);
    }
    tokens.push_back(special.noTimestamps);
    return tokens;
}

DecodedText greedyDecode(RunState& run, const GreedyOptions& options)
{
    const Vocabulary& vocabulary = run.model().vocabulary();
    const int32_t context = run.model().hparams().nTextCtx;
    std::vector<TokenId> prompt = startSequence(vocabulary, options);
    // An equal length is refused too, so at least one position is left after the prompt.
    if (static_cast<int32_t>(prompt.size()) >= context) {
        throw Error(ErrorKind::invalidArgument, "the decoder's context is too short for the start sequence");
    }
    run.setDecodedLength(0);
    std::span<const float> logits;
    // Only the logits of the last piece are used. The prompt is never empty, so they are set
    // before the loop below reads them.
    for (std::size_t i = 0; i < prompt.size(); i += RunState::maxStepTokens) {
        const auto count = std::min<std::size_t>(RunState::maxStepTokens, prompt.size() - i);
        logits = decodeStep(run, std::span<const TokenId>(prompt).subspan(i, count));
    }

    DecodedText result;
    while (true) {
        // Among equal logits the lowest id wins.
        const auto next = static_cast<TokenId>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        if (next == vocabulary.special().endOfText) {
            break;
        }
        result.tokens.push_back(next);
        // Checked after the token is stored: the last token belongs to the result even when the
        // cache has no position left to feed it back.
        const bool full = run.decodedLength() >= context;
        const bool enough = options.maxTokens > 0 && static_cast<int32_t>(result.tokens.size()) >= options.maxTokens;
        if (full || enough) {
            break;
        }
        logits = decodeStep(run, std::span<const TokenId>(&next, 1));
    }
    result.text = vocabulary.decode(result.tokens);
    return result;
}

} // namespace voxlet::engine
