// SPDX-License-Identifier: GPL-3.0-or-later
// The forward pass against values from the independent PyTorch reference
// (tools/reference/make_engine_fixtures.py), for both model layouts at f32 and f16.
#include "engine/engine_error.h"
#include "engine/forward/decoder.h"
#include "engine/forward/encoder.h"
#include "engine/forward/kernels.h"
#include "engine/model/variant_converter.h"
#include "engine/search/greedy.h"
#include "tests/support/engine/engine_fixtures.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace voxlet::engine {
namespace {

// The reference computes in f32 with another summation order; weights are the same in both
// files (f16-exact), so one tolerance covers f32 and f16 files alike. Encoder outputs are of
// order 1. Logits reach about 22 and the decoder keeps its keys and values in half precision
// (relative error about 5e-4 each), which the bound allows for: 2.5e-4 of the largest logit.
constexpr float encoderTolerance = 2e-4f;
constexpr float logitTolerance = 5e-3f;

struct ForwardCase
{
    const char* model; // fixture prefix
    const char* precision;
    int threads;
};

std::string caseName(const ForwardCase& c, const std::string& kernelSet)
{
    return std::string(c.model) + "_" + c.precision + "_" + std::to_string(c.threads) + "threads_" + kernelSet;
}

std::vector<TokenId> tokensOf(const std::string& model, const std::string& label)
{
    std::ifstream in(testing::fixturePath(model + ".tokens.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == label) {
            std::vector<TokenId> ids;
            for (TokenId id; words >> id;) {
                ids.push_back(id);
            }
            return ids;
        }
    }
    return {};
}

float largestDifference(std::span<const float> actual, const std::vector<float>& expected)
{
    float largest = 0.0f;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        largest = std::max(largest, std::abs(actual[i] - expected[i]));
    }
    return largest;
}

// Each case runs with every kernel set this processor runs.
class ReferenceForward : public ::testing::TestWithParam<std::tuple<ForwardCase, std::string>>
{
protected:
    void SetUp() override
    {
        const std::string fixture = std::string(model()) + "-" + forwardCase().precision + ".bin.gz";
        const auto variant = temp.path() / "variant";
        convertGgmlToVariant(testing::unpackModel(fixture, temp.path()).string(), variant.string());
        run = std::make_unique<RunState>(Model::load(variant.string()), forwardCase().threads);
        encode(*run, testing::readFloats(model() + ".mel.f32"));
    }

    const ForwardCase& forwardCase() const { return std::get<0>(GetParam()); }
    std::string model() const { return forwardCase().model; }

    testing::KernelSetScope kernelSet {std::get<1>(GetParam())};
    testing::TempFolder temp;
    std::unique_ptr<RunState> run;
};

TEST_P(ReferenceForward, EncoderOutputMatches)
{
    const auto expected = testing::readFloats(model() + ".encoder.f32");
    const auto& hp = run->model().hparams();
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(hp.nAudioCtx * hp.nAudioState));
    EXPECT_LT(largestDifference({run->encoderOutput(), expected.size()}, expected), encoderTolerance);
}

TEST_P(ReferenceForward, FirstStepLogitsMatch)
{
    const std::vector<TokenId> prompt = tokensOf(model(), "prompt");
    EXPECT_EQ(prompt, startSequence(run->model().vocabulary(), {}));
    const auto logits = decodeStep(*run, prompt);
    const auto expected = testing::readFloats(model() + ".logits.f32");
    ASSERT_EQ(logits.size(), expected.size());
    EXPECT_LT(largestDifference(logits, expected), logitTolerance);
}

TEST_P(ReferenceForward, GreedyDecodingMatches)
{
    const DecodedText first = greedyDecode(*run);
    EXPECT_EQ(first.tokens, tokensOf(model(), "greedy"));
    const auto text = testing::readFile(testing::fixturePath(model() + ".text.txt"));
    EXPECT_EQ(first.text, std::string(reinterpret_cast<const char*>(text.data()), text.size()));

    // The same state decodes the window again from the start: nothing stale in the cache.
    EXPECT_EQ(greedyDecode(*run).tokens, first.tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ReferenceForward,
    ::testing::Combine(::testing::Values(ForwardCase {"en80", "f32", 1}, ForwardCase {"en80", "f16", 2},
                                         ForwardCase {"ml128", "f32", 2}, ForwardCase {"ml128", "f16", 1}),
                       ::testing::ValuesIn(kernels::runnableKernelSets())),
    [](const auto& p) { return caseName(std::get<0>(p.param), std::get<1>(p.param)); });

TEST(DecoderStep, RefusesTokensItCannotTake)
{
    testing::TempFolder temp;
    const auto variant = temp.path() / "variant";
    convertGgmlToVariant(testing::unpackModel("micro-f16.bin.gz", temp.path()).string(), variant.string());
    RunState run(Model::load(variant.string()), 1);
    EXPECT_THROW(encode(run, std::vector<float>(3)), Error);
    encode(run, std::vector<float>(4 * 4));
    EXPECT_THROW(decodeStep(run, std::vector<TokenId> {}), Error);
    EXPECT_THROW(decodeStep(run, std::vector<TokenId> {51864}), Error);
    EXPECT_THROW(decodeStep(run, std::vector<TokenId> {-1}), Error);
    decodeStep(run, std::vector<TokenId> {1, 2, 3, 4}); // the whole context of 4
    EXPECT_THROW(decodeStep(run, std::vector<TokenId> {5}), Error);
}

} // namespace
} // namespace voxlet::engine
