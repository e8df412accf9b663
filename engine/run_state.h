// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "buffer.h"
#include "kernels.h"
#include "model.h"
#include "thread_pool.h"

#include <memory>
#include <vector>

namespace voxlet::engine {

// Everything one transcription writes: worker threads, scratch, the encoder's output, the
// cross-attention keys and values of the current window and the decoder's key/value cache.
// Allocated once, up front; one model can serve any number of these, one run at a time each.
class RunState
{
public:
    // threads ≥ 1; the caller's thread is one of them.
    RunState(std::shared_ptr<const Model> model, int threads);

    const Model& model() const { return *m_model; }
    ThreadPool& pool() { return m_pool; }

    // The encoder's output for the last window encoded: n_audio_ctx × n_audio_state.
    const float* encoderOutput() const { return m_encoder.x; }

    // How many tokens the decoder's cache holds; a new window starts again at 0.
    int32_t decodedLength() const { return m_decodedLength; }
    void setDecodedLength(int32_t length) { m_decodedLength = length; }

    // Views into one allocation. The convolutions' buffers and the blocks' buffers are never
    // in use at the same time, so they share memory; x lives throughout.
    struct EncoderBuffers
    {
        float* x; // n_audio_ctx × s, the residual stream, then the output
        float* columns; // the convolutions' unfolded input
        float* convolved; // 2·n_audio_ctx × s, after the first convolution
        float* h; // then the attention's output
        float* q;
        float* k;
        float* v;
        float* kT; // s × n_audio_ctx, the keys transposed for the scores' product
        float* hidden; // mlpRowBlock × 4s
        float* scores; // per worker: attentionRowBlock × n_audio_ctx
    };
    struct DecoderBuffers
    {
        FloatBuffer x, h, q, k, v, attention, hidden;
        FloatBuffer scores; // per worker: one row over the longest context
        HalfBuffer selfKeys; // per layer: n_text_ctx × s
        HalfBuffer selfValuesT; // per layer: s × n_text_ctx, transposed for the weighted sum
        HalfBuffer crossKeys; // per layer: n_audio_ctx × s
        HalfBuffer crossValuesT; // per layer: s × n_audio_ctx
        FloatBuffer logits; // n_vocab
    };

    EncoderBuffers& encoderBuffers() { return m_encoder; }
    DecoderBuffers& decoderBuffers() { return m_decoder; }

    static constexpr int64_t attentionRowBlock = 64;
    static constexpr int64_t mlpRowBlock = 384;
    // The most tokens one decoder step takes (a prompt is fed in pieces of this size).
    static constexpr int64_t maxStepTokens = 4;

private:
    void allocateEncoder();
    void allocateDecoder();

    std::shared_ptr<const Model> m_model;
    ThreadPool m_pool;
    FloatBuffer m_encoderArena;
    EncoderBuffers m_encoder {};
    DecoderBuffers m_decoder;
    int32_t m_decodedLength = 0;
};

} // namespace voxlet::engine
