// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/search/window_decoder.h"

#include "engine/engine_error.h"
#include "engine/search/compression_ratio.h"
#include "engine/search/no_speech.h"

#include <algorithm>

namespace voxlet::engine {

// Turns the window last encoded on the source into text, one token at a time. decode builds the
// start sequence, then loops: the logits after the sequence are copied and filtered, the sampler
// picks a token, and that token is appended and sent back to the source for the next logits. The
// loop ends at end-of-text, at the token limit or at an unlikely first token. The filtered logits
// live in one buffer shared by successive steps, so a decoder can run one attempt at a time.
std::vector<TokenId> windowPrompt(const SpecialTokens& special, std::optional<TokenId> language,
                                  const DecodingOptions& options)
{
    std::vector<TokenId> tokens {special.startOfTranscript};
    if (special.multilingual) {
        tokens.push_back(language.value_or(special.firstLanguage));
        tokens.push_back(options.task == DecodingTask::translate ? special.translate : special.transcribe);
    } else if (options.task == DecodingTask::translate) {
        throw Error(ErrorKind::invalidArgument, "an English-only model cannot translate");
    }
    if (options.withoutTimestamps)
        tokens.push_back(special.noTimestamps);
    return tokens;
}

// The source and the options are kept by reference and must outlive the decoder. The logits buffer
// is sized once, from the vocabulary.
WindowDecoder::WindowDecoder(TokenSource& source, const DecodingOptions& options)
    : m_source(source)
    , m_options(options)
    , m_filters(source.vocabulary(), source.windowPositions(), options)
    , m_logits(static_cast<std::size_t>(source.vocabulary().size()))
{
}

DecodedWindow WindowDecoder::decode(std::optional<TokenId> language, double temperature, TokenSampler& sampler,
                                    bool stopOnLowFirstToken)
{
    const Vocabulary& vocabulary = m_source.vocabulary();
    std::vector<TokenId> sequence = windowPrompt(vocabulary.special(), language, m_options);
    const std::size_t promptSize = sequence.size();
    // The prompt counts against the text context: with a context of 448 and a prompt of 3 tokens,
    // 445 are left to sample.
    const int32_t room = m_source.textContext() - static_cast<int32_t>(promptSize);
    if (room < 1)
        throw Error(ErrorKind::invalidArgument, "the decoder's context is too short for the start sequence");
    const int32_t maxTokens = std::min(m_options.sampleLength, room);

    DecodedWindow result;
    result.temperature = temperature;
    // The logits after start-of-transcript alone are the ones the no-speech token is read from.
    std::span<const float> logits = m_source.logits(std::span(sequence).first(1));
    // Must be read before the next logits call, which ends the validity of this view.
    result.noSpeechProb = noSpeechProbability(logits, vocabulary.special());
    if (promptSize > 1)
        logits = m_source.logits(sequence);

    double logProbSum = 0;
    for (int32_t i = 0; i < maxTokens; ++i) {
        const auto sampled = std::span<const TokenId>(sequence).subspan(promptSize);
        const SampledToken next = sampler.sample(filtered(logits, sampled), temperature);
        logProbSum += next.logProb;
        // Checked before the token is appended, so an attempt stopped here has no tokens and its
        // average is this one log-probability.
        if (i == 0 && next.logProb < m_options.firstTokenLogProbThreshold) {
            result.lowFirstToken = true;
            if (stopOnLowFirstToken)
                break;
        }
        if (next.token == vocabulary.special().endOfText)
            break;
        sequence.push_back(next.token);
        // After the last allowed token nobody would read the logits, so that decoder step is
        // saved.
        if (i + 1 < maxTokens)
            logits = m_source.logits(sequence);
    }
    result.tokens.assign(sequence.begin() + static_cast<std::ptrdiff_t>(promptSize), sequence.end());
    // The added one stands for end-of-text, which is in the sum but not in the tokens: -0.2 and
    // -0.4 followed by end-of-text at -0.3 average to -0.3. It also keeps the divisor above zero.
    result.averageLogProb = logProbSum / static_cast<double>(result.tokens.size() + 1);
    result.text = vocabulary.decode(result.tokens);
    result.compressionRatio = compressionRatio(result.text);
    return result;
}

// The source's view is read-only, so the filters change a copy. The returned span points into
// m_logits and is overwritten by the next call.
std::span<float> WindowDecoder::filtered(std::span<const float> logits, std::span<const TokenId> sampled)
{
    if (logits.size() != m_logits.size())
        throw Error(ErrorKind::invalidArgument, "the decoder gave logits for another vocabulary size");
    std::copy(logits.begin(), logits.end(), m_logits.begin());
    m_filters.apply(m_logits, sampled);
    return m_logits;
}

} // namespace voxlet::engine
