// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/pipeline/model_token_source.h"

#include "engine/engine_error.h"
#include "engine/forward/decoder.h"
#include "engine/forward/encoder.h"

#include <algorithm>

namespace voxlet::engine {

namespace {

// Turns windows of audio into decoder logits through one RunState. encodeWindow computes the
// log-mel into m_mel and runs the encoder; logits then feeds the decoder the part of the sequence
// that the cache cannot supply. m_cached mirrors the tokens held in the run's cache, so the two
// must change together, and a new window empties it.
MelFilters filtersOf(const Model& model)
{
    const std::span<const float> weights = model.melFilters();
    return {model.hparams().nMels, {weights.begin(), weights.end()}};
}

} // namespace

ModelTokenSource::ModelTokenSource(RunState& run)
    : m_run(run)
    , m_logMel(filtersOf(run.model()), run.model().hparams().windowFrames())
    , m_mel(m_logMel.outputSize())
{
}

void ModelTokenSource::encodeWindow(std::span<const float> samples)
{
    m_logMel.compute(samples, m_mel);
    m_cached.clear();
    encode(m_run, m_mel);
}

std::span<const float> ModelTokenSource::logits(std::span<const TokenId> sequence)
{
    if (sequence.empty() || static_cast<int32_t>(sequence.size()) > textContext())
        throw Error(ErrorKind::invalidArgument, "a token sequence must hold 1 to n_text_ctx tokens");
    const auto common = static_cast<std::size_t>(
        std::mismatch(m_cached.begin(), m_cached.end(), sequence.begin(), sequence.end()).first - m_cached.begin());
    // The last token is fed again when nothing is new: its logits are not kept.
    const std::size_t keep = std::min(common, sequence.size() - 1);
    // Stays empty until the steps succeed: if one throws, the next call starts from length 0
    // instead of relying on a partly filled cache.
    m_cached.clear();
    // With 5 tokens cached and a sequence that adds one, keep is 5 and one token is fed; repeating
    // a 4-token sequence gives keep 3.
    m_run.setDecodedLength(static_cast<int32_t>(keep));
    std::span<const float> logits;
    for (std::size_t i = keep; i < sequence.size(); i += RunState::maxStepTokens) {
        const auto count = std::min<std::size_t>(RunState::maxStepTokens, sequence.size() - i);
        logits = decodeStep(m_run, sequence.subspan(i, count));
    }
    m_cached.assign(sequence.begin(), sequence.end());
    return logits;
}

} // namespace voxlet::engine
