// SPDX-License-Identifier: GPL-3.0-or-later
// The front end's share of a transcription: one 30-s log-mel window (goal: well under 50 ms on
// one core) and the chunking of long audio.
#include "engine/audio/audio_decoder.h"
#include "engine/audio/chunking.h"
#include "engine/audio/log_mel.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>

namespace {

using namespace voxlet::engine;

// Syllable-like bursts of noise with pauses: enough structure for the detector to work on.
std::vector<float> speechLikeAudio(double seconds)
{
    std::vector<float> audio(static_cast<std::size_t>(seconds * kSampleRate));
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / kSampleRate;
        const double envelope = std::fmod(t, 4.0) < 3.0 ? 0.3 * std::abs(std::sin(12.0 * t)) : 0.002;
        audio[i] = static_cast<float>(envelope * (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
    }
    return audio;
}

void logMelWindow(benchmark::State& state)
{
    const int nMel = static_cast<int>(state.range(0));
    LogMelSpectrogram mel(slaneyMelFilters(nMel), 3000);
    const auto audio = speechLikeAudio(30);
    std::vector<float> out(mel.outputSize());
    for (auto _ : state) {
        mel.compute(audio, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(logMelWindow)->Arg(80)->Arg(128)->Unit(benchmark::kMillisecond);

void chunkLongAudio(benchmark::State& state)
{
    const auto audio = speechLikeAudio(static_cast<double>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(chunkAtPauses(audio, 30 * kSampleRate));
}
BENCHMARK(chunkLongAudio)->Arg(75)->Arg(3600)->Unit(benchmark::kMillisecond);

} // namespace
