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
    kernels::GemmScratch& scratch(int worker) { return m_scratch[static_cast<std::size_t>(worker)]; }

    // The encoder's output for the last window encoded: n_audio_ctx × n_audio_state.
    const float* encoderOutput() const { return m_encoded.data(); }

    // How many tokens the decoder's cache holds; a new window starts again at 0.
    int32_t decodedLength() const { return m_decodedLength; }

    struct EncoderBuffers
    {
        FloatBuffer columns; // the convolutions' unfolded input
        FloatBuffer convolved; // 2·n_audio_ctx × s, after the first convolution
        FloatBuffer x, h, q, k, v, vT, attention;
        FloatBuffer hidden; // n_audio_ctx × 4s
        FloatBuffer scores; // per worker: a block of query rows × n_audio_ctx
    };
    struct DecoderBuffers
    {
        FloatBuffer x, h, q, k, v, attention, hidden;
        FloatBuffer scores; // per worker: one row over the longest context
        FloatBuffer selfKeys; // per layer: n_text_ctx × s
        FloatBuffer selfValuesT; // per layer: s × n_text_ctx, transposed for the weighted sum
        FloatBuffer crossKeys; // per layer: n_audio_ctx × s
        FloatBuffer crossValuesT; // per layer: s × n_audio_ctx
        FloatBuffer logits; // n_vocab
    };

    EncoderBuffers& encoderBuffers() { return m_encoder; }
    DecoderBuffers& decoderBuffers() { return m_decoder; }
    float* encoded() { return m_encoded.data(); }
    void setDecodedLength(int32_t length) { m_decodedLength = length; }

    static constexpr int64_t attentionRowBlock = 64;
    // The most tokens one decoder step takes (a prompt is fed in pieces of this size).
    static constexpr int64_t maxStepTokens = 4;

private:
    std::shared_ptr<const Model> m_model;
    ThreadPool m_pool;
    std::vector<FloatBuffer> m_packing;
    std::vector<kernels::GemmScratch> m_scratch;
    EncoderBuffers m_encoder;
    DecoderBuffers m_decoder;
    FloatBuffer m_encoded;
    int32_t m_decodedLength = 0;
};

} // namespace voxlet::engine
