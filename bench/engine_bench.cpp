// SPDX-License-Identifier: GPL-3.0-or-later
// voxlet-engine-bench: times the engine on a random-weight model of a real shape.
//   voxlet-engine-bench prepare <shape> <work folder>
//   voxlet-engine-bench run <shape> <work folder> <clip seconds> <threads> [tokens]
//   voxlet-engine-bench decode <shape> <work folder> <threads> <tokens>
// "prepare" writes the ggml model file (kept for a side-by-side run with the peer) and its
// variant folder. "run" (a fresh process, so peak memory is the run's own) loads it, computes
// the log-mel of one window of espeak-ng speech, encodes it and decodes a fixed number of
// tokens (3 per second of speech unless given), and prints one row of figures. "decode" times
// decoder steps alone, for shapes whose encoder takes too long to repeat.
#include "bench/figures.h"
#include "bench/random_model.h"
#include "bench/speech.h"
#include "engine/audio/log_mel.h"
#include "engine/engine.h"
#include "engine/forward/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace voxlet;
using bench::Clock;
using bench::seconds;

namespace {

constexpr int encoderRepeats = 3;

std::filesystem::path variantFolder(const std::string& work, const std::string& shape)
{
    return std::filesystem::path(work) / ("variant-" + shape);
}

int prepare(const std::string& shape, const std::string& work)
{
    const auto folder = variantFolder(work, shape);
    const auto ggml = std::filesystem::path(work) / ("ggml-" + shape + ".bin");
    std::filesystem::create_directories(work);
    if (!std::filesystem::exists(ggml)) {
        bench::writeRandomGgml(ggml.string(), bench::modelShape(shape), 1);
    }
    if (!std::filesystem::exists(folder)) {
        engine::convertGgmlToVariant(ggml.string(), folder.string());
    }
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

bench::Figures figuresOf(const std::string& shape, const engine::Model& model, int threads)
{
    bench::Figures f;
    f.engine = "voxlet";
    f.model = shape;
    f.threads = threads;
    f.kernels = engine::kernels::kernelSetName();
    f.weightsMiB = static_cast<double>(model.weightBytes()) / (1024.0 * 1024.0);
    return f;
}

int run(const std::string& shape, const std::string& work, double clipSeconds, int threads, int tokens)
{
    auto start = Clock::now();
    auto model = engine::Model::load(variantFolder(work, shape).string());
    bench::Figures f = figuresOf(shape, *model, threads);
    f.load = seconds(Clock::now() - start);
    f.clipSeconds = clipSeconds;
    f.tokens = tokens;
    engine::RunState run(model, threads);

    const auto& hp = model->hparams();
    const auto samples = bench::synthesizeSpeech(clipSeconds);
    engine::LogMelSpectrogram logMel({hp.nMels, {model->melFilters().begin(), model->melFilters().end()}},
                                     hp.windowFrames());
    std::vector<float> mel(logMel.outputSize());
    logMel.compute(samples, mel);
    engine::encode(run, mel); // first run: caches and pages
    decodeTokens(run, 4);

    std::vector<double> encoderTimes;
    for (int i = 0; i < encoderRepeats; ++i) {
        start = Clock::now();
        engine::encode(run, mel);
        encoderTimes.push_back(seconds(Clock::now() - start));
    }
    f.encoder = bench::median(encoderTimes);
    f.perToken = bench::median(decodeTokens(run, tokens));

    start = Clock::now();
    logMel.compute(samples, mel);
    f.logMel = seconds(Clock::now() - start);
    engine::encode(run, mel);
    decodeTokens(run, tokens);
    f.dictation = seconds(Clock::now() - start);
    f.peakMiB = bench::peakMemoryMiB();
    f.privateMiB = bench::privateMemoryMiB();
    bench::printRow(f);
    return 0;
}

// The cross-attention cache stays as allocated (zeros): a step's work does not depend on it.
int decode(const std::string& shape, const std::string& work, int threads, int tokens)
{
    auto start = Clock::now();
    auto model = engine::Model::load(variantFolder(work, shape).string());
    bench::Figures f = figuresOf(shape, *model, threads);
    f.load = seconds(Clock::now() - start);
    f.clipSeconds = f.logMel = f.encoder = f.dictation = NAN;
    f.tokens = tokens;
    engine::RunState run(model, threads);
    decodeTokens(run, 4);
    f.perToken = bench::median(decodeTokens(run, tokens));
    f.peakMiB = bench::peakMemoryMiB();
    f.privateMiB = bench::privateMemoryMiB();
    bench::printRow(f);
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
        if ((args.size() == 5 || args.size() == 6) && args[0] == "run") {
            const double clip = std::stod(args[3]);
            const int tokens
                = args.size() == 6 ? std::stoi(args[5]) : static_cast<int>(clip * bench::tokensPerSecondOfSpeech);
            return run(args[1], args[2], clip, std::stoi(args[4]), tokens);
        }
        if (args.size() == 5 && args[0] == "decode") {
            return decode(args[1], args[2], std::stoi(args[3]), std::stoi(args[4]));
        }
        if (args.size() == 1 && args[0] == "header") {
            bench::printHeader();
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "voxlet-engine-bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: voxlet-engine-bench prepare <tiny|base|large-v3-turbo> <work>\n"
                 "       voxlet-engine-bench run <shape> <work> <clip seconds> <threads> [tokens]\n"
                 "       voxlet-engine-bench decode <shape> <work> <threads> <tokens>\n"
                 "       voxlet-engine-bench header\n");
    return 2;
}
