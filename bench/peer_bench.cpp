// SPDX-License-Identifier: GPL-3.0-or-later
// voxlet-peer-bench: the same figures as voxlet-engine-bench, for whisper.cpp (built outside this
// repository) on the same ggml file and the same speech, through its public C API.
//   voxlet-peer-bench run <model name> <ggml file> <clip seconds> <threads> <tokens>
//   voxlet-peer-bench decode <model name> <ggml file> <threads> <tokens>
//   voxlet-peer-bench system
#include "bench/figures.h"
#include "bench/speech.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>
#include <whisper.h>

using namespace voxlet;
using bench::Clock;
using bench::seconds;

namespace {

// Same count as in voxlet-engine-bench, so the two medians compare like with like; being odd, it
// has a true middle run.
constexpr int encoderRepeats = 3;
constexpr int windowSamples = 30 * 16000;

// Turns whisper.cpp's non-zero status codes into exceptions, which main reports before returning
// 1.
void check(int status, const char* what)
{
    if (status != 0) {
        throw std::runtime_error(std::string(what) + " failed");
    }
}

// The start sequence our engine feeds: start of transcript, English and "transcribe" for a
// multilingual model, no timestamps.
std::vector<whisper_token> startSequence(whisper_context* ctx)
{
    std::vector<whisper_token> tokens {whisper_token_sot(ctx)};
    // The prompt is 4 tokens long for a multilingual model and 2 for an English-only one, which
    // has no language or task choice to make.
    if (whisper_is_multilingual(ctx)) {
        tokens.push_back(whisper_token_lang(ctx, whisper_lang_id("en")));
        tokens.push_back(whisper_token_transcribe(ctx));
    }
    tokens.push_back(whisper_token_not(ctx));
    return tokens;
}

// As voxlet-engine-bench decodes: the most likely token each step, never end-of-text.
std::vector<double> decodeTokens(whisper_context* ctx, int count, int threads)
{
    const auto prompt = startSequence(ctx);
    // Decoding the prompt at position 0 starts the text afresh, so repeated calls do not build on
    // each other. This step is not timed.
    check(whisper_decode(ctx, prompt.data(), static_cast<int>(prompt.size()), 0, threads), "whisper_decode");
    const int vocabulary = whisper_n_vocab(ctx);
    // Position of the next token in the text context: after a 4-token prompt the first timed step
    // runs at 4, the next at 5.
    int past = static_cast<int>(prompt.size());
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const float* logits = whisper_get_logits(ctx);
        auto next = static_cast<whisper_token>(std::max_element(logits, logits + vocabulary) - logits);
        if (next == whisper_token_eot(ctx)) {
            next = 220;
        }
        // The clock starts after the token is chosen, so the search through the logits is left out
        // of the step's time, as in the engine's benchmark.
        const auto start = Clock::now();
        check(whisper_decode(ctx, &next, 1, past++, threads), "whisper_decode");
        times.push_back(seconds(Clock::now() - start));
    }
    return times;
}

// A loaded model with the figures known so far. The context is a plain pointer: run and decode
// release it with whisper_free once their row is printed.
struct Loaded
{
    whisper_context* ctx;
    bench::Figures figures;
};

// Times only the library's load call; the rest of the row's fixed columns are filled in after the
// clock is read.
Loaded load(const std::string& name, const std::string& path, int threads)
{
    const auto start = Clock::now();
    whisper_context* ctx = whisper_init_from_file_with_params(path.c_str(), whisper_context_default_params());
    // whisper.cpp reports a failed load with a null context, not a status, so check cannot be used
    // here.
    if (!ctx) {
        throw std::runtime_error("whisper.cpp cannot load " + path);
    }
    bench::Figures f;
    f.load = seconds(Clock::now() - start);
    f.engine = "whisper.cpp";
    f.model = name;
    f.threads = threads;
    f.kernels = "ggml";
    // Size of the whole file, so the mel filters and vocabulary stored beside the tensors count
    // too.
    f.weightsMiB = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    return {ctx, f};
}

// The clip padded with silence to a whole window, as whisper.cpp's own transcription does.
int run(const std::string& name, const std::string& path, double clipSeconds, int threads, int tokens)
{
    auto [ctx, f] = load(name, path, threads);
    f.clipSeconds = clipSeconds;
    f.tokens = tokens;
    auto samples = bench::synthesizeSpeech(clipSeconds);
    // A 5-s clip grows from 80,000 samples to 480,000. The max keeps a longer clip whole, where a
    // plain resize would cut it.
    samples.resize(std::max<std::size_t>(samples.size(), windowSamples), 0.0f);
    const int count = static_cast<int>(samples.size());

    // The mel is kept inside the context and whisper_encode reads it from there, so this call has
    // to come first. The encoder repeats below reuse it.
    check(whisper_pcm_to_mel(ctx, samples.data(), count, threads), "whisper_pcm_to_mel");
    check(whisper_encode(ctx, 0, threads), "whisper_encode"); // first run: caches and pages
    // Four throwaway tokens warm up the decoder, so first-use costs stay out of the medians.
    decodeTokens(ctx, 4, threads);

    std::vector<double> encoderTimes;
    for (int i = 0; i < encoderRepeats; ++i) {
        const auto start = Clock::now();
        check(whisper_encode(ctx, 0, threads), "whisper_encode");
        encoderTimes.push_back(seconds(Clock::now() - start));
    }
    f.encoder = bench::median(encoderTimes);
    // Needs tokens to be at least 1, since median cannot take an empty list.
    f.perToken = bench::median(decodeTokens(ctx, tokens, threads));

    // One clock covers the whole warm pass. The log-mel time is read from it partway, so it is
    // included in the dictation time and must not be added to it.
    const auto start = Clock::now();
    check(whisper_pcm_to_mel(ctx, samples.data(), count, threads), "whisper_pcm_to_mel");
    f.logMel = seconds(Clock::now() - start);
    check(whisper_encode(ctx, 0, threads), "whisper_encode");
    decodeTokens(ctx, tokens, threads);
    f.dictation = seconds(Clock::now() - start);
    f.peakMiB = bench::peakMemoryMiB();
    // Private memory is a current value, not a peak, so it is read before whisper_free gives the
    // buffers back.
    f.privateMiB = bench::privateMemoryMiB();
    bench::printRow(f);
    whisper_free(ctx);
    return 0;
}

// Times decoder steps alone, with no speech, mel or encoder pass.
int decode(const std::string& name, const std::string& path, int threads, int tokens)
{
    auto [ctx, f] = load(name, path, threads);
    // NaN marks the skipped stages; printRow shows them as dashes.
    f.clipSeconds = f.logMel = f.encoder = f.dictation = NAN;
    f.tokens = tokens;
    decodeTokens(ctx, 4, threads);
    f.perToken = bench::median(decodeTokens(ctx, tokens, threads));
    f.peakMiB = bench::peakMemoryMiB();
    f.privateMiB = bench::privateMemoryMiB();
    bench::printRow(f);
    whisper_free(ctx);
    return 0;
}

// Log callback that drops each message, keeping the library's loading chatter away from the table.
void quiet(ggml_log_level, const char*, void*) { }

} // namespace

// Returns 0 on success, 1 when a run throws (a number that does not parse included), and 2 with
// the usage text when the command or its argument count fits no case.
int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Installed before any model is loaded, since loading is already logged.
    whisper_log_set(quiet, nullptr);
    try {
        if (args.size() == 6 && args[0] == "run") {
            return run(args[1], args[2], std::stod(args[3]), std::stoi(args[4]), std::stoi(args[5]));
        }
        if (args.size() == 5 && args[0] == "decode") {
            return decode(args[1], args[2], std::stoi(args[3]), std::stoi(args[4]));
        }
        if (args.size() == 1 && args[0] == "system") {
            std::printf("%s\n", whisper_print_system_info());
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "voxlet-peer-bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: voxlet-peer-bench run <model name> <ggml file> <clip seconds> <threads> <tokens>\n"
                 "       voxlet-peer-bench decode <model name> <ggml file> <threads> <tokens>\n"
                 "       voxlet-peer-bench system\n");
    return 2;
}
