// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/engine_error.h"
#include "engine/model/checksum.h"
#include "engine/model/model.h"
#include "engine/model/part_file.h"
#include "engine/model/variant_converter.h"
#include "engine/model/variant_lookup.h"
#include "tests/support/engine/engine_fixtures.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace voxlet::engine {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Header fields of a part file that the damage cases rewrite.
constexpr std::size_t versionOffset = 8;
// The body is everything from byte 128 on, and its checksum sits inside the header, so the header
// checksum covers it too.
constexpr std::size_t bodyChecksumOffset = 96;
// Covers the 104 bytes before it. Bytes 112 to 127 lie outside both sums as the helpers below
// compute them.
constexpr std::size_t headerChecksumOffset = 104;
constexpr std::size_t firstEntryOffset = 128;
// Dims are 8 bytes each, so the first entry's three dims start at file offsets 200, 208 and 216.
constexpr std::size_t entryDimsOffset = 72; // within an entry: name, type, count, then dims

// Gives each test its own temporary folder and a destination path inside it that does not exist
// yet. Neither the variant nor its parent "models" is created here, so a test can tell what the
// conversion itself made. `temp` must stay declared before `variant`, whose initializer reads its
// path.
class VariantFolder : public ::testing::Test
{
protected:
    TempFolder temp;
    fs::path variant = temp.path() / "models" / "en80";

    // Unpacks the fixture into the root of the temporary folder, not into "models", so the parent
    // of the variant holds nothing but what the converter puts there. A failed conversion throws
    // Error through to the caller.
    void convert(const std::string& fixture)
    {
        convertGgmlToVariant(testing::unpackModel(fixture, temp.path()).string(), variant.string());
    }

    // Loading the variant fails with an error of `kind` that names `part`.
    void expectLoadRefused(ErrorKind kind, const std::string& part)
    {
        // FAIL() records the failure and returns, it does not throw, so a load that succeeds is
        // not mistaken for a refusal. An exception of another type passes this handler and fails
        // the test.
        try {
            Model::load(variant.string());
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
    }
};

TEST_F(VariantFolder, HoldsTheThreePartsAndLoadsBack)
{
    convert("en80-f16.bin.gz");
    for (const char* part : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
        EXPECT_TRUE(fs::exists(variant / part)) << part;
    }
    // Counts the entries of "models": 1 is the variant itself, and anything more was left behind
    // by the conversion.
    EXPECT_EQ(std::distance(fs::directory_iterator(variant.parent_path()), fs::directory_iterator()), 1)
        << "no temporary folder is left beside the variant";

    const auto model = Model::load(variant.string());
    EXPECT_EQ(model->hparams().nAudioCtx, 24);
    // Fewer than the 51864 ids checked below: the remaining 1607 are control tokens, which have no
    // stored piece. Id 50256 is therefore the last stored one.
    EXPECT_EQ(model->vocabulary().storedCount(), 50257);
    EXPECT_EQ(model->vocabulary().tokenBytes(50256), "<|endoftext|>");
    EXPECT_EQ(model->melFilters().size(), 80u * 201u);
    EXPECT_EQ(model->encoder().blocks.size(), 2u);
    EXPECT_EQ(model->decoder().tokenEmbedding.type, DType::f16);
    // The two layouts differ: the embedding keeps outputs as its outer dimension, the convolution
    // its inputs. A mix-up would still load, with the weights read in the wrong order, so both
    // flags are pinned.
    EXPECT_FALSE(model->decoder().tokenEmbedding.inputsOutermost);
    EXPECT_TRUE(model->encoder().conv1.inputsOutermost);
    EXPECT_EQ(model->decoder().tokenEmbedding.inputs, 32);
    EXPECT_EQ(model->decoder().tokenEmbedding.outputs, 51864);
}

TEST_F(VariantFolder, RefusesAnExistingDestination)
{
    // The folder is empty, and that is already enough to be refused: the converter does not fill
    // or replace a destination that exists.
    fs::create_directories(variant);
    try {
        convert("en80-f16.bin.gz");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::invalidArgument);
    }
}

TEST_F(VariantFolder, PathsAreTakenAsTheUserMeansThemAndUnusableOnesAreClearErrors)
{
    const fs::path ggml = testing::unpackModel("micro-f16.bin.gz", temp.path());
    // With std::filesystem a path ending in a slash has an empty file name, and its parent is the
    // folder itself. The parts must still land in "models/slashed".
    convertGgmlToVariant(ggml.string(), (temp.path() / "models/slashed/").string());
    EXPECT_TRUE(fs::exists(temp.path() / "models/slashed/TextDecoder.mlmodelc"));

    // The link points at itself, so looking at anything below it fails with an error that is not
    // "not found". Such a destination must not pass for one that is free.
    fs::create_symlink("loop", temp.path() / "loop");
    const struct
    {
        const char* name;
        fs::path ggml;
        fs::path destination;
        // Text the message must contain: the path for the first row, the system's reason for the
        // second.
        std::string says;
    } unusable[] = {
        {"a destination that cannot be looked at", ggml, temp.path() / "loop/variant", "loop/variant: "},
        {"a folder as the model file", temp.path(), temp.path() / "models/other", "Is a directory"},
    };
    for (const auto& row : unusable) {
        SCOPED_TRACE(row.name);
        try {
            convertGgmlToVariant(row.ggml.string(), row.destination.string());
            // Unlike FAIL(), this does not return, so the remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::io) << e.what();
            EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos) << e.what();
        }
    }
}

TEST_F(VariantFolder, APartTakesItsNameOnlyOnceWhole)
{
    // Two of the three parts are put in place first, so the text decoder is the one that makes the
    // folder complete.
    const fs::path folder = temp.path() / "repository/cut-short";
    fs::create_directories(folder);
    for (const ModelPart part : {ModelPart::melSpectrogram, ModelPart::audioEncoder})
        testing::writeFile(folder / partFileName(part), {std::byte {0}});
    // The starting text stands for "the callback never ran". Without it, a writer that skipped the
    // tensor would leave nullopt and pass the check below.
    std::optional<std::string> seenWhileWriting = "not written";
    // One f32, so 4 bytes. The callback fills the tensor's data while the part is being written,
    // which lets the test look at the repository from the middle of the write.
    PartTensor tensor {"t", DType::f32, {1}, sizeof(float), [&](std::span<std::byte> out) {
                           seenWhileWriting = findCompleteVariant((temp.path() / "repository").string());
                           std::memset(out.data(), 0, out.size());
                       }};
    writePartFile((folder / partFileName(ModelPart::textDecoder)).string(), ModelPart::textDecoder, HyperParams {},
                  {tensor});
    EXPECT_EQ(seenWhileWriting, std::nullopt) << "a conversion cut here would leave a folder that looks whole";
    // Once the write has returned, the same lookup finds the folder. The other two parts are a
    // single zero byte each, so the lookup goes by their presence and does not read them as parts.
    EXPECT_EQ(findCompleteVariant((temp.path() / "repository").string()), folder.string());
}

TEST_F(VariantFolder, LeavesNothingWhenConversionFails)
{
    auto bytes = testing::readFixture("micro-f16.bin.gz");
    // Adds up to 3276 bytes, of which the filters, 4 rows of 201 four-byte values, take 3216.
    bytes.resize(4 + 44 + 8 + 4 * 201 * 4 + 4); // header, filters and vocabulary: no weights
    const fs::path ggml = temp.path() / "tokenizer-only.bin";
    testing::writeFile(ggml, bytes);
    EXPECT_THROW(convertGgmlToVariant(ggml.string(), variant.string()), Error);
    EXPECT_FALSE(fs::exists(variant));
    // The converter may or may not have created "models" before it failed. The existence test
    // comes first because is_empty throws for a path that is missing.
    EXPECT_TRUE(!fs::exists(variant.parent_path()) || fs::is_empty(variant.parent_path()));
}

TEST_F(VariantFolder, RefusesAMissingPart)
{
    convert("en80-f32.bin.gz");
    fs::remove(variant / "TextDecoder.mlmodelc");
    expectLoadRefused(ErrorKind::io, "TextDecoder.mlmodelc");
}

TEST_F(VariantFolder, RefusesAPipeInPlaceOfAPartWithoutWaitingForAWriter)
{
    convert("en80-f32.bin.gz");
    fs::remove(variant / "TextDecoder.mlmodelc");
    // Opening a pipe for reading normally blocks until someone opens it for writing, so a plain
    // open would hang this test. The assertion matters: if the pipe were not created, the part
    // would simply be missing and the refusal below would pass for the wrong reason.
    ASSERT_EQ(::mkfifo((variant / "TextDecoder.mlmodelc").c_str(), 0600), 0);
    expectLoadRefused(ErrorKind::io, "TextDecoder.mlmodelc");
}

// Writes the value in the host's byte order. The caller must make sure that 8 bytes fit at the
// offset, as nothing is checked here.
void putU64(std::vector<std::byte>& b, std::size_t offset, uint64_t value)
{
    std::memcpy(&b[offset], &value, 8);
}

// Rewrites both checksums, so a damaged structure must be caught by the checks themselves.
void resign(std::vector<std::byte>& b)
{
    // The body sum goes first: it is stored at bytes 96 to 103, which the header sum then covers.
    // In the other order the header sum would be stale at once. Needs a file of at least 128
    // bytes.
    putU64(b, bodyChecksumOffset, checksum64(std::span(b).subspan(128)));
    putU64(b, headerChecksumOffset, checksum64(std::span(b).first(headerChecksumOffset)));
}

// One way to spoil a part. `name` becomes part of the test's name, so it has to be unique and made
// of letters, digits or underscores. `part` is both the file that is damaged and the name the
// error must mention, and `damage` edits the file's bytes in place.
struct PartDamage
{
    const char* name;
    const char* part;
    std::function<void(std::vector<std::byte>&)> damage;
    ErrorKind kind;
};

// WithParamInterface is added by hand because VariantFolder already derives from ::testing::Test.
// TestWithParam would bring in that base a second time.
class DamagedPart : public VariantFolder, public ::testing::WithParamInterface<PartDamage>
{
};

TEST_P(DamagedPart, FailsToLoadWithAClearError)
{
    // Each case converts afresh, so the other two parts are intact and the refusal can come only
    // from the damaged one.
    convert("micro-f16.bin.gz");
    const fs::path part = variant / GetParam().part;
    auto bytes = testing::readFile(part);
    GetParam().damage(bytes);
    testing::writeFile(part, bytes);
    expectLoadRefused(GetParam().kind, GetParam().part);
}

// Wraps a damage so that both checksums are made valid again after it. The inner function is
// captured by value, because the returned one is called long after the argument is gone.
const auto resigned = [](std::function<void(std::vector<std::byte>&)> f) {
    return [f](std::vector<std::byte>& b) {
        f(b);
        resign(b);
    };
};

// The first four rows leave the checksums stale; the resigned ones have valid sums and must be
// caught by what the fields say. An empty file is a format error and a changed version is
// unsupported; the other rows are corrupt.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPart,
    ::testing::Values(PartDamage {"empty", "AudioEncoder.mlmodelc", [](auto& b) { b.clear(); }, ErrorKind::format},
                      PartDamage {"truncated", "TextDecoder.mlmodelc", [](auto& b) { b.resize(b.size() / 2); },
                                  ErrorKind::corrupt},
                      PartDamage {"flippedDataByte", "AudioEncoder.mlmodelc",
                                  [](auto& b) { b[b.size() - 5] ^= std::byte {1}; }, ErrorKind::corrupt},
                      PartDamage {"flippedHeaderByte", "MelSpectrogram.mlmodelc",
                                  [](auto& b) { b[20] ^= std::byte {1}; }, ErrorKind::corrupt},
                      PartDamage {"newerVersion", "TextDecoder.mlmodelc",
                                  resigned([](auto& b) { b[versionOffset] = std::byte {9}; }), ErrorKind::unsupported},
                      PartDamage {"shapeOverrunsFile", "AudioEncoder.mlmodelc", resigned([](auto& b) {
                                      // Sets the first dim to 2^40 elements, far more data than
                                      // the file holds.
                                      putU64(b, firstEntryOffset + entryDimsOffset, uint64_t {1} << 40);
                                  }),
                                  ErrorKind::corrupt},
                      PartDamage {"shapeDisagreesWithModel", "AudioEncoder.mlmodelc", resigned([](auto& b) {
                                      // conv1.weight (4, 4, 3) read as (4, 3, 4): same size, wrong shape
                                      putU64(b, firstEntryOffset + entryDimsOffset + 8, 3);
                                      // Both shapes hold 48 elements, so a check of the size alone
                                      // would let the swap through.
                                      putU64(b, firstEntryOffset + entryDimsOffset + 16, 4);
                                  }),
                                  ErrorKind::corrupt},
                      PartDamage {"otherModelsPart", "MelSpectrogram.mlmodelc",
                                  resigned([](auto& b) { b[36] = std::byte {3}; }), // n_text_ctx
                                  ErrorKind::corrupt},
                      PartDamage {"wrongPart", "TextDecoder.mlmodelc", resigned([](auto& b) { b[12] = std::byte {1}; }),
                                  ErrorKind::corrupt}),
    [](const auto& p) { return std::string(p.param.name); });

// Parts are checksummed as they are written, in pieces of any size: pieces that end inside a
// 32-byte block, span several blocks or are empty give the checksum of the whole.
TEST(Checksum, OfPiecesIsTheChecksumOfTheWhole)
{
    // 31 whole blocks of 32 bytes make 992, which leaves a tail of 8 bytes to be handled at the
    // end.
    std::vector<std::byte> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // 37 is odd, so the values repeat only after 256 bytes: neighbouring blocks differ, and a
        // skipped or swapped block would show.
        bytes[i] = static_cast<std::byte>(i * 37 + 11);
    }
    // Positions to cut at, not lengths, in rising order and at most 1000. {31, 32, 33} gives
    // pieces of 31, 1, 1 and 967 bytes; a repeated position or a leading 0 gives an empty piece,
    // and {1000} leaves an empty last one.
    const std::vector<std::vector<std::size_t>> cuts
        = {{}, {1}, {31, 32, 33}, {0, 0, 5, 64, 64, 200}, {7, 14, 21, 28, 35, 999}, {1000}};
    for (const auto& at : cuts) {
        Checksum64 sum;
        std::size_t from = 0;
        for (std::size_t cut : at) {
            // The subtraction is unsigned, so a cut smaller than the one before it would wrap
            // round to a huge length.
            sum.add(std::span(bytes).subspan(from, cut - from));
            from = cut;
        }
        sum.add(std::span(bytes).subspan(from));
        EXPECT_EQ(sum.finish(), checksum64(bytes)) << "pieces cut at " << ::testing::PrintToString(at);
    }
    // A sum that was never fed equals the checksum of empty input.
    EXPECT_EQ(Checksum64().finish(), checksum64({}));
}

} // namespace
} // namespace voxlet::engine
