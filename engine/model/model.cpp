// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/model.h"

#include "engine/engine_error.h"
#include "engine/model/mapped_file.h"

#include <filesystem>
#include <map>

namespace voxlet::engine {

namespace {

// Looks tensors up by name and checks each against the shape the hyper-parameters give.
class WeightReader
{
public:
    // Builds a Model from three part files: each is parsed, checked to be the expected part with
    // valid hyper-parameters, and read into weight structs through a WeightReader, which holds the
    // shapes to expect. Matrices point into the part bytes instead of copying them, so load stores
    // the mapped files in the model, while fromParts leaves the memory to its caller. checkPart
    // runs the same readers on a single part.
    explicit WeightReader(const PartContents& part)
        : m_part(part)
    {
        for (const ExpectedTensor& e : expectedTensors(part.hparams, part.part)) {
            m_expected.emplace(e.name, e);
        }
    }

    const TensorView& get(const std::string& name) const
    {
        // A name outside the expected list makes at() throw std::out_of_range, which signals a
        // mistake in the calling code and not a damaged file.
        const ExpectedTensor& e = m_expected.at(name);
        const TensorView& t = m_part.tensor(name);
        // Half precision is accepted for matrices only, because vector() hands its data out as
        // plain floats.
        const bool typeFits = t.type == DType::f32 || (e.matrix() && t.type == DType::f16);
        if (t.shape != e.shape || !typeFits) {
            throw Error(ErrorKind::corrupt,
                        std::string(partFileName(m_part.part)) + ": tensor '" + name + "' is " + dtypeName(t.type) + " "
                            + shapeText(t.shape) + ", expected " + shapeText(e.shape));
        }
        return t;
    }

    const float* vector(const std::string& name) const { return get(name).f32(); }

    Matrix matrix(const std::string& name) const
    {
        const TensorView& t = get(name);
        // The same two dimensions swap roles with the layout: 1280 inputs and 5120 outputs are
        // stored as {1280, 5120} when inputs are outermost and as {5120, 1280} otherwise.
        if (m_expected.at(name).layout == MatrixLayout::inputsOutermost) {
            return {t.type, t.shape[0], t.shape[1], t.bytes.data(), true};
        }
        return {t.type, t.shape[1], t.shape[0], t.bytes.data(), false};
    }

    // Without a bias the pointer is null, which the linear layer passes on to the kernels.
    Linear linear(const std::string& prefix, bool bias = true) const
    {
        return {matrix(prefix + ".weight"), bias ? vector(prefix + ".bias") : nullptr};
    }

    LayerNorm layerNorm(const std::string& prefix) const
    {
        return {vector(prefix + ".weight"), vector(prefix + ".bias")};
    }

    Attention attention(const std::string& prefix) const
    {
        // The key projection has no bias in Whisper models.
        return {linear(prefix + ".query"), linear(prefix + ".key", false), linear(prefix + ".value"),
                linear(prefix + ".out")};
    }

    std::size_t expectedCount() const { return m_expected.size(); }

private:
    const PartContents& m_part;
    std::map<std::string, ExpectedTensor> m_expected;
};

EncoderWeights readEncoder(const PartContents& part)
{
    WeightReader r(part);
    EncoderWeights w;
    w.conv1 = r.matrix("encoder.conv1.weight");
    w.conv1Bias = r.vector("encoder.conv1.bias");
    w.conv2 = r.matrix("encoder.conv2.weight");
    w.conv2Bias = r.vector("encoder.conv2.bias");
    w.positionalEmbedding = r.vector("encoder.positional_embedding");
    for (int i = 0; i < part.hparams.nAudioLayer; ++i) {
        const std::string b = "encoder.blocks." + std::to_string(i);
        // Filled by position, so the order must match the block's members; swapping the two mlp
        // layers would still compile.
        w.blocks.push_back({r.attention(b + ".attn"), r.layerNorm(b + ".attn_ln"), r.linear(b + ".mlp.0"),
                            r.linear(b + ".mlp.2"), r.layerNorm(b + ".mlp_ln")});
    }
    w.lnPost = r.layerNorm("encoder.ln_post");
    // The lookups above catch missing or misshapen tensors; comparing the counts catches surplus
    // ones.
    if (part.tensors.size() != r.expectedCount()) {
        throw Error(ErrorKind::corrupt, "AudioEncoder.mlmodelc holds tensors this model does not have");
    }
    return w;
}

DecoderWeights readDecoder(const PartContents& part)
{
    WeightReader r(part);
    DecoderWeights w;
    w.tokenEmbedding = r.matrix("decoder.token_embedding.weight");
    w.positionalEmbedding = r.vector("decoder.positional_embedding");
    for (int i = 0; i < part.hparams.nTextLayer; ++i) {
        const std::string b = "decoder.blocks." + std::to_string(i);
        w.blocks.push_back({r.attention(b + ".attn"), r.layerNorm(b + ".attn_ln"), r.attention(b + ".cross_attn"),
                            r.layerNorm(b + ".cross_attn_ln"), r.linear(b + ".mlp.0"), r.linear(b + ".mlp.2"),
                            r.layerNorm(b + ".mlp_ln")});
    }
    w.ln = r.layerNorm("decoder.ln");
    // The vocabulary's tensors are not in the expected list, so readVocabulary checks their types
    // and shapes itself.
    if (part.tensors.size() != r.expectedCount() + 2) { // and the vocabulary's two
        throw Error(ErrorKind::corrupt, "TextDecoder.mlmodelc holds tensors this model does not have");
    }
    return w;
}

Vocabulary readVocabulary(const PartContents& part)
{
    const TensorView& offsets = part.tensor("vocab.offsets");
    const TensorView& bytes = part.tensor("vocab.bytes");
    const auto corrupt = [] { return Error(ErrorKind::corrupt, "TextDecoder.mlmodelc has a damaged vocabulary"); };
    if (offsets.type != DType::u32 || bytes.type != DType::u8 || offsets.shape.size() != 1 || bytes.shape.size() != 1) {
        throw corrupt();
    }
    // Piece i runs from offset[i] to offset[i + 1], so there is one more offset than pieces: 0, 3,
    // 3, 7 describes three pieces of 3, 0 and 4 bytes.
    const auto* offset = reinterpret_cast<const uint32_t*>(offsets.bytes.data());
    const auto count = static_cast<std::size_t>(offsets.elementCount()) - 1;
    // With no offsets at all, count has wrapped to the largest value and fails the first test, so
    // offset[0] is not read.
    if (count > static_cast<std::size_t>(part.hparams.nVocab) || offset[0] != 0) {
        throw corrupt();
    }
    std::vector<std::string> pieces;
    pieces.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Offsets must not decrease or pass the end of the bytes; otherwise the length computed
        // below would wrap or the piece would read outside the tensor.
        if (offset[i + 1] < offset[i] || offset[i + 1] > bytes.bytes.size()) {
            throw corrupt();
        }
        pieces.emplace_back(reinterpret_cast<const char*>(bytes.bytes.data()) + offset[i], offset[i + 1] - offset[i]);
    }
    return Vocabulary(std::move(pieces), part.hparams.nVocab);
}

std::span<const float> readMelFilters(const PartContents& part)
{
    // The reader is a temporary, but the reference it returns comes from part and outlives it.
    const TensorView& t = WeightReader(part).get("mel_filters");
    return {t.f32(), static_cast<std::size_t>(t.elementCount())};
}

PartContents readPart(std::span<const std::byte> bytes, ModelPart expected)
{
    PartContents part = readPartFile(bytes, partFileName(expected));
    // The part kind is recorded in the contents, so a file stored under another part's name is
    // caught here.
    if (part.part != expected) {
        throw Error(ErrorKind::corrupt,
                    std::string(partFileName(expected)) + " holds the part " + partFileName(part.part));
    }
    // Must come before the weights are read, as the block loops and expected shapes are derived
    // from these values.
    part.hparams.validate();
    return part;
}

} // namespace

// Reading is the check: the results are dropped, and a part that cannot be used throws.
void checkPart(const PartContents& part)
{
    part.hparams.validate();
    switch (part.part) {
    case ModelPart::melSpectrogram:
        readMelFilters(part);
        break;
    case ModelPart::audioEncoder:
        readEncoder(part);
        break;
    case ModelPart::textDecoder:
        readDecoder(part);
        readVocabulary(part);
        break;
    }
}

Model::~Model() = default;

void Model::build(const std::array<PartContents, 3>& parts)
{
    for (const PartContents& p : parts) {
        // Compares every hyper-parameter, ftype included, so parts of two differently typed
        // conversions do not mix.
        if (p.hparams != parts[0].hparams) {
            throw Error(ErrorKind::corrupt,
                        std::string(partFileName(p.part)) + " belongs to a different model than "
                            + partFileName(parts[0].part));
        }
        // The total covers all tensors of the three parts, the vocabulary and mel filters
        // included.
        for (const TensorView& t : p.tensors) {
            m_weightBytes += t.bytes.size();
        }
    }
    m_hparams = parts[0].hparams;
    m_melFilters = readMelFilters(parts[0]);
    m_encoder = readEncoder(parts[1]);
    m_decoder = readDecoder(parts[2]);
    m_vocabulary = readVocabulary(parts[2]);
}

std::shared_ptr<const Model> Model::fromParts(const std::array<std::span<const std::byte>, 3>& bytes)
{
    std::shared_ptr<Model> model(new Model());
    model->build({readPart(bytes[0], ModelPart::melSpectrogram), readPart(bytes[1], ModelPart::audioEncoder),
                  readPart(bytes[2], ModelPart::textDecoder)});
    return model;
}

std::shared_ptr<const Model> Model::load(const std::string& variantFolder)
{
    std::shared_ptr<Model> model(new Model());
    std::array<std::span<const std::byte>, 3> bytes;
    for (ModelPart part : {ModelPart::melSpectrogram, ModelPart::audioEncoder, ModelPart::textDecoder}) {
        const auto path = std::filesystem::path(variantFolder) / partFileName(part);
        // The model owns the mapping before anything is parsed, so the weight pointers stay valid
        // as long as the model, and a failed build unmaps the files with it.
        model->m_files.push_back(std::make_unique<MappedFile>(path.string()));
        // Indexing by the enum value relies on the parts being numbered 0, 1 and 2 in the order in
        // which build receives them.
        bytes[static_cast<std::size_t>(part)] = model->m_files.back()->bytes();
    }
    model->build({readPart(bytes[0], ModelPart::melSpectrogram), readPart(bytes[1], ModelPart::audioEncoder),
                  readPart(bytes[2], ModelPart::textDecoder)});
    return model;
}

} // namespace voxlet::engine
