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
#include <map>
#include <random>
#include <unistd.h>

namespace voxlet::engine {

namespace fs = std::filesystem;

namespace {

// Element (r, c) of a rows × cols matrix to (c, r), in blocks that stay in cache.
void transpose(std::span<const std::byte> source, std::size_t size, int64_t rows, int64_t cols,
               std::span<std::byte> out)
{
    // Works through 64 × 64 tiles, so the reads along rows and the writes along columns both stay
    // within a small stretch of memory.
    constexpr int64_t block = 64;
    for (int64_t r0 = 0; r0 < rows; r0 += block) {
        for (int64_t c0 = 0; c0 < cols; c0 += block) {
            // The minimum trims the tiles at the edges: with 100 rows the second tile covers rows
            // 64 to 99.
            for (int64_t r = r0; r < std::min(rows, r0 + block); ++r) {
                for (int64_t c = c0; c < std::min(cols, c0 + block); ++c) {
                    // Elements are moved as raw bytes of the given size, so one routine serves f16
                    // and f32 and needs no aligned source. In a 2 × 3 matrix, element (1, 0) moves
                    // from index 3 to index 1.
                    std::memcpy(out.data() + static_cast<std::size_t>(c * rows + r) * size,
                                source.data() + static_cast<std::size_t>(r * cols + c) * size, size);
                }
            }
        }
    }
}

// The output must be twice as long as the source. Values go through memcpy because neither byte
// span promises alignment for its element type.
void widen(std::span<const std::byte> source, std::span<std::byte> out)
{
    for (std::size_t i = 0; i < source.size() / 2; ++i) {
        uint16_t h;
        std::memcpy(&h, source.data() + 2 * i, 2);
        const float f = halfToFloat(h);
        std::memcpy(out.data() + 4 * i, &f, 4);
    }
}

// A weight as the part holds it (matrices transposed, half-precision vectors widened to f32),
// made from the mapped model file when the part's writer reaches it; the file's pages are given
// back straight after, so conversion holds about one tensor at a time.
PartTensor converted(const ExpectedTensor& expected, const TensorView& source, const MappedFile& file)
{
    // Checked before any fill is built, since the transposing one indexes by the expected shape
    // and not by the source's.
    if (source.shape != expected.ggmlShape) {
        throw Error(ErrorKind::corrupt,
                    "tensor '" + expected.name + "' has the shape " + shapeText(source.shape) + ", expected "
                        + shapeText(expected.ggmlShape));
    }
    PartTensor t {expected.name, source.type, expected.shape, source.bytes.size(), {}};
    const std::span<const std::byte> bytes = source.bytes;
    if (expected.layout == MatrixLayout::inputsOutermost) {
        // The part stores inputs outermost, so shape[0] is the source's column count and shape[1]
        // its row count.
        const int64_t rows = expected.shape[1];
        const int64_t cols = expected.shape[0];
        const std::size_t size = elementSize(source.type);
        // The lambda keeps a reference to the mapping and a view into it, so both must live until
        // the part is written. The pages are released only after the copy is finished.
        t.fill = [bytes, size, rows, cols, &file](std::span<std::byte> out) {
            transpose(bytes, size, rows, cols, out);
            file.release(bytes);
        };
    } else if (!expected.matrix() && source.type == DType::f16) {
        t.type = DType::f32;
        // The table's offsets are computed from this size before fill runs, so it must already be
        // the widened one: 384 half-precision values take 768 bytes in the source and 1536 in the
        // part.
        t.size = bytes.size() * 2;
        t.fill = [bytes, &file](std::span<std::byte> out) {
            widen(bytes, out);
            file.release(bytes);
        };
    } else {
        // Covers what needs no change of form: vectors that are not f16, and matrices whose layout
        // is not inputs-outermost.
        t.fill = [bytes, &file](std::span<std::byte> out) {
            std::memcpy(out.data(), bytes.data(), bytes.size());
            file.release(bytes);
        };
    }
    return t;
}

// The result follows the order of expected, not that of the model file. No tensor data is read
// yet; that waits for each fill.
std::vector<PartTensor> weights(const std::map<std::string, const TensorView*>& byName,
                                const std::vector<ExpectedTensor>& expected, const MappedFile& file)
{
    std::vector<PartTensor> tensors;
    for (const ExpectedTensor& e : expected) {
        auto found = byName.find(e.name);
        if (found == byName.end()) {
            throw Error(ErrorKind::corrupt, "the model file lacks the tensor '" + e.name + "'");
        }
        tensors.push_back(converted(e, *found->second, file));
    }
    return tensors;
}

// Only a view: the vector must not be resized or destroyed before the part is written.
template <typename T> std::span<const std::byte> bytesOf(const std::vector<T>& values)
{
    return std::as_bytes(std::span(values));
}

void writeParts(const GgmlModelFile& model, const MappedFile& file, const fs::path& folder)
{
    const HyperParams& hp = model.hparams;
    // Holds pointers into model.tensors, which stays unchanged throughout. If a name occurs twice,
    // the first one is kept.
    std::map<std::string, const TensorView*> byName;
    for (const TensorView& t : model.tensors) {
        byName.emplace(t.name, &t);
    }
    const auto encoder = expectedTensors(hp, ModelPart::audioEncoder);
    const auto decoder = expectedTensors(hp, ModelPart::textDecoder);
    // Together with the lookup of each expected name in weights, equal counts leave no room for an
    // unknown or repeated tensor, as long as the expected names are distinct.
    if (model.tensors.size() != encoder.size() + decoder.size()) {
        throw Error(ErrorKind::corrupt,
                    "the model file holds " + std::to_string(model.tensors.size()) + " tensors; this model shape has "
                        + std::to_string(encoder.size() + decoder.size()));
    }

    const std::vector<PartTensor> mel {
        PartTensor::borrowing("mel_filters", DType::f32, {model.melCount, model.fftBins}, model.melFilters)};
    writePartFile(folder / partFileName(ModelPart::melSpectrogram), ModelPart::melSpectrogram, hp, mel);

    writePartFile(folder / partFileName(ModelPart::audioEncoder), ModelPart::audioEncoder, hp,
                  weights(byName, encoder, file));

    // The vocabulary: each piece's bytes one after another, and where each starts.
    std::vector<uint32_t> offsets {0};
    std::vector<uint8_t> pieces;
    for (const std::string& piece : model.tokens) {
        pieces.insert(pieces.end(), piece.begin(), piece.end());
        // Records the end of each piece, which is also the start of the next. Pieces "ab" and "c"
        // give offsets 0, 2, 3, one more than there are pieces.
        offsets.push_back(static_cast<uint32_t>(pieces.size()));
    }
    // Added after the last offset is recorded, so the extra byte belongs to no piece. The part
    // reader refuses a dimension below 1.
    pieces.push_back(0); // never empty, so the tensor always has a shape
    std::vector<PartTensor> text = weights(byName, decoder, file);
    text.push_back(
        PartTensor::borrowing("vocab.offsets", DType::u32, {static_cast<int64_t>(offsets.size())}, bytesOf(offsets)));
    text.push_back(
        PartTensor::borrowing("vocab.bytes", DType::u8, {static_cast<int64_t>(pieces.size())}, bytesOf(pieces)));
    writePartFile(folder / partFileName(ModelPart::textDecoder), ModelPart::textDecoder, hp, text);
}

// Shares the destination's parent so that the final rename stays within one directory.
// "models/base" becomes "models/.base.partial-" plus the process id and a random number, which
// keeps concurrent conversions apart.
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

// Validates the destination, the model file and the vocabulary before creating anything, then
// builds the parts in a temporary folder and renames it into place. The destination therefore
// appears only when all three parts are written.
void convertGgmlToVariant(const std::string& ggmlPath, const std::string& variantFolder)
{
    fs::path destination = fs::path(variantFolder).lexically_normal();
    if (destination.filename().empty()) { // "name/" names the folder "name"
        destination = destination.parent_path();
    }
    std::error_code lookup;
    // A missing path is not an error here; lookup is set only when the question could not be
    // answered, for example for lack of permission.
    const bool taken = fs::exists(destination, lookup);
    if (lookup) {
        throw Error(ErrorKind::io, "cannot convert into " + variantFolder + ": " + lookup.message());
    }
    if (destination.filename().empty() || taken) {
        throw Error(ErrorKind::invalidArgument, "cannot convert into " + variantFolder + ": it already exists");
    }
    // Declared before model and kept to the end, because the tensors read from it are views into
    // the mapping.
    const MappedFile file(ggmlPath, MappedFile::Reading::onceThrough);
    const GgmlModelFile model = readGgmlModel(file.bytes());
    if (model.tensors.empty()) {
        throw Error(ErrorKind::unsupported, ggmlPath + " holds only a vocabulary, no weights");
    }
    Vocabulary(model.tokens, model.hparams.nVocab); // refuse a vocabulary the loader would refuse

    std::error_code ignored;
    // The result is ignored because a parent that could not be made causes create_directory below
    // to fail, and that error is reported.
    fs::create_directories(destination.parent_path().empty() ? fs::path(".") : destination.parent_path(), ignored);
    const fs::path temporary = temporaryFolderBeside(destination);
    try {
        fs::create_directory(temporary);
        writeParts(model, file, temporary);
        // Must stay the last step: until then the parts exist only under the temporary name.
        fs::rename(temporary, destination);
    } catch (const fs::filesystem_error& e) {
        fs::remove_all(temporary, ignored);
        throw Error(ErrorKind::io, "cannot write the variant " + variantFolder + ": " + e.code().message());
    } catch (...) {
        // Errors such as a missing tensor or a failed part write pass through unchanged once the
        // temporary folder is removed. A failed removal is ignored so that it does not hide the
        // original error.
        fs::remove_all(temporary, ignored);
        throw;
    }
}

} // namespace voxlet::engine
