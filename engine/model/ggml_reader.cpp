// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/ggml_reader.h"

#include "engine/engine_error.h"
#include "engine/model/byte_cursor.h"

#include <algorithm>
#include <array>
#include <set>

namespace voxlet::engine {

namespace {

// Parses a model file in one forward pass over a ByteCursor: magic, hyper-parameters, mel filters,
// vocabulary, then tensors until the bytes run out. The order is fixed by the format, and the
// filter and token checks also need the hyper-parameters read before them. Token pieces and tensor
// names are copied, while filters and tensor data stay views into the input. Counts and lengths
// are checked before they size anything, and the first violation throws.
constexpr uint32_t ggmlMagic = 0x67676d6c;
constexpr int32_t fftBinsOfWhisper = 201; // 400-point FFT
constexpr int32_t maxTokenLength = 1024;
constexpr int32_t maxNameLength = 256;
constexpr int32_t maxDims = 4;

// A null result means the code is not listed, which makes tensorType report a corrupt file instead
// of an unsupported type.
const char* ggmlTypeName(int32_t type)
{
    switch (type) {
    case 2:
        return "q4_0";
    case 3:
        return "q4_1";
    case 6:
        return "q5_0";
    case 7:
        return "q5_1";
    case 8:
        return "q8_0";
    case 9:
        return "q8_1";
    case 10:
        return "q2_K";
    case 11:
        return "q3_K";
    case 12:
        return "q4_K";
    case 13:
        return "q5_K";
    case 14:
        return "q6_K";
    case 15:
        return "q8_K";
    default:
        return nullptr;
    }
}

HyperParams readHyperParams(ByteCursor& in)
{
    std::array<int32_t, HyperParams::count> values {};
    for (int32_t& v : values) {
        v = in.read<int32_t>("hyper-parameters");
    }
    HyperParams hp = HyperParams::fromArray(values);
    // Validated before anything else is read, so the checks that follow can rely on the ranges,
    // such as nMels being 1 to 1024.
    hp.validate();
    return hp;
}

void readMelFilters(ByteCursor& in, GgmlModelFile& file)
{
    file.melCount = in.read<int32_t>("mel filter count");
    file.fftBins = in.read<int32_t>("mel filter width");
    if (file.melCount != file.hparams.nMels) {
        throw Error(ErrorKind::corrupt,
                    "the file has " + std::to_string(file.melCount) + " mel filters for a "
                        + std::to_string(file.hparams.nMels) + "-mel model");
    }
    // A 400-point FFT of real input has 400 / 2 + 1 = 201 distinct bins.
    if (file.fftBins != fftBinsOfWhisper) {
        throw Error(ErrorKind::unsupported,
                    "mel filters over " + std::to_string(file.fftBins) + " frequency bins; this engine computes 201");
    }
    // Both factors are pinned down by the checks above; 80 filters take 80 * 201 * 4 = 64320
    // bytes.
    const auto size = static_cast<std::size_t>(file.melCount) * static_cast<std::size_t>(file.fftBins) * 4;
    file.melFilters = in.take(size, "mel filters");
}

void readVocabulary(ByteCursor& in, GgmlModelFile& file)
{
    const auto count = in.read<int32_t>("token count");
    // Fewer tokens than nVocab are accepted. The upper bound also limits the reservation below,
    // since validate caps nVocab at 2^20.
    if (count < 0 || count > file.hparams.nVocab) {
        throw Error(ErrorKind::corrupt,
                    "token count " + std::to_string(count) + " does not fit a vocabulary of "
                        + std::to_string(file.hparams.nVocab));
    }
    file.tokens.reserve(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const auto length = in.read<int32_t>("token length");
        // Length zero is allowed and still adds an empty piece, because a token's id is its
        // position in the list.
        if (length < 0 || length > maxTokenLength) {
            throw Error(ErrorKind::corrupt, "token " + std::to_string(i) + " has length " + std::to_string(length));
        }
        auto bytes = in.take(static_cast<std::size_t>(length), "token bytes");
        file.tokens.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
}

DType tensorType(int32_t ggmlType, const std::string& name)
{
    if (ggmlType == 0) {
        return DType::f32;
    }
    if (ggmlType == 1) {
        return DType::f16;
    }
    if (const char* quantized = ggmlTypeName(ggmlType)) {
        throw Error(ErrorKind::unsupported,
                    "tensor '" + name + "' is quantized as " + quantized
                        + ", which this engine does not load; use an f16 or f32 model file");
    }
    throw Error(ErrorKind::corrupt, "tensor '" + name + "' has the unknown type " + std::to_string(ggmlType));
}

TensorView readTensor(ByteCursor& in)
{
    const auto nDims = in.read<int32_t>("tensor dimension count");
    const auto nameLength = in.read<int32_t>("tensor name length");
    const auto ggmlType = in.read<int32_t>("tensor type");
    // Checked before the shape is allocated and the name is taken, as both are sized by these
    // values.
    if (nDims < 1 || nDims > maxDims || nameLength < 1 || nameLength > maxNameLength) {
        throw Error(ErrorKind::corrupt,
                    "tensor header at offset " + std::to_string(in.offset()) + " has " + std::to_string(nDims)
                        + " dimensions and a name of " + std::to_string(nameLength) + " bytes");
    }
    std::vector<int64_t> shape(static_cast<std::size_t>(nDims));
    for (int64_t& d : shape) {
        d = in.read<int32_t>("tensor dimensions");
    }
    std::reverse(shape.begin(), shape.end()); // the file writes the innermost dimension first
    auto nameBytes = in.take(static_cast<std::size_t>(nameLength), "tensor name");
    TensorView tensor;
    tensor.name.assign(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size());
    // The name is decoded before the type is judged so that the error can say which tensor is at
    // fault.
    tensor.type = tensorType(ggmlType, tensor.name);
    tensor.shape = std::move(shape);

    // Each dimension is below 2^31, so checking the running product against what is left
    // keeps it far from overflow.
    std::size_t size = elementSize(tensor.type);
    for (int64_t d : tensor.shape) {
        // A negative dimension must be refused before the cast below, which would turn it into a
        // huge unsigned value. For an f32 tensor of shape 1500 × 384, size goes from 4 to 6000 to
        // 2304000.
        if (d < 1) {
            throw Error(ErrorKind::corrupt, "tensor '" + tensor.name + "' has the shape " + shapeText(tensor.shape));
        }
        size *= static_cast<std::size_t>(d);
        if (size > in.remaining()) {
            throw Error(ErrorKind::corrupt,
                        "tensor '" + tensor.name + "' of shape " + shapeText(tensor.shape)
                            + " runs past the end of the file");
        }
    }
    tensor.bytes = in.take(size, "tensor data");
    return tensor;
}

} // namespace

GgmlModelFile readGgmlModel(std::span<const std::byte> bytes)
{
    ByteCursor in(bytes, "the model file");
    // The length test comes first so that a file under four bytes is reported as the wrong format
    // and not as a truncated model.
    if (bytes.size() < 4 || in.read<uint32_t>("magic") != ggmlMagic) {
        throw Error(ErrorKind::format, "not a ggml Whisper model file (wrong magic number)");
    }
    GgmlModelFile file;
    file.hparams = readHyperParams(in);
    readMelFilters(in, file);
    readVocabulary(in, file);
    std::set<std::string> names;
    // There is no tensor count to go by: the file must end exactly after a tensor, and stray
    // trailing bytes are parsed as one more header.
    while (!in.atEnd()) {
        TensorView tensor = readTensor(in);
        // The set keeps its own copy of the name, so moving the tensor into the list afterwards is
        // harmless.
        if (!names.insert(tensor.name).second) {
            throw Error(ErrorKind::corrupt, "tensor '" + tensor.name + "' appears twice");
        }
        file.tensors.push_back(std::move(tensor));
    }
    return file;
}

} // namespace voxlet::engine
