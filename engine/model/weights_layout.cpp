// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/weights_layout.h"

namespace voxlet::engine {

// Names the file of each model part and lists the tensors that part must hold, with stored and
// ggml shapes computed from the hyper-parameters. expectedTensors picks a layout function, which
// calls the helpers of a LayoutBuilder in architecture order; they append to the builder's
// tensors. The builder's layout field applies to matrices whose call names no layout, so
// decoderLayout sets it before adding its first matrix.
const char* partFileName(ModelPart part)
{
    switch (part) {
    case ModelPart::melSpectrogram:
        return "MelSpectrogram.mlmodelc";
    case ModelPart::audioEncoder:
        return "AudioEncoder.mlmodelc";
    case ModelPart::textDecoder:
        return "TextDecoder.mlmodelc";
    }
    return "";
}

namespace {

class LayoutBuilder
{
public:
    std::vector<ExpectedTensor> tensors;

    // The layout decoder steps want, unless the block sets another.
    MatrixLayout layout = MatrixLayout::inputsOutermost;

    // The first dimension counts the outputs and the rest multiply into the inputs: a convolution
    // {384, 80, 3} has 80 * 3 = 240 inputs and is stored inputs-outermost as {240, 384}, while
    // ggmlShape keeps {384, 80, 3}.
    void matrix(const std::string& name, std::vector<int64_t> shape, MatrixLayout as = MatrixLayout::none)
    {
        as = as == MatrixLayout::none ? layout : as;
        int64_t inputs = 1;
        for (std::size_t d = 1; d < shape.size(); ++d) {
            inputs *= shape[d];
        }
        std::vector<int64_t> stored = as == MatrixLayout::inputsOutermost
            ? std::vector<int64_t> {inputs, shape.front()}
            : std::vector<int64_t> {shape.front(), inputs};
        tensors.push_back({name, std::move(stored), std::move(shape), as});
    }
    void vector(const std::string& name, int64_t size) { add(name, {size}); }
    void table(const std::string& name, int64_t rows, int64_t cols) { add(name, {rows, cols}); }

    void linear(const std::string& prefix, int64_t out, int64_t in, bool bias = true,
                MatrixLayout as = MatrixLayout::none)
    {
        matrix(prefix + ".weight", {out, in}, as);
        if (bias) {
            vector(prefix + ".bias", out);
        }
    }

    void layerNorm(const std::string& prefix, int64_t size)
    {
        vector(prefix + ".weight", size);
        vector(prefix + ".bias", size);
    }

    // keysAndValues: the layout of the key and value projections, which cross-attention runs
    // over a whole window at once.
    void attention(const std::string& prefix, int64_t state, MatrixLayout keysAndValues = MatrixLayout::none)
    {
        linear(prefix + ".query", state, state);
        // The key projection has no bias, so one attention block adds seven tensors: four weights
        // and three biases.
        linear(prefix + ".key", state, state, false, keysAndValues);
        linear(prefix + ".value", state, state, true, keysAndValues);
        linear(prefix + ".out", state, state);
    }

    // Widens the state fourfold and narrows it back: a state of 384 gives weights shaped {1536,
    // 384} and {384, 1536} in the ggml file. Nothing is added under ".1".
    void mlp(const std::string& prefix, int64_t state)
    {
        linear(prefix + ".0", 4 * state, state);
        linear(prefix + ".2", state, 4 * state);
    }

private:
    // Layout none makes matrix() false even for a table with two dimensions, and the stored and
    // ggml shapes are the same.
    void add(const std::string& name, std::vector<int64_t> shape)
    {
        std::vector<int64_t> ggmlShape = shape;
        tensors.push_back({name, std::move(shape), std::move(ggmlShape), MatrixLayout::none});
    }
};

void encoderLayout(const HyperParams& hp, LayoutBuilder& b)
{
    const int64_t s = hp.nAudioState;
    b.matrix("encoder.conv1.weight", {s, hp.nMels, 3});
    b.vector("encoder.conv1.bias", s);
    // The ggml file shapes this bias as {s, 1} although the variant stores it flat. back() must
    // still be the bias, so this has to follow its vector call directly.
    b.tensors.back().ggmlShape = {s, 1};
    b.matrix("encoder.conv2.weight", {s, s, 3});
    b.vector("encoder.conv2.bias", s);
    b.tensors.back().ggmlShape = {s, 1};
    b.table("encoder.positional_embedding", hp.nAudioCtx, s);
    for (int i = 0; i < hp.nAudioLayer; ++i) {
        const std::string block = "encoder.blocks." + std::to_string(i);
        b.attention(block + ".attn", s);
        b.layerNorm(block + ".attn_ln", s);
        b.mlp(block + ".mlp", s);
        b.layerNorm(block + ".mlp_ln", s);
    }
    b.layerNorm("encoder.ln_post", s);
}

void decoderLayout(const HyperParams& hp, LayoutBuilder& b)
{
    const int64_t s = hp.nTextState;
    b.layout = MatrixLayout::outputsOutermost;
    b.matrix("decoder.token_embedding.weight", {hp.nVocab, s});
    b.table("decoder.positional_embedding", hp.nTextCtx, s);
    for (int i = 0; i < hp.nTextLayer; ++i) {
        const std::string block = "decoder.blocks." + std::to_string(i);
        b.attention(block + ".attn", s);
        b.layerNorm(block + ".attn_ln", s);
        // Only the key and value weights take this layout; the query and output weights of
        // cross-attention stay outputs-outermost.
        b.attention(block + ".cross_attn", s, MatrixLayout::inputsOutermost);
        b.layerNorm(block + ".cross_attn_ln", s);
        b.mlp(block + ".mlp", s);
        b.layerNorm(block + ".mlp_ln", s);
    }
    b.layerNorm("decoder.ln", s);
}

} // namespace

std::vector<ExpectedTensor> expectedTensors(const HyperParams& hp, ModelPart part)
{
    LayoutBuilder builder;
    if (part == ModelPart::audioEncoder) {
        encoderLayout(hp, builder);
    } else if (part == ModelPart::textDecoder) {
        decoderLayout(hp, builder);
    } else {
        builder.table("mel_filters", hp.nMels, 201);
    }
    // tensors is a member of a local object, so without std::move the return would copy it.
    return std::move(builder.tensors);
}

} // namespace voxlet::engine
