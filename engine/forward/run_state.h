// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/forward/buffer.h"
#include "engine/forward/kernels.h"
#include "engine/forward/thread_pool.h"
#include "engine/model/model.h"

#include <memory>
#include <vector>

namespace voxlet::engine {

// Keys and values of every layer's attention heads in half precision, in the layouts the
// attention kernels read: keys in tiles (kernels::storeKeys), values position after position.
class AttentionCache
{
public:
    AttentionCache() = default;
    AttentionCache(int64_t layers, int64_t heads, int64_t positions, int64_t d);

    uint16_t* keys(int64_t layer, int64_t head) { return m_keys.data() + (layer * m_heads + head) * m_keysPerHead; }
    uint16_t* values(int64_t layer, int64_t head)
    {
        return m_values.data() + (layer * m_heads + head) * m_positions * m_d;
    }

private:
    int64_t m_heads = 0;
    int64_t m_positions = 0;
    int64_t m_d = 0;
    int64_t m_keysPerHead = 0;
    HalfBuffer m_keys;
    HalfBuffer m_values;
};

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
    // in use at the same time, so they share memory; x and the packed weights live throughout.
    struct EncoderBuffers
    {
        float* x; // n_audio_ctx × s, the residual stream, then the output
        float* packed; // the weights of the product running, packed (packedCapacity floats)
        int64_t packedCapacity;
        float* columns; // the convolutions' unfolded input
        float* convolved; // 2·n_audio_ctx × s, after the first convolution
        float* h; // then the attention's output
        float* q;
        float* k;
        float* v;
        float* hidden; // n_audio_ctx × mlpColumnBlock
        float* keys; // one head's keys, packed: d × n_audio_ctx
        float* values; // one head's values, packed: n_audio_ctx × d
        float* scores; // per worker: attentionRowBlock × n_audio_ctx
    };
    struct DecoderBuffers
    {
        FloatBuffer x, h, q, k, v, attention, hidden;
        FloatBuffer scores; // per worker: one row over the longest context, whole key tiles
        AttentionCache self; // n_text_ctx positions
        AttentionCache cross; // n_audio_ctx positions, written by the encoder
        FloatBuffer logits; // n_vocab
    };

    EncoderBuffers& encoderBuffers() { return m_encoder; }
    DecoderBuffers& decoderBuffers() { return m_decoder; }

    // Floats of one worker's row of attention scores in a decoder step.
    int64_t decoderScoresPerWorker() const { return m_decoderScoresPerWorker; }

    static constexpr int64_t attentionRowBlock = 64;
    // The MLP's hidden layer is computed this many units at a time, for all rows at once.
    static constexpr int64_t mlpColumnBlock = 512;
    // The most tokens one decoder step takes (a prompt is fed in pieces of this size).
    static constexpr int64_t maxStepTokens = kernels::maxDotRows;

private:
    void allocateEncoder();
    void allocateDecoder();

    std::shared_ptr<const Model> m_model;
    ThreadPool m_pool;
    FloatBuffer m_encoderArena;
    EncoderBuffers m_encoder {};
    DecoderBuffers m_decoder;
    int64_t m_decoderScoresPerWorker = 0;
    int32_t m_decodedLength = 0;
};

} // namespace voxlet::engine
