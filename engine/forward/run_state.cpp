// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/forward/run_state.h"

#include "engine/engine_error.h"

#include <algorithm>

namespace voxlet::engine {

namespace {

// Sizes and allocates the memory that a run writes, before any encoding or decoding starts. The
// RunState constructor checks the model, then sets up the encoder and the decoder from its
// hyperparameters and the number of threads. The encoder's buffers are carved from a single
// allocation, part of which is used under two alternative layouts, while the decoder gets separate
// buffers and two attention caches. The size computed for the arena has to match the pieces carved
// from it, rounding included.
int64_t rounded(int64_t count)
{
    // Goes up to a multiple of 16 floats, or 64 bytes: 17 becomes 32, while 16 and 0 stay as they
    // are.
    return (count + 15) / 16 * 16;
}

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
        // There is no bounds check, so the allocation must cover the rounded sum of all pieces
        // taken.
        m_next += rounded(count);
        return piece;
    }
    float* next() const { return m_next; }

private:
    float* m_next;
};

} // namespace

// Members are initialised in the order of their declaration, so m_keysPerHead must stay declared
// before m_keys, whose size uses it.
AttentionCache::AttentionCache(int64_t layers, int64_t heads, int64_t positions, int64_t d)
    : m_heads(heads)
    , m_positions(positions)
    , m_d(d)
    , m_keysPerHead(kernels::keyCacheSize(positions, d))
    , m_keys(layers * heads * m_keysPerHead)
    , m_values(layers * heads * positions * d)
{
}

RunState::RunState(std::shared_ptr<const Model> model, int threads)
    : m_model(std::move(model))
    , m_pool(threads)
{
    // This must come before the allocations, which read the model's hyperparameters.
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
    const int64_t d = s / hp.nAudioHead;
    const int64_t frames = hp.windowFrames();
    // One buffer serves both convolutions, so it takes the larger input; each output position
    // unfolds to 3 input frames.
    const int64_t columns = std::max(frames * hp.nMels * 3, n * s * 3);
    const int64_t hidden = n * std::min(4 * s, mlpColumnBlock);
    // The square weights whole, wider ones a few panels at a time.
    const int64_t packed
        = std::max(kernels::packedSize(s, s), kernels::packedSize(3 * std::max<int64_t>(s, hp.nMels), 1));
    const int64_t convolutions = rounded(columns) + rounded(frames * s);
    const int64_t blocks = 4 * rounded(n * s) + rounded(hidden) + rounded(kernels::packedSize(d, n))
        + rounded(kernels::packedSize(n, d)) + m_pool.size() * attentionRowBlock * n;
    // x and packed are always needed, but the two layouts that follow them overlap, so only the
    // larger one counts.
    m_encoderArena = FloatBuffer(rounded(n * s) + rounded(packed) + std::max(convolutions, blocks));

    Carver carve(m_encoderArena.data());
    m_encoder.x = carve.take(n * s);
    m_encoder.packed = carve.take(packed);
    m_encoder.packedCapacity = packed;
    // The second carver starts at this same address, so h overlaps columns, and writing the one
    // destroys the other.
    float* shared = carve.next();
    m_encoder.columns = carve.take(columns);
    m_encoder.convolved = carve.take(frames * s);

    Carver blockCarve(shared);
    m_encoder.h = blockCarve.take(n * s);
    m_encoder.q = blockCarve.take(n * s);
    m_encoder.k = blockCarve.take(n * s);
    m_encoder.v = blockCarve.take(n * s);
    m_encoder.hidden = blockCarve.take(hidden);
    m_encoder.keys = blockCarve.take(kernels::packedSize(d, n));
    m_encoder.values = blockCarve.take(kernels::packedSize(n, d));
    m_encoder.scores = blockCarve.take(m_pool.size() * attentionRowBlock * n);
}

void RunState::allocateDecoder()
{
    const HyperParams& hp = m_model->hparams();
    const int64_t n = hp.nAudioCtx;
    const int64_t t = hp.nTextState;
    const int64_t ctx = hp.nTextCtx;
    const int64_t d = t / hp.nTextHead;
    for (FloatBuffer* b :
         {&m_decoder.x, &m_decoder.h, &m_decoder.q, &m_decoder.k, &m_decoder.v, &m_decoder.attention}) {
        *b = FloatBuffer(maxStepTokens * t);
    }
    m_decoder.hidden = FloatBuffer(maxStepTokens * 4 * t);
    // attentionScores writes whole tiles of 16, so a worker's row is rounded up: contexts of 448
    // and 1500 give 1504 floats.
    m_decoderScoresPerWorker = rounded(std::max(ctx, n));
    m_decoder.scores = FloatBuffer(m_pool.size() * m_decoderScoresPerWorker);
    m_decoder.self = AttentionCache(hp.nTextLayer, hp.nTextHead, ctx, d);
    m_decoder.cross = AttentionCache(hp.nTextLayer, hp.nTextHead, n, d);
    // Holds the logits of a single token, not of every token in a step.
    m_decoder.logits = FloatBuffer(hp.nVocab);
}

} // namespace voxlet::engine
