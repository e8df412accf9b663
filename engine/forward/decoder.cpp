// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/forward/decoder.h"

#include "engine/engine_error.h"
#include "engine/forward/kernels.h"
#include "engine/forward/layers.h"
#include "engine/model/half.h"

#include <cmath>
#include <string>

namespace voxlet::engine {

namespace {

// Advances the text decoder by a batch of tokens and returns the scores for the token that
// follows. Embedded rows in x pass through the layers, where self-attention, cross-attention and
// the MLP each read a normalised copy in h and direct their output back to x. Keys and values of
// earlier tokens are kept per layer and head in the run's cache, so a step computes only its own
// rows. The run's decoded length links the steps: it is the write position at the start and moves
// on at the end. The cross-attention cache is read but never filled here.
struct Step
{
    int64_t tokens; // rows in this step
    int64_t position; // of the first one
    int64_t s;
    int64_t heads;
};

// Sums token and positional vectors into x. Row i takes position + i, counted from the start of
// the window's text rather than of the step.
void embed(RunState& run, std::span<const TokenId> tokens, int64_t position)
{
    const DecoderWeights& w = run.model().decoder();
    const int64_t s = run.model().hparams().nTextState;
    float* x = run.decoderBuffers().x.data();
    // Stored outputs-outermost (n_vocab × s): a token's vector is a row.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const int64_t token = tokens[i];
        const float* positional = w.positionalEmbedding + (position + static_cast<int64_t>(i)) * s;
        float* out = x + static_cast<int64_t>(i) * s;
        for (int64_t c = 0; c < s; ++c) {
            const int64_t at = token * s + c;
            // The matrix may hold half or single precision; anything but f16 is read as float.
            const float e = w.tokenEmbedding.type == DType::f16
                ? halfToFloat(static_cast<const uint16_t*>(w.tokenEmbedding.data)[at])
                : static_cast<const float*>(w.tokenEmbedding.data)[at];
            out[c] = e + positional[c];
        }
    }
}

// Attention of each step row over `length(row)` cached positions of one layer, one task per
// head and row.
template <typename Length>
void attend(RunState& run, const Step& step, AttentionCache& cache, int64_t layer, Length length)
{
    auto& b = run.decoderBuffers();
    // A row splits into `heads` slices of d columns: for s = 384 and 6 heads, d is 64 and head 2
    // starts at column 128.
    const int64_t d = step.s / step.heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    run.pool().parallelFor(step.heads * step.tokens, 1, [&](int64_t begin, int64_t end, int worker) {
        // Scratch separated by worker index, so concurrent tasks do not mix their scores.
        float* scores = b.scores.data() + worker * run.decoderScoresPerWorker();
        for (int64_t task = begin; task < end; ++task) {
            // With 3 tokens, task 7 is head 2, row 1. Work is split by row as well as by head
            // because n can differ from row to row.
            const int64_t head = task / step.tokens;
            const int64_t row = task % step.tokens;
            const int64_t n = length(row);
            // The cache hands out a block per layer and head, so only the query needs a head
            // offset and the keys no stride.
            kernels::attentionScores(n, d, b.q.data() + row * step.s + head * d, cache.keys(layer, head), scores);
            kernels::softmax(1, n, scores, n, scale);
            // Writes d values into the head's own slice of the row; once the tasks are done, the
            // slices form full rows for the output projection.
            kernels::weightedSum(n, d, scores, cache.values(layer, head), b.attention.data() + row * step.s + head * d);
        }
    });
}

// Appends the step's keys and values to the layer's cache.
void store(RunState& run, const Step& step, int64_t layer)
{
    auto& b = run.decoderBuffers();
    const int64_t d = step.s / step.heads;
    for (int64_t head = 0; head < step.heads; ++head) {
        // Keys go through the kernel with the position as an argument, not as a pointer offset, so
        // their layout stays a matter between storeKeys and attentionScores.
        kernels::storeKeys(step.tokens, d, b.k.data() + head * d, step.s, step.position, b.self.keys(layer, head));
        for (int64_t row = 0; row < step.tokens; ++row) {
            // Values are plain rows of d halves: with d = 64, row 1 of a step at position 5 starts
            // at element 384.
            kernels::toHalf(d, b.v.data() + row * step.s + head * d,
                            b.self.values(layer, head) + (step.position + row) * d);
        }
    }
}

// Storing comes between the projections and attend: the last position each row reads is its own,
// written in this same step.
void selfAttention(RunState& run, const Step& step, const Attention& w, int64_t layer)
{
    auto& b = run.decoderBuffers();
    linear(run, b.h.data(), step.tokens, w.query, b.q.data());
    linear(run, b.h.data(), step.tokens, w.key, b.k.data());
    linear(run, b.h.data(), step.tokens, w.value, b.v.data());
    store(run, step, layer);
    // Causal: row i sees the cache up to and including its own position.
    attend(run, step, b.self, layer, [&](int64_t row) { return step.position + row + 1; });
    // Writes straight to x with no separate addition afterwards. x must still carry the sum of the
    // earlier layers, so the final flag matters.
    linear(run, b.attention.data(), step.tokens, w.out, b.x.data(), true);
}

// Projects only queries; the audio side was projected when the window was encoded. The length is
// the same n for each row, since the whole window is visible from the start.
void crossAttention(RunState& run, const Step& step, const Attention& w, int64_t layer)
{
    auto& b = run.decoderBuffers();
    const int64_t n = run.model().hparams().nAudioCtx;
    linear(run, b.h.data(), step.tokens, w.query, b.q.data());
    attend(run, step, b.cross, layer, [&](int64_t) { return n; });
    linear(run, b.attention.data(), step.tokens, w.out, b.x.data(), true);
}

void mlp(RunState& run, const Step& step, const DecoderBlock& w)
{
    auto& b = run.decoderBuffers();
    layerNorm(run, b.x.data(), step.tokens, step.s, w.mlpLn, b.h.data());
    const Matrix& up = w.mlp0.weight;
    // No activation call stands between this product and mlp2, so the hidden layer's nonlinearity
    // depends on the output descriptor passed here.
    product(run, b.h.data(), step.tokens, up.outputs, up.inputs, operandOf(up),
            {b.hidden.data(), up.outputs, w.mlp0.bias, false, true});
    linear(run, b.hidden.data(), step.tokens, w.mlp2, b.x.data(), true);
}

// Called ahead of all writes, so an error leaves the run where it was and the caller may try again
// with other tokens.
void checkTokens(const RunState& run, std::span<const TokenId> tokens)
{
    const HyperParams& hp = run.model().hparams();
    if (tokens.empty() || static_cast<int64_t>(tokens.size()) > RunState::maxStepTokens) {
        throw Error(ErrorKind::invalidArgument,
                    "a decoder step takes 1 to " + std::to_string(RunState::maxStepTokens) + " tokens, not "
                        + std::to_string(tokens.size()));
    }
    // The sum may equal the context size: at length 447 of 448 one more token fits, and after it
    // any step throws.
    if (run.decodedLength() + static_cast<int64_t>(tokens.size()) > hp.nTextCtx) {
        throw Error(ErrorKind::invalidArgument,
                    "the decoder's context of " + std::to_string(hp.nTextCtx) + " tokens is full");
    }
    // Ids index rows of the embedding matrix directly, so negative ones must be caught as well as
    // those past the end.
    for (TokenId t : tokens) {
        if (t < 0 || t >= hp.nVocab) {
            throw Error(ErrorKind::invalidArgument, "token " + std::to_string(t) + " is outside the vocabulary");
        }
    }
}

} // namespace

// Needs an encoded window, and steps in text order, since each one continues from the decoded
// length. The result points into the run's own buffer and lasts until the next step.
std::span<const float> decodeStep(RunState& run, std::span<const TokenId> tokens)
{
    checkTokens(run, tokens);
    const HyperParams& hp = run.model().hparams();
    const DecoderWeights& w = run.model().decoder();
    auto& b = run.decoderBuffers();
    // The start position is fixed here, before the length changes, and is the same for each layer.
    const Step step {static_cast<int64_t>(tokens.size()), run.decodedLength(), hp.nTextState, hp.nTextHead};

    embed(run, tokens, step.position);
    for (std::size_t layer = 0; layer < w.blocks.size(); ++layer) {
        const DecoderBlock& block = w.blocks[layer];
        layerNorm(run, b.x.data(), step.tokens, step.s, block.attnLn, b.h.data());
        selfAttention(run, step, block.attn, static_cast<int64_t>(layer));
        layerNorm(run, b.x.data(), step.tokens, step.s, block.crossAttnLn, b.h.data());
        crossAttention(run, step, block.crossAttn, static_cast<int64_t>(layer));
        mlp(run, step, block);
    }
    // Only the last position's logits are needed: the others' tokens are already known.
    const float* last = b.x.data() + (step.tokens - 1) * step.s;
    // One row is normalised into the start of h, which saves the vocabulary-wide product for the
    // other rows of a prompt.
    layerNorm(run, last, 1, step.s, w.ln, b.h.data());
    linear(run, b.h.data(), 1, w.tokenEmbedding, nullptr, b.logits.data());
    // Makes the stored keys and values count as past; until now a following step would have
    // overwritten them.
    run.setDecodedLength(static_cast<int32_t>(step.position + step.tokens));
    return {b.logits.data(), static_cast<std::size_t>(hp.nVocab)};
}

} // namespace voxlet::engine
