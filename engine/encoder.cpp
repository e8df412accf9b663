// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder.h"

#include "error.h"
#include "kernels.h"
#include "layers.h"

#include <cmath>
#include <string>

namespace voxlet::engine {

namespace {

// Turns one window of mel values into audio states and prepares what the decoder needs from them.
// Two convolutions and a positional embedding fill x, the transformer blocks update it in place,
// and a final normalisation ends the pass. Each decoder layer's cross-attention keys and values
// are then computed from x and stored in half precision. The stages share scratch buffers in
// RunState and reuse them heavily, so their order decides which contents are still alive. The
// strides in ConvInput let one convolution routine read both channel-major and frame-major data.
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
        // Indexed by the absolute frame, so parallel ranges fill disjoint rows of the shared
        // buffer.
        float* row = columns + t * in.channels * 3;
        for (int64_t tap = 0; tap < 3; ++tap) {
            // With stride 2, output frame 0 reads inputs -1, 0 and 1, and frame 1 reads 1, 2 and
            // 3. Index -1 is padding and reads as zero, as does an index past the end.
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
    // One scratch buffer serves both convolutions, so the first must finish before the second
    // unfolds into it.
    float* columns = run.encoderBuffers().columns;
    run.pool().parallelFor(outFrames, 8,
                           [&](int64_t begin, int64_t end, int) { unfold(in, stride, begin, end, columns); });
    linear(run, columns, outFrames, weight, bias, out);
    gelu(run, out, outFrames * weight.outputs);
}

// The two convolutions with GELU, then the positional embedding, into x (n_audio_ctx × s).
void frontEnd(RunState& run, std::span<const float> mel)
{
    const HyperParams& hp = run.model().hparams();
    const EncoderWeights& w = run.model().encoder();
    auto& b = run.encoderBuffers();
    const int64_t frames = hp.windowFrames();
    const int64_t s = hp.nAudioState;
    // The mel input has one row per band, so channels are `frames` apart and frames are adjacent.
    convolve(run, {mel.data(), hp.nMels, frames, frames, 1}, 1, frames, w.conv1, w.conv1Bias, b.convolved);
    // The first output has one row of s channels per frame, so the strides swap roles. Stride 2
    // halves the frames: 3000 become 1500.
    convolve(run, {b.convolved, s, frames, 1, s}, 2, hp.nAudioCtx, w.conv2, w.conv2Bias, b.x);
    addInPlace(run, b.x, w.positionalEmbedding, hp.nAudioCtx * s);
}

// Scaled dot-product attention of every head over all n frames, in blocks of query rows, into
// h. The keys are transposed first so both products read rows.
void selfAttention(RunState& run, int64_t n, int64_t s, int64_t heads)
{
    auto& b = run.encoderBuffers();
    const int64_t d = s / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    // Rounded up, so a partial last block is counted. With blocks of 64 rows, n = 1500 would give
    // 24 blocks, the last of 28 rows.
    const int64_t blocks = (n + RunState::attentionRowBlock - 1) / RunState::attentionRowBlock;
    // kT has s rows of n entries, so a head's keys are d whole rows starting at head * d * n.
    transpose(b.k, n, s, s, b.kT, n);
    run.pool().parallelFor(heads * blocks, 1, [&](int64_t begin, int64_t end, int worker) {
        // A private slice per worker, large enough for a full block of rows against all n keys.
        float* scores = b.scores + worker * RunState::attentionRowBlock * n;
        for (int64_t task = begin; task < end; ++task) {
            const int64_t head = task / blocks;
            // Evaluated left to right: the block index within the head, times the block size.
            const int64_t r0 = task % blocks * RunState::attentionRowBlock;
            const int64_t rows = std::min(RunState::attentionRowBlock, n - r0);
            kernels::productNN(rows, n, d, b.q + r0 * s + head * d, s, DType::f32, b.kT + head * d * n, n, nullptr,
                               scores, n);
            kernels::softmax(rows, n, scores, n, scale);
            // Heads write separate columns and blocks separate rows of h, so tasks do not overlap.
            // The normalised input in h may be lost here because q, k and v were computed from it
            // beforehand.
            kernels::productNN(rows, d, n, scores, n, DType::f32, b.v + head * d, s, nullptr, b.h + r0 * s + head * d,
                               s);
        }
    });
}

// The MLP a block of rows at a time, so its wide hidden layer needs little memory.
void mlp(RunState& run, const EncoderBlock& w, int64_t n, int64_t s)
{
    auto& b = run.encoderBuffers();
    layerNorm(run, b.x, n, s, w.mlpLn, b.h);
    for (int64_t r0 = 0; r0 < n; r0 += RunState::mlpRowBlock) {
        const int64_t rows = std::min(RunState::mlpRowBlock, n - r0);
        linear(run, b.h + r0 * s, rows, w.mlp0, b.hidden);
        gelu(run, b.hidden, rows * 4 * s);
        // The result goes to q, free once attention is done, because h still holds input for the
        // later blocks of rows.
        linear(run, b.hidden, rows, w.mlp2, b.q + r0 * s);
    }
    addInPlace(run, b.x, b.q, n * s);
}

// Each half normalises x into h, computes from h, and adds its result back to x, so x carries the
// sum through the layers.
void block(RunState& run, const EncoderBlock& w, int64_t n, int64_t s, int64_t heads)
{
    auto& b = run.encoderBuffers();
    layerNorm(run, b.x, n, s, w.attnLn, b.h);
    linear(run, b.h, n, w.attn.query, b.q);
    linear(run, b.h, n, w.attn.key, b.k);
    linear(run, b.h, n, w.attn.value, b.v);
    selfAttention(run, n, s, heads);
    // The queries are spent, so q takes the projected heads.
    linear(run, b.h, n, w.attn.out, b.q);
    addInPlace(run, b.x, b.q, n * s);
    mlp(run, w, n, s);
}

void toHalf(RunState& run, const float* x, int64_t n, uint16_t* y)
{
    run.pool().parallelFor(
        n, 4096, [&](int64_t begin, int64_t end, int) { kernels::toHalf(end - begin, x + begin, y + begin); });
}

// Keys and values of every decoder layer's cross-attention, fixed for the whole window, in
// half precision: the decoder reads them all for every token.
void prepareCrossAttention(RunState& run, int64_t n, int64_t s)
{
    auto& d = run.decoderBuffers();
    auto& b = run.encoderBuffers();
    const auto& blocks = run.model().decoder().blocks;
    for (std::size_t layer = 0; layer < blocks.size(); ++layer) {
        // The decoder finds a layer at the same offset using its own state width, so the audio and
        // text widths must be equal.
        const auto offset = static_cast<int64_t>(layer) * n * s;
        linear(run, b.x, n, blocks[layer].crossAttn.key, b.k);
        toHalf(run, b.k, n * s, d.crossKeys.data() + offset);
        linear(run, b.x, n, blocks[layer].crossAttn.value, b.v);
        // Stored with one row per channel, the layout in which the decoder's attention reads
        // values. kT is only scratch by now.
        transpose(b.v, n, s, s, b.kT, n);
        toHalf(run, b.kT, n * s, d.crossValuesT.data() + offset);
    }
}

} // namespace

// Must run before the window's first decoder step. A mel of the wrong size throws before any
// buffer changes.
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
        block(run, w, n, s, hp.nAudioHead);
    }
    // Normalises in place; the cross-attention projections below must see this result, not the raw
    // block output.
    layerNorm(run, run.encoderBuffers().x, n, s, run.model().encoder().lnPost, run.encoderBuffers().x);
    prepareCrossAttention(run, n, s);
    // Decoding starts again at position 0, so the previous window's self-attention entries fall
    // out of reach and are overwritten.
    run.setDecodedLength(0);
}

} // namespace voxlet::engine
