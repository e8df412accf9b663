// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/engine_error.h"
#include "engine/model/ggml_reader.h"
#include "tests/support/engine/engine_fixtures.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace voxlet::engine {
namespace {

using testing::readFixture;

// Offsets in micro-f16.bin (4 mels, no stored tokens): header, hyper-parameters, filters, count.
constexpr std::size_t vocabularyCountOffset = 4 + 44 + 8 + 4 * 201 * 4;
// Checks that a ggml model file is read into its parts and that damaged files are refused with the
// right kind of error. Two tests read valid input, a complete model and one cut off before its
// tensors. The rest start from a small valid file, change or cut a few bytes at a known offset,
// and compare the kind and message of the error. The two offsets are 3272 for the token count and
// 3276 for the first tensor, and they hold only for that small file.
constexpr std::size_t firstTensorOffset = vocabularyCountOffset + 4;

// Overwrites four bytes in place in the machine's byte order. It does not grow the vector, so
// offset + 4 must lie within it.
void putInt(std::vector<std::byte>& bytes, std::size_t offset, int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

TEST(GgmlReader, ReadsEveryPartOfAModelFile)
{
    const auto bytes = readFixture("en80-f16.bin.gz");
    const GgmlModelFile file = readGgmlModel(bytes);
    EXPECT_EQ(file.hparams.nVocab, 51864);
    EXPECT_EQ(file.hparams.nMels, 80);
    EXPECT_EQ(file.hparams.ftype, 1);
    EXPECT_EQ(file.melCount, 80);
    EXPECT_EQ(file.fftBins, 201);
    // Fewer tokens are stored than nVocab counts: 50257 of 51864. A reader must take the number
    // from the file's own count.
    ASSERT_EQ(file.tokens.size(), 50257u);
    EXPECT_EQ(file.tokens[0x41], "A");
    EXPECT_EQ(file.tokens[50256], "<|endoftext|>");
    // 7 + 30 + 4 + 48 = 89 tensors.
    EXPECT_EQ(file.tensors.size(), 7u + 15 * 2 + 4 + 24 * 2);
    const TensorView& conv1 = file.tensors.front();
    EXPECT_EQ(conv1.name, "encoder.conv1.weight");
    EXPECT_EQ(conv1.type, DType::f16);
    EXPECT_EQ(conv1.shape, (std::vector<int64_t> {32, 80, 3}));
    EXPECT_EQ(file.tensors[1].shape, (std::vector<int64_t> {32, 1}));
    // The type belongs to each tensor: this one is f32 although the file's ftype is 1 and the
    // tensor before it is f16.
    EXPECT_EQ(file.tensors[1].type, DType::f32);
}

TEST(GgmlReader, AcceptsATokenizerOnlyFile)
{
    auto bytes = readFixture("micro-f16.bin.gz");
    // Cuts directly behind the token count, which is 0 in this file. The input then ends cleanly
    // where a tensor could begin, which is valid, unlike an end in the middle of a record.
    bytes.resize(firstTensorOffset);
    const GgmlModelFile file = readGgmlModel(bytes);
    EXPECT_TRUE(file.tensors.empty());
    EXPECT_TRUE(file.tokens.empty());
}

struct DamageCase
{
    const char* name;
    // Changes the bytes in place. Each case gets a freshly read fixture, so damage does not add
    // up.
    std::function<void(std::vector<std::byte>&)> damage;
    ErrorKind kind;
    const char* message;
};

class GgmlReaderDamage : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(GgmlReaderDamage, FailsWithAClearError)
{
    auto bytes = readFixture("micro-f16.bin.gz");
    GetParam().damage(bytes);
    try {
        readGgmlModel(bytes);
        // Reached only if the read succeeded. An exception of another type is not caught below and
        // fails the test as well.
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), GetParam().kind);
        // Only a fragment has to occur in the message, so its wording can change around it; on
        // failure the whole message is printed.
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// These two build the damage for the table: the outer call fixes size or offset and value, and the
// returned lambda runs later on the test's bytes.
const auto truncateTo = [](std::size_t size) { return [size](std::vector<std::byte>& b) { b.resize(size); }; };
const auto setInt = [](std::size_t offset, int32_t value) {
    return [offset, value](std::vector<std::byte>& b) { putInt(b, offset, value); };
};

// The offsets follow the file layout. Hyper-parameters fill bytes 4 to 47, with the vocabulary
// size at 4, the audio context at 8 and the heads at 16; the filter count is at 48 and the filters
// run from 56 to 3271. A cut at 20 therefore lands in the hyper-parameters and one at 1000 in the
// filters. In a tensor record the number of dimensions comes first, the type is at +8 and the
// first dimension at +12.
INSTANTIATE_TEST_SUITE_P(
    Cases, GgmlReaderDamage,
    ::testing::Values(
        DamageCase {"empty", truncateTo(0), ErrorKind::format, "not a ggml"},
        DamageCase {"wrongMagic", setInt(0, 0x46554747), ErrorKind::format, "not a ggml"},
        DamageCase {"truncatedHyperParameters", truncateTo(20), ErrorKind::corrupt, "truncated"},
        DamageCase {"truncatedFilters", truncateTo(1000), ErrorKind::corrupt, "mel filters"},
        DamageCase {"truncatedTensorData", [](auto& b) { b.resize(b.size() - 3); }, ErrorKind::corrupt,
                    "runs past the end"},
        DamageCase {"quantizedTensor", setInt(firstTensorOffset + 8, 8), ErrorKind::unsupported, "q8_0"},
        DamageCase {"unknownTensorType", setInt(firstTensorOffset + 8, 99), ErrorKind::corrupt, "unknown type 99"},
        DamageCase {"shapeOverrunsFile", setInt(firstTensorOffset + 12, 0x7fffffff), ErrorKind::corrupt,
                    "runs past the end"},
        DamageCase {"zeroDimension", setInt(firstTensorOffset + 12, 0), ErrorKind::corrupt, "shape"},
        DamageCase {"tooManyDimensions", setInt(firstTensorOffset, 9), ErrorKind::corrupt, "dimensions"},
        DamageCase {"headsDoNotDivideState", setInt(16, 3), ErrorKind::corrupt, "heads"},
        DamageCase {"negativeContext", setInt(8, -5), ErrorKind::corrupt, "n_audio_ctx"},
        DamageCase {"unknownVocabularySize", setInt(4, 1000), ErrorKind::unsupported, "vocabulary size 1000"},
        DamageCase {"filterCountDiffers", setInt(48, 5), ErrorKind::corrupt, "mel filters"},
        DamageCase {"negativeTokenCount", setInt(vocabularyCountOffset, -1), ErrorKind::corrupt, "token count"},
        DamageCase {"hugeTokenLength",
                    [](auto& b) {
                        // Announces one token, then gives it a length of 2^30 bytes, far beyond
                        // the file. The length lands on what was the start of the first tensor,
                        // since this file stores no tokens.
                        putInt(b, vocabularyCountOffset, 1);
                        putInt(b, vocabularyCountOffset + 4, 1 << 30);
                    },
                    ErrorKind::corrupt, "length"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace voxlet::engine
