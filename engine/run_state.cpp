// SPDX-License-Identifier: GPL-3.0-or-later
#include "run_state.h"

#include "error.h"

#include <algorithm>

namespace voxlet::engine {

RunState::RunState(std::shared_ptr<const Model> model, int threads)
    : m_model(std::move(model))
    , m_pool(threads)
{
    if (!m_model) {
        throw Error(ErrorKind::invalidArgument, "a run needs a loaded model");
    }
    const HyperParams& hp = m_model->hparams();
    const int64_t n = hp.nAudioCtx;
    const int64_t s = hp.nAudioState;
    const int64_t workers = m_pool.size();
    for (int64_t w = 0; w < workers; ++w) {
        m_packing.emplace_back(kernels::GemmScratch::packedASize() + kernels::GemmScratch::packedBSize());
        float* base = m_packing.back().data();
        m_scratch.push_back({base, base + kernels::GemmScratch::packedASize()});
    }

    const int64_t frames = hp.windowFrames();
    m_encoder.columns = FloatBuffer(std::max(frames * hp.nMels * 3, n * s * 3));
    m_encoder.convolved = FloatBuffer(frames * s);
    for (FloatBuffer* b :
         {&m_encoder.x, &m_encoder.h, &m_encoder.q, &m_encoder.k, &m_encoder.v, &m_encoder.vT, &m_encoder.attention}) {
        *b = FloatBuffer(n * s);
    }
    m_encoder.hidden = FloatBuffer(n * 4 * s);
    m_encoder.scores = FloatBuffer(workers * attentionRowBlock * n);
    m_encoded = FloatBuffer(n * s);

    const int64_t t = hp.nTextState;
    const int64_t ctx = hp.nTextCtx;
    const int64_t layers = hp.nTextLayer;
    for (FloatBuffer* b :
         {&m_decoder.x, &m_decoder.h, &m_decoder.q, &m_decoder.k, &m_decoder.v, &m_decoder.attention}) {
        *b = FloatBuffer(maxStepTokens * t);
    }
    m_decoder.hidden = FloatBuffer(maxStepTokens * 4 * t);
    m_decoder.scores = FloatBuffer(workers * std::max(ctx, n));
    m_decoder.selfKeys = FloatBuffer(layers * ctx * t);
    m_decoder.selfValuesT = FloatBuffer(layers * t * ctx);
    m_decoder.crossKeys = FloatBuffer(layers * n * t);
    m_decoder.crossValuesT = FloatBuffer(layers * t * n);
    m_decoder.logits = FloatBuffer(hp.nVocab);
}

} // namespace voxlet::engine
