// SPDX-License-Identifier: GPL-3.0-or-later
#include "run_state.h"

#include "error.h"

#include <algorithm>

namespace voxlet::engine {

namespace {

// Hands out consecutive pieces of one allocation, each a multiple of 64 bytes.
class Carver
{
public:
    explicit Carver(float* base)
        : m_next(base)
    {
    }
    float* take(int64_t count)
    {
        float* piece = m_next;
        // Rounds up to a multiple of 16 floats, so a count of 17 moves the pointer by 32. No
        // bounds are checked here: whoever sizes the allocation must count each piece through
        // rounded(), or the last pieces run past its end.
        m_next += (count + 15) / 16 * 16;
        return piece;
    }
    float* next() const { return m_next; }

private:
    float* m_next;
};

int64_t rounded(int64_t count)
{
    return (count + 15) / 16 * 16;
}

} // namespace

RunState::RunState(std::shared_ptr<const Model> model, int threads)
    : m_model(std::move(model))
    , m_pool(threads)
{
    // Must come before the allocations, which read their sizes through m_model.
    if (!m_model) {
        throw Error(ErrorKind::invalidArgument, "a run needs a loaded model");
    }
    allocateEncoder();
    allocateDecoder();
}

void RunState::allocateEncoder()
{
    const HyperParams& hp = m_model->hparams();
    const int64_t n = hp.nAudioCtx;
    const int64_t s = hp.nAudioState;
    const int64_t frames = hp.windowFrames();
    // Mirrors the two takes for the convolutions below. columns serves both convolutions in turn,
    // so it gets the larger of their two inputs.
    const int64_t convolutions = rounded(std::max(frames * hp.nMels * 3, n * s * 3)) + rounded(frames * s);
    // Mirrors the takes of blockCarve: five pieces of n × s (h, q, k, v, kT), then hidden, then
    // scores. A buffer added there needs its term here.
    const int64_t blocks = 5 * rounded(n * s) + rounded(std::min(n, mlpRowBlock) * 4 * s)
        + rounded(m_pool.size() * attentionRowBlock * n);
    // x stands outside the max because it outlives both phases, which need only the larger of
    // their two sizes.
    m_encoderArena = FloatBuffer(rounded(n * s) + std::max(convolutions, blocks));

    Carver carve(m_encoderArena.data());
    m_encoder.x = carve.take(n * s);
    float* shared = carve.next();
    m_encoder.columns = carve.take(std::max(frames * hp.nMels * 3, n * s * 3));
    m_encoder.convolved = carve.take(frames * s);

    // Starts again at the address of columns, so writing h destroys the convolutions' data. Their
    // result must be in x by then.
    Carver blockCarve(shared);
    m_encoder.h = blockCarve.take(n * s);
    m_encoder.q = blockCarve.take(n * s);
    m_encoder.k = blockCarve.take(n * s);
    m_encoder.v = blockCarve.take(n * s);
    m_encoder.kT = blockCarve.take(n * s);
    m_encoder.hidden = blockCarve.take(std::min(n, mlpRowBlock) * 4 * s);
    m_encoder.scores = blockCarve.take(m_pool.size() * attentionRowBlock * n);
}

void RunState::allocateDecoder()
{
    const HyperParams& hp = m_model->hparams();
    const int64_t n = hp.nAudioCtx;
    const int64_t t = hp.nTextState;
    const int64_t ctx = hp.nTextCtx;
    const int64_t layers = hp.nTextLayer;
    for (FloatBuffer* b :
         {&m_decoder.x, &m_decoder.h, &m_decoder.q, &m_decoder.k, &m_decoder.v, &m_decoder.attention}) {
        *b = FloatBuffer(maxStepTokens * t);
    }
    m_decoder.hidden = FloatBuffer(maxStepTokens * 4 * t);
    // Rounding per worker starts each row at a multiple of 16 floats: a longest context of 1500
    // gives rows of 1504. The max lets one row serve self-attention and cross-attention.
    m_decoder.scores = FloatBuffer(m_pool.size() * rounded(std::max(ctx, n)));
    m_decoder.selfKeys = HalfBuffer(layers * ctx * t);
    m_decoder.selfValuesT = HalfBuffer(layers * t * ctx);
    m_decoder.crossKeys = HalfBuffer(layers * n * t);
    m_decoder.crossValuesT = HalfBuffer(layers * t * n);
    m_decoder.logits = FloatBuffer(hp.nVocab);
}

} // namespace voxlet::engine
