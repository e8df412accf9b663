// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/hparams.h"
#include "engine/model/part_file.h"
#include "engine/model/tensor.h"
#include "engine/model/vocabulary.h"
#include "engine/model/weights_layout.h"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace voxlet::engine {

class MappedFile;

// A weight matrix in the mapped file, f32 or f16, row-major: inputs × outputs when stored
// inputs-outermost, else outputs × inputs (see MatrixLayout).
struct Matrix
{
    DType type = DType::f32;
    int64_t inputs = 0;
    int64_t outputs = 0;
    const void* data = nullptr;
    bool inputsOutermost = true;
};

struct Linear
{
    Matrix weight;
    const float* bias = nullptr; // none for the attention key
};

struct LayerNorm
{
    const float* weight = nullptr;
    const float* bias = nullptr;
};

struct Attention
{
    Linear query, key, value, out;
};

struct EncoderBlock
{
    Attention attn;
    LayerNorm attnLn;
    Linear mlp0, mlp2;
    LayerNorm mlpLn;
};

struct EncoderWeights
{
    Matrix conv1; // (s, n_mels, 3) as (n_mels × 3) inputs × s outputs
    const float* conv1Bias = nullptr;
    Matrix conv2; // (s, s, 3) as (s × 3) inputs × s outputs
    const float* conv2Bias = nullptr;
    const float* positionalEmbedding = nullptr; // (n_audio_ctx, s)
    std::vector<EncoderBlock> blocks;
    LayerNorm lnPost;
};

struct DecoderBlock
{
    Attention attn;
    LayerNorm attnLn;
    Attention crossAttn;
    LayerNorm crossAttnLn;
    Linear mlp0, mlp2;
    LayerNorm mlpLn;
};

struct DecoderWeights
{
    Matrix tokenEmbedding; // (n_vocab, s), also the output projection
    const float* positionalEmbedding = nullptr; // (n_text_ctx, s)
    std::vector<DecoderBlock> blocks;
    LayerNorm ln;
};

// A loaded model: immutable and shareable between runs; all weights stay in the mapped parts.
class Model
{
public:
    // Maps and checks the three parts of a variant folder. Throws Error: io when a part cannot
    // be read; format, unsupported or corrupt (naming the part) when one is damaged or the
    // three do not belong together.
    static std::shared_ptr<const Model> load(const std::string& variantFolder);

    // The same from part contents already in memory, which must outlive the model.
    static std::shared_ptr<const Model> fromParts(const std::array<std::span<const std::byte>, 3>& parts);

    const HyperParams& hparams() const { return m_hparams; }
    const Vocabulary& vocabulary() const { return m_vocabulary; }
    // n_mels × 201 filters, one row per mel band, for the log-mel spectrogram.
    std::span<const float> melFilters() const { return m_melFilters; }
    const EncoderWeights& encoder() const { return m_encoder; }
    const DecoderWeights& decoder() const { return m_decoder; }
    // Bytes of all weights (what the mapped parts hold).
    std::size_t weightBytes() const { return m_weightBytes; }

    ~Model();

private:
    Model() = default;
    void build(const std::array<PartContents, 3>& parts);

    std::vector<std::unique_ptr<MappedFile>> m_files;
    HyperParams m_hparams;
    Vocabulary m_vocabulary;
    std::span<const float> m_melFilters;
    EncoderWeights m_encoder;
    DecoderWeights m_decoder;
    std::size_t m_weightBytes = 0;
};

// Part checks on their own, for the loader's fuzz target: the weights of one part, checked
// against its hyper-parameters. Throws like Model::load.
void checkPart(const PartContents& part);

} // namespace voxlet::engine
