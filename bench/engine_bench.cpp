// SPDX-License-Identifier: GPL-3.0-or-later
// voxlet-engine-bench: times the engine on a random-weight model of a real shape.
//   voxlet-engine-bench prepare <tiny|base> <work folder>
//   voxlet-engine-bench run <tiny|base> <work folder> <clip seconds> <threads>
// "prepare" writes the model and its variant folder; "run" (a fresh process, so peak memory is
// the run's own) loads it, encodes one window of espeak-ng speech and decodes a fixed number
// of tokens for the clip, and prints one line of figures.
#include "bench/mel_filters.h"
#include "bench/random_model.h"
#include "bench/speech.h"
#include "engine/engine.h"
#include "engine/forward/kernels.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace voxlet;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double tokensPerSecondOfSpeech = 3.0; // what English dictation produces, roughly
constexpr int encoderRepeats = 3;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::filesystem::path variantFolder(const std::string& work, const std::string& shape)
{
    return std::filesystem::path(work) / ("variant-" + shape);
}

int prepare(const std::string& shape, const std::string& work)
{
    const auto folder = variantFolder(work, shape);
    if (std::filesystem::exists(folder)) {
        return 0;
    }
    std::filesystem::create_directories(work);
    const auto ggml = std::filesystem::path(work) / ("ggml-" + shape + ".bin");
    bench::writeRandomGgml(ggml.string(), bench::modelShape(shape), 1);
    engine::convertGgmlToVariant(ggml.string(), folder.string());
    std::filesystem::remove(ggml);
    return 0;
}

// Decodes `count` tokens after the start sequence, always feeding the most likely token except
// end-of-text (random weights would stop anywhere). Returns the time of each token's step.
std::vector<double> decodeTokens(engine::RunState& run, int count)
{
    const auto& vocabulary = run.model().vocabulary();
    const auto prompt = engine::startSequence(vocabulary, {});
    run.setDecodedLength(0);
    auto logits = engine::decodeStep(run, prompt);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        auto next = static_cast<engine::TokenId>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        if (next == vocabulary.special().endOfText) {
            next = 220;
        }
        const auto start = Clock::now();
        logits = engine::decodeStep(run, std::span(&next, 1));
        times.push_back(seconds(Clock::now() - start));
    }
    return times;
}

int runOnce(const std::string& shape, const std::string& work, double clipSeconds, int threads)
{
    auto start = Clock::now();
    auto model = engine::Model::load(variantFolder(work, shape).string());
    const double load = seconds(Clock::now() - start);
    engine::RunState run(model, threads);

    const auto& hp = model->hparams();
    const auto mel
        = bench::plainLogMel(bench::synthesizeSpeech(clipSeconds), model->melFilters(), hp.nMels, hp.windowFrames());
    const int tokens = std::min(static_cast<int>(clipSeconds * tokensPerSecondOfSpeech), hp.nTextCtx - 8);

    engine::encode(run, mel); // first run: caches and pages
    decodeTokens(run, 4);
    std::vector<double> encoderTimes;
    for (int i = 0; i < encoderRepeats; ++i) {
        start = Clock::now();
        engine::encode(run, mel);
        encoderTimes.push_back(seconds(Clock::now() - start));
    }
    const double perToken = median(decodeTokens(run, tokens));

    start = Clock::now();
    engine::encode(run, mel);
    decodeTokens(run, tokens);
    const double total = seconds(Clock::now() - start);

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const double weightsMiB = static_cast<double>(model->weightBytes()) / (1024.0 * 1024.0);
    std::printf(
        "| %s | %.0f s | %d | %.2f s | %.3f s | %.2f ms | %d | %.3f s | %.3f | %.0f MiB | %.0f MiB (%.2f×) | %s |\n",
        shape.c_str(), clipSeconds, threads, load, median(encoderTimes), perToken * 1e3, tokens, total,
        total / clipSeconds, peakMiB, weightsMiB, peakMiB / weightsMiB, engine::kernels::kernelSetName());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "prepare") {
            return prepare(args[1], args[2]);
        }
        if (args.size() == 5 && args[0] == "run") {
            return runOnce(args[1], args[2], std::stod(args[3]), std::stoi(args[4]));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "voxlet-engine-bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: voxlet-engine-bench prepare <tiny|base> <work>\n"
                 "       voxlet-engine-bench run <tiny|base> <work> <clip seconds> <threads>\n");
    return 2;
}
