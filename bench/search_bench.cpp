// SPDX-License-Identifier: GPL-3.0-or-later
// voxlet-search-bench: what the decoding search adds to each decoder step, on a multilingual
// vocabulary (51865 logits): the timestamp rules, then choosing the token.
#include "engine/search/logit_filters.h"
#include "engine/search/sampling.h"

#include <benchmark/benchmark.h>
#include <random>

using namespace voxlet;

namespace {

struct Step
{
    Step()
        : vocabulary({}, 51865)
        , filters(vocabulary, 1500, {})
        , logits(51865)
    {
        std::mt19937 random(1);
        std::normal_distribution<float> normal(0.0f, 4.0f);
        for (float& logit : logits)
            logit = normal(random);
        const engine::TokenId begin = vocabulary.special().timestampBegin;
        sampled = {begin, 300, 301, 302}; // inside a segment: every rule has work to do
    }

    engine::Vocabulary vocabulary;
    engine::LogitFilters filters;
    std::vector<float> logits;
    std::vector<engine::TokenId> sampled;
};

void searchStep(benchmark::State& state)
{
    Step step;
    engine::TokenSampler sampler(0, 5);
    const double temperature = static_cast<double>(state.range(0)) / 10.0;
    std::vector<float> scratch(step.logits.size());
    for (auto _ : state) {
        std::copy(step.logits.begin(), step.logits.end(), scratch.begin());
        step.filters.apply(scratch, step.sampled);
        benchmark::DoNotOptimize(sampler.sample(scratch, temperature));
    }
}

} // namespace

BENCHMARK(searchStep)->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
