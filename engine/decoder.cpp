// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoder.h"

#include "error.h"
#include "half.h"
#include "kernels.h"
#include "layers.h"

#include <cmath>
#include <string>

namespace voxlet::engine {

namespace {

// Runs one step of the text decoder: token ids go in, and the logits for the token after the last
// one come out. The ids are checked and embedded into the rows of x, then each layer adds
// self-attention, cross-attention and MLP results to those rows. State between steps lives in
// RunState: the self-attention cache gains the new rows, and the decoded length says where the
// next step writes. The cross-attention cache is only read here, so the audio window must have
// been encoded first. Step carries the shape and start position that the helpers share.
struct Step
{
    int64_t tokens; // rows in this step
    int64_t position; // of the first one
    int64_t s;
    int64_t heads;
};

// Fills x with one row per token, the token's vector plus that of its absolute position. A
// two-token step at position 5 adds positional rows 5 and 6, so splitting a prompt over several
// steps gives the same rows.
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
            const float e = w.tokenEmbedding.type == DType::f16
                ? halfToFloat(static_cast<const uint16_t*>(w.tokenEmbedding.data)[at])
                : static_cast<const float*>(w.tokenEmbedding.data)[at];
            out[c] = e + positional[c];
        }
    }
}

// Attention of each step row over `length(row)` cached keys (row-major, ld s) and values
// (transposed, ld = their capacity), one task per head and row.
template <typename Length>
void attend(RunState& run, const Step& step, const uint16_t* keys, const uint16_t* valuesT, int64_t capacity,
            Length length)
{
    auto& b = run.decoderBuffers();
    // Each head owns d adjacent columns of a row. With s = 512 and 8 heads, d is 64 and the scale
    // 0.125.
    const int64_t d = step.s / step.heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    // Workers write scores concurrently, so each has its own slice, which must hold at least the
    // longest n.
    const int64_t scoresPerWorker = b.scores.size() / run.pool().size();
    run.pool().parallelFor(step.heads * step.tokens, 1, [&](int64_t begin, int64_t end, int worker) {
        float* scores = b.scores.data() + worker * scoresPerWorker;
        for (int64_t task = begin; task < end; ++task) {
            // Tasks run through the rows of one head before the next: with 4 tokens, task 13 is
            // head 3, row 1. No two tasks write the same part of the attention buffer.
            const int64_t head = task / step.tokens;
            const int64_t row = task % step.tokens;
            const int64_t n = length(row);
            // One query against n keys gives n scores. Key rows hold the heads side by side, hence
            // the offset head * d and the stride s.
            kernels::productNT(1, n, d, b.q.data() + row * step.s + head * d, step.s, DType::f16, keys + head * d,
                               step.s, nullptr, scores, n);
            kernels::softmax(1, n, scores, n, scale);
            // In the transposed values a head's d channels are d rows, each `capacity` apart; only
            // the first n entries of each take part.
            kernels::productNT(1, d, n, scores, n, DType::f16, valuesT + head * d * capacity, capacity, nullptr,
                               b.attention.data() + row * step.s + head * d, step.s);
        }
    });
}

// The new keys and values must be in the cache before attend runs, since each row also attends to
// itself and to earlier rows of the same step.
void selfAttention(RunState& run, const Step& step, const Attention& w, int64_t layer)
{
    auto& b = run.decoderBuffers();
    const int64_t ctx = run.model().hparams().nTextCtx;
    uint16_t* keys = b.selfKeys.data() + layer * ctx * step.s;
    uint16_t* valuesT = b.selfValuesT.data() + layer * step.s * ctx;
    linear(run, b.h.data(), step.tokens, w.query, b.q.data());
    linear(run, b.h.data(), step.tokens, w.key, b.k.data());
    linear(run, b.h.data(), step.tokens, w.value, b.v.data());
    // Keys are stored row by row, so the whole step is one contiguous run.
    kernels::toHalf(step.tokens * step.s, b.k.data(), keys + step.position * step.s);
    for (int64_t row = 0; row < step.tokens; ++row) {
        for (int64_t c = 0; c < step.s; ++c) {
            // Values are stored by channel, so each row becomes a column. With ctx = 448, channel
            // 2 of row 1 in a step at position 5 lands at 2 * 448 + 6 = 902.
            valuesT[c * ctx + step.position + row] = floatToHalf(b.v.data()[row * step.s + c]);
        }
    }
    // Causal: row i sees the cache up to and including its own position.
    attend(run, step, keys, valuesT, ctx, [&](int64_t row) { return step.position + row + 1; });
    // h held the normalised input, no longer needed once q, k and v exist, so it takes the output.
    linear(run, b.attention.data(), step.tokens, w.out, b.h.data());
    addInPlace(run, b.x.data(), b.h.data(), step.tokens * step.s);
}

// Only the queries depend on the tokens; keys and values come from the cached audio. Each row sees
// all n audio positions, with no causal limit.
void crossAttention(RunState& run, const Step& step, const Attention& w, int64_t layer)
{
    auto& b = run.decoderBuffers();
    const int64_t n = run.model().hparams().nAudioCtx;
    linear(run, b.h.data(), step.tokens, w.query, b.q.data());
    attend(run, step, b.crossKeys.data() + layer * n * step.s, b.crossValuesT.data() + layer * step.s * n, n,
           [&](int64_t) { return n; });
    linear(run, b.attention.data(), step.tokens, w.out, b.h.data());
    addInPlace(run, b.x.data(), b.h.data(), step.tokens * step.s);
}

void mlp(RunState& run, const Step& step, const DecoderBlock& w)
{
    auto& b = run.decoderBuffers();
    layerNorm(run, b.x.data(), step.tokens, step.s, w.mlpLn, b.h.data());
    linear(run, b.h.data(), step.tokens, w.mlp0, b.hidden.data());
    // The hidden layer is four times as wide as the state, which sets the element count.
    gelu(run, b.hidden.data(), step.tokens * 4 * step.s);
    linear(run, b.hidden.data(), step.tokens, w.mlp2, b.h.data());
    addInPlace(run, b.x.data(), b.h.data(), step.tokens * step.s);
}

// Runs before any buffer is written, so a rejected step leaves the cache and the decoded length as
// they were.
void checkTokens(const RunState& run, std::span<const TokenId> tokens)
{
    const HyperParams& hp = run.model().hparams();
    if (tokens.empty() || static_cast<int64_t>(tokens.size()) > RunState::maxStepTokens) {
        throw Error(ErrorKind::invalidArgument,
                    "a decoder step takes 1 to " + std::to_string(RunState::maxStepTokens) + " tokens, not "
                        + std::to_string(tokens.size()));
    }
    // Filling the context exactly is allowed: with 448 positions and 446 decoded, two tokens pass
    // and three throw.
    if (run.decodedLength() + static_cast<int64_t>(tokens.size()) > hp.nTextCtx) {
        throw Error(ErrorKind::invalidArgument,
                    "the decoder's context of " + std::to_string(hp.nTextCtx) + " tokens is full");
    }
    // embed uses the id as a row index without a check of its own.
    for (TokenId t : tokens) {
        if (t < 0 || t >= hp.nVocab) {
            throw Error(ErrorKind::invalidArgument, "token " + std::to_string(t) + " is outside the vocabulary");
        }
    }
}

} // namespace

// The returned span views the run's logits buffer, so the next step overwrites it.
std::span<const float> decodeStep(RunState& run, std::span<const TokenId> tokens)
{
    checkTokens(run, tokens);
    const HyperParams& hp = run.model().hparams();
    const DecoderWeights& w = run.model().decoder();
    auto& b = run.decoderBuffers();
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
    layerNorm(run, last, 1, step.s, w.ln, b.h.data());
    // The token embedding doubles as the output matrix, giving one logit per vocabulary entry,
    // without bias.
    linear(run, b.h.data(), 1, w.tokenEmbedding, nullptr, b.logits.data());
    // Advanced only after the layers have run, because they take their cache position from the old
    // length.
    run.setDecodedLength(static_cast<int32_t>(step.position + step.tokens));
    return {b.logits.data(), static_cast<std::size_t>(hp.nVocab)};
}

} // namespace voxlet::engine
