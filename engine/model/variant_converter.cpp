// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/variant_converter.h"

#include "engine/engine_error.h"
#include "engine/model/ggml_reader.h"
#include "engine/model/half.h"
#include "engine/model/mapped_file.h"
#include "engine/model/part_file.h"
#include "engine/model/vocabulary.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <random>
#include <unistd.h>

namespace voxlet::engine {

namespace fs = std::filesystem;

namespace {

// Owns the converted copies (matrices transposed, half-precision vectors widened to f32) while
// the parts are written.
class PartBuilder
{
public:
    std::vector<PartTensor> tensors;

    void add(const ExpectedTensor& expected, const TensorView& source)
    {
        if (source.shape != expected.ggmlShape) {
            throw Error(ErrorKind::corrupt,
                        "tensor '" + expected.name + "' has the shape " + shapeText(source.shape) + ", expected "
                            + shapeText(expected.ggmlShape));
        }
        PartTensor t {expected.name, source.type, expected.shape, source.bytes};
        if (expected.layout == MatrixLayout::inputsOutermost) {
            t.bytes = transposed(source, expected.shape[1], expected.shape[0]);
        } else if (!expected.matrix() && source.type == DType::f16) {
            t.type = DType::f32;
            t.bytes = widen(source);
        }
        tensors.push_back(std::move(t));
    }

    template <typename T> void addOwned(const std::string& name, DType type, std::vector<T> values)
    {
        auto& kept = m_words.emplace_back(values.size() * sizeof(T));
        std::memcpy(kept.data(), values.data(), kept.size());
        tensors.push_back({name, type, {static_cast<int64_t>(values.size())}, kept});
    }

private:
    // rows × cols elements to cols × rows, in blocks that stay in cache.
    std::span<const std::byte> transposed(const TensorView& source, int64_t rows, int64_t cols)
    {
        const std::size_t size = elementSize(source.type);
        auto& kept = m_words.emplace_back(source.bytes.size());
        constexpr int64_t block = 64;
        for (int64_t r0 = 0; r0 < rows; r0 += block) {
            for (int64_t c0 = 0; c0 < cols; c0 += block) {
                for (int64_t r = r0; r < std::min(rows, r0 + block); ++r) {
                    for (int64_t c = c0; c < std::min(cols, c0 + block); ++c) {
                        std::memcpy(kept.data() + static_cast<std::size_t>(c * rows + r) * size,
                                    source.bytes.data() + static_cast<std::size_t>(r * cols + c) * size, size);
                    }
                }
            }
        }
        return kept;
    }

    std::span<const std::byte> widen(const TensorView& source)
    {
        auto& kept = m_words.emplace_back(static_cast<std::size_t>(source.elementCount()) * sizeof(float));
        auto* out = reinterpret_cast<float*>(kept.data());
        for (int64_t i = 0; i < source.elementCount(); ++i) {
            uint16_t h;
            std::memcpy(&h, source.bytes.data() + 2 * i, 2);
            out[i] = halfToFloat(h);
        }
        return kept;
    }

    std::list<std::vector<std::byte>> m_words;
};

void addWeights(PartBuilder& builder, const std::map<std::string, const TensorView*>& byName,
                const std::vector<ExpectedTensor>& expected)
{
    for (const ExpectedTensor& e : expected) {
        auto found = byName.find(e.name);
        if (found == byName.end()) {
            throw Error(ErrorKind::corrupt, "the model file lacks the tensor '" + e.name + "'");
        }
        builder.add(e, *found->second);
    }
}

void addVocabulary(PartBuilder& builder, const std::vector<std::string>& tokens)
{
    std::vector<uint32_t> offsets {0};
    std::vector<uint8_t> bytes;
    for (const std::string& piece : tokens) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        offsets.push_back(static_cast<uint32_t>(bytes.size()));
    }
    bytes.push_back(0); // never empty, so the tensor always has a shape
    builder.addOwned("vocab.offsets", DType::u32, std::move(offsets));
    builder.addOwned("vocab.bytes", DType::u8, std::move(bytes));
}

void writeParts(const GgmlModelFile& model, const fs::path& folder)
{
    const HyperParams& hp = model.hparams;
    std::map<std::string, const TensorView*> byName;
    for (const TensorView& t : model.tensors) {
        byName.emplace(t.name, &t);
    }
    const auto encoder = expectedTensors(hp, ModelPart::audioEncoder);
    const auto decoder = expectedTensors(hp, ModelPart::textDecoder);
    if (model.tensors.size() != encoder.size() + decoder.size()) {
        throw Error(ErrorKind::corrupt,
                    "the model file holds " + std::to_string(model.tensors.size()) + " tensors; this model shape has "
                        + std::to_string(encoder.size() + decoder.size()));
    }

    PartBuilder mel;
    mel.tensors.push_back({"mel_filters", DType::f32, {model.melCount, model.fftBins}, model.melFilters});
    writePartFile(folder / partFileName(ModelPart::melSpectrogram), ModelPart::melSpectrogram, hp, mel.tensors);

    PartBuilder audio;
    addWeights(audio, byName, encoder);
    writePartFile(folder / partFileName(ModelPart::audioEncoder), ModelPart::audioEncoder, hp, audio.tensors);

    PartBuilder text;
    addWeights(text, byName, decoder);
    addVocabulary(text, model.tokens);
    writePartFile(folder / partFileName(ModelPart::textDecoder), ModelPart::textDecoder, hp, text.tensors);
}

fs::path temporaryFolderBeside(const fs::path& destination)
{
    std::random_device random;
    const fs::path parent = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) on the chained "+".
    std::string name = destination.filename().string();
    name.insert(0, 1, '.');
    name.append(".partial-").append(std::to_string(::getpid())).append("-").append(std::to_string(random()));
    return parent / name;
}

} // namespace

void convertGgmlToVariant(const std::string& ggmlPath, const std::string& variantFolder)
{
    const fs::path destination = fs::path(variantFolder).lexically_normal();
    if (destination.filename().empty() || fs::exists(destination)) {
        throw Error(ErrorKind::invalidArgument, "cannot convert into " + variantFolder + ": it already exists");
    }
    MappedFile file(ggmlPath);
    const GgmlModelFile model = readGgmlModel(file.bytes());
    if (model.tensors.empty()) {
        throw Error(ErrorKind::unsupported, ggmlPath + " holds only a vocabulary, no weights");
    }
    Vocabulary(model.tokens, model.hparams.nVocab); // refuse a vocabulary the loader would refuse

    std::error_code ignored;
    fs::create_directories(destination.parent_path().empty() ? fs::path(".") : destination.parent_path(), ignored);
    const fs::path temporary = temporaryFolderBeside(destination);
    try {
        fs::create_directory(temporary);
        writeParts(model, temporary);
        fs::rename(temporary, destination);
    } catch (const fs::filesystem_error& e) {
        fs::remove_all(temporary, ignored);
        throw Error(ErrorKind::io, "cannot write the variant " + variantFolder + ": " + e.code().message());
    } catch (...) {
        fs::remove_all(temporary, ignored);
        throw;
    }
}

} // namespace voxlet::engine
