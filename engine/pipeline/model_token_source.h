// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/audio/log_mel.h"
#include "engine/forward/run_state.h"
#include "engine/search/token_source.h"

#include <vector>

namespace voxlet::engine {

// The model as a token source: a window's log-mel through the encoder, then decoder steps on
// the run's key/value cache. A sequence that shares its beginning with the one before (the same
// start sequence on a new attempt, or one more token) reuses the cache for that beginning.
class ModelTokenSource final : public TokenSource
{
public:
    explicit ModelTokenSource(RunState& run);

    const Vocabulary& vocabulary() const override { return m_run.model().vocabulary(); }
    int32_t textContext() const override { return m_run.model().hparams().nTextCtx; }
    int32_t windowPositions() const override { return m_run.model().hparams().nAudioCtx; }

    void encodeWindow(std::span<const float> samples) override;
    std::span<const float> logits(std::span<const TokenId> sequence) override;

private:
    RunState& m_run;
    LogMelSpectrogram m_logMel;
    std::vector<float> m_mel;
    std::vector<TokenId> m_cached; // the tokens whose keys and values the cache holds
};

} // namespace voxlet::engine
