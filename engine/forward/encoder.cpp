// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/forward/encoder.h"

#include "engine/engine_error.h"
#include "engine/forward/kernels.h"
#include "engine/forward/layers.h"

#include <cmath>
#include <string>

namespace voxlet::engine {

namespace {

struct ConvInput
{
    const float* data;
    int64_t channels;
    int64_t frames;
    int64_t channelStride;
    int64_t frameStride;
};

// Unfolds a kernel-3, padding-1 convolution's input into one row of channels × 3 taps per
// output frame in [t0, t1), so the convolution becomes one product with its weight.
void unfold(const ConvInput& in, int64_t stride, int64_t t0, int64_t t1, float* columns)
{
    for (int64_t t = t0; t < t1; ++t) {
        float* row = columns + t * in.channels * 3;
        for (int64_t tap = 0; tap < 3; ++tap) {
            const int64_t source = t * stride + tap - 1;
            const bool inside = source >= 0 && source < in.frames;
            for (int64_t c = 0; c < in.channels; ++c) {
                row[c * 3 + tap] = inside ? in.data[c * in.channelStride + source * in.frameStride] : 0.0f;
            }
        }
    }
}

void convolve(RunState& run, const ConvInput& in, int64_t stride, int64_t outFrames, const Matrix& weight,
              const float* bias, float* out)
{
    float* columns = run.encoderBuffers().columns;
    run.pool().parallelFor(outFrames, 8,
                           [&](int64_t begin, int64_t end, int) { unfold(in, stride, begin, end, columns); });
    product(run, columns, outFrames, weight.outputs, weight.inputs, operandOf(weight),
            {out, weight.outputs, bias, false, true});
}

// The two convolutions with GELU, then the positional embedding, into x (n_audio_ctx × s).
void frontEnd(RunState& run, std::span<const float> mel)
{
    const HyperParams& hp = run.model().hparams();
    const EncoderWeights& w = run.model().encoder();
    auto& b = run.encoderBuffers();
    const int64_t frames = hp.windowFrames();
    const int64_t s = hp.nAudioState;
    convolve(run, {mel.data(), hp.nMels, frames, frames, 1}, 1, frames, w.conv1, w.conv1Bias, b.convolved);
    convolve(run, {b.convolved, s, frames, 1, s}, 2, hp.nAudioCtx, w.conv2, w.conv2Bias, b.x);
    addInPlace(run, b.x, w.positionalEmbedding, hp.nAudioCtx * s);
}

// One head's scaled dot-product attention over all n frames, into its columns of h: its keys
// and values are packed once, then the workers take blocks of query rows.
void attendHead(RunState& run, int64_t head, int64_t n, int64_t s, int64_t d)
{
    auto& b = run.encoderBuffers();
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    pack(run, d, n, {DType::f32, b.k + head * d, s, true}, b.keys);
    pack(run, n, d, {DType::f32, b.v + head * d, s, false}, b.values);
    const int64_t rowBlock = RunState::attentionRowBlock;
    run.pool().parallelFor(n, rowBlock, [&](int64_t begin, int64_t end, int worker) {
        float* scores = b.scores + worker * rowBlock * n;
        for (int64_t r0 = begin; r0 < end; r0 += rowBlock) {
            const int64_t rows = std::min(rowBlock, end - r0);
            kernels::productPacked(rows, n, d, b.q + r0 * s + head * d, s, b.keys, {scores, n});
            kernels::softmax(rows, n, scores, n, scale);
            kernels::productPacked(rows, d, n, scores, n, b.values, {b.h + r0 * s + head * d, s});
        }
    });
}

// Self-attention with its residual connection: x += Attention(LayerNorm(x)).
void attention(RunState& run, const EncoderBlock& w, int64_t n, int64_t s, int64_t heads)
{
    auto& b = run.encoderBuffers();
    layerNorm(run, b.x, n, s, w.attnLn, b.h);
    linear(run, b.h, n, w.attn.query, b.q);
    linear(run, b.h, n, w.attn.key, b.k);
    linear(run, b.h, n, w.attn.value, b.v);
    for (int64_t head = 0; head < heads; ++head) {
        attendHead(run, head, n, s, s / heads);
    }
    linear(run, b.h, n, w.attn.out, b.x, true);
}

// The MLP with its residual connection, a block of hidden units at a time for all rows, so its
// wide hidden layer needs little memory: x += Σ_blocks GELU(h · W0[:, block]) · W2[block, :].
void mlp(RunState& run, const EncoderBlock& w, int64_t n, int64_t s)
{
    auto& b = run.encoderBuffers();
    layerNorm(run, b.x, n, s, w.mlpLn, b.h);
    const kernels::Operand up = operandOf(w.mlp0.weight);
    const kernels::Operand down = operandOf(w.mlp2.weight);
    const int64_t units = w.mlp0.weight.outputs;
    for (int64_t u0 = 0; u0 < units; u0 += RunState::mlpColumnBlock) {
        const int64_t block = std::min(RunState::mlpColumnBlock, units - u0);
        const auto* upData
            = static_cast<const std::byte*>(up.data) + static_cast<std::size_t>(u0) * elementSize(up.type);
        const auto* downData
            = static_cast<const std::byte*>(down.data) + static_cast<std::size_t>(u0 * s) * elementSize(down.type);
        product(run, b.h, n, block, s, {up.type, upData, up.ld, false},
                {b.hidden, block, w.mlp0.bias + u0, false, true});
        product(run, b.hidden, n, s, block, {down.type, downData, down.ld, false},
                {b.x, s, u0 == 0 ? w.mlp2.bias : nullptr, true});
    }
}

// Keys and values of every decoder layer's cross-attention, fixed for the whole window, in
// half precision and in the cache's layout: the decoder reads them all for every token.
void prepareCrossAttention(RunState& run, int64_t n, int64_t s)
{
    auto& b = run.encoderBuffers();
    auto& cache = run.decoderBuffers().cross;
    const auto& blocks = run.model().decoder().blocks;
    const int64_t heads = run.model().hparams().nTextHead;
    const int64_t d = s / heads;
    for (std::size_t layer = 0; layer < blocks.size(); ++layer) {
        linear(run, b.x, n, blocks[layer].crossAttn.key, b.k);
        linear(run, b.x, n, blocks[layer].crossAttn.value, b.v);
        const auto l = static_cast<int64_t>(layer);
        run.pool().parallelFor(heads, 1, [&](int64_t begin, int64_t end, int) {
            for (int64_t head = begin; head < end; ++head) {
                kernels::storeKeys(n, d, b.k + head * d, s, 0, cache.keys(l, head));
                uint16_t* values = cache.values(l, head);
                for (int64_t i = 0; i < n; ++i) {
                    kernels::toHalf(d, b.v + i * s + head * d, values + i * d);
                }
            }
        });
    }
}

} // namespace

void encode(RunState& run, std::span<const float> mel)
{
    const HyperParams& hp = run.model().hparams();
    const auto expected = static_cast<std::size_t>(hp.nMels) * static_cast<std::size_t>(hp.windowFrames());
    if (mel.size() != expected) {
        throw Error(ErrorKind::invalidArgument,
                    "the encoder takes " + std::to_string(hp.nMels) + " × " + std::to_string(hp.windowFrames())
                        + " mel values, not " + std::to_string(mel.size()));
    }
    const int64_t n = hp.nAudioCtx;
    const int64_t s = hp.nAudioState;
    frontEnd(run, mel);
    for (const EncoderBlock& w : run.model().encoder().blocks) {
        attention(run, w, n, s, hp.nAudioHead);
        mlp(run, w, n, s);
    }
    layerNorm(run, run.encoderBuffers().x, n, s, run.model().encoder().lnPost, run.encoderBuffers().x);
    prepareCrossAttention(run, n, s);
    run.setDecodedLength(0);
}

} // namespace voxlet::engine
