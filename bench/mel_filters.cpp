// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/mel_filters.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voxlet::bench {

namespace {

constexpr int sampleRate = 16000;
constexpr int fftSize = 400;
constexpr int hop = 160;
// A real signal's spectrum is symmetric, so 400 points leave 201 distinct bins, 40 Hz apart.
constexpr int bins = fftSize / 2 + 1;

// Linear up to 1000 Hz, logarithmic above. Both branches give 15 at 1000 Hz, so the scale has no
// jump; 6400 Hz gives 42.
double hzToMel(double f)
{
    return f < 1000.0 ? 3.0 * f / 200.0 : 15.0 + std::log(f / 1000.0) / (std::log(6.4) / 27.0);
}
// Exact inverse of hzToMel, switching branch at the same point, 15.
double melToHz(double m)
{
    return m < 15.0 ? 200.0 * m / 3.0 : 1000.0 * std::exp((std::log(6.4) / 27.0) * (m - 15.0));
}

} // namespace

std::vector<float> slaneyMelFilters(int nMels)
{
    // Filter m rises from edge m to edge m + 1 and falls to edge m + 2, hence two more edges than
    // filters.
    std::vector<double> hz(static_cast<std::size_t>(nMels + 2));
    const double top = hzToMel(sampleRate / 2.0);
    for (int i = 0; i < nMels + 2; ++i) {
        // Edges are evenly spaced in mel from 0 to 8000 Hz (about 45.25 mel). With 80 filters a
        // step is 0.559 mel, or 37.2 Hz in the linear part.
        hz[static_cast<std::size_t>(i)] = melToHz(top * i / (nMels + 1));
    }
    std::vector<float> filters(static_cast<std::size_t>(nMels * bins));
    for (int m = 0; m < nMels; ++m) {
        const auto i = static_cast<std::size_t>(m);
        // Makes each triangle's area 1 in Hz, so wide high filters do not outweigh narrow low
        // ones.
        const double norm = 2.0 / (hz[i + 2] - hz[i]);
        for (int b = 0; b < bins; ++b) {
            const double f = b * (sampleRate / 2.0) / (bins - 1);
            const double lower = (f - hz[i]) / (hz[i + 1] - hz[i]);
            const double upper = (hz[i + 2] - f) / (hz[i + 2] - hz[i + 1]);
            // The lower slope wins inside the triangle; outside it one slope is negative and the
            // weight becomes 0. For filter 0 of 80, bin 1 (40 Hz) has slopes 1.07 and 0.93, so it
            // gets 0.93 × 0.0269 = 0.025.
            filters[i * bins + static_cast<std::size_t>(b)]
                = static_cast<float>(std::max(0.0, std::min(lower, upper)) * norm);
        }
    }
    return filters;
}

// Expects filters as nMels rows of 201 weights and returns nMels rows of frames values. Both
// counts must be positive, as the peak is taken over the result.
std::vector<float> plainLogMel(std::span<const float> samples, std::span<const float> filters, int nMels, int frames)
{
    const auto sample = [&](long i) {
        const long n = static_cast<long>(frames) * hop; // the window, zero-padded or cut
        i = i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); // reflect at both ends
        return i < static_cast<long>(samples.size()) ? samples[static_cast<std::size_t>(i)] : 0.0f;
    };
    std::vector<double> window(fftSize), cosine(fftSize), sine(fftSize);
    for (int i = 0; i < fftSize; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Periodic Hann window: it divides by 400, not 399.
        window[k] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / fftSize);
        cosine[k] = std::cos(2 * std::numbers::pi * i / fftSize);
        sine[k] = std::sin(2 * std::numbers::pi * i / fftSize);
    }
    std::vector<float> mel(static_cast<std::size_t>(nMels * frames));
    std::vector<double> power(bins);
    for (int t = 0; t < frames; ++t) {
        for (int b = 0; b < bins; ++b) {
            double re = 0, im = 0;
            for (int i = 0; i < fftSize; ++i) {
                // Centres frame t on sample t * 160: frame 0 covers -200 to 199, and the negative
                // part is reflected.
                const double x
                    = sample(static_cast<long>(t) * hop + i - fftSize / 2) * window[static_cast<std::size_t>(i)];
                // The phase repeats every 400 steps, so one table serves all bins: b = 200, i = 3
                // gives 600, entry 200.
                const auto k = static_cast<std::size_t>(b * i % fftSize);
                re += x * cosine[k];
                im -= x * sine[k];
            }
            power[static_cast<std::size_t>(b)] = re * re + im * im;
        }
        for (int m = 0; m < nMels; ++m) {
            double sum = 0;
            for (int b = 0; b < bins; ++b) {
                sum += filters[static_cast<std::size_t>(m * bins + b)] * power[static_cast<std::size_t>(b)];
            }
            // The floor keeps silence at -10 instead of minus infinity.
            mel[static_cast<std::size_t>(m * frames + t)] = static_cast<float>(std::log10(std::max(sum, 1e-10)));
        }
    }
    // The peak of the whole window is needed before any value can be clamped, hence a second pass.
    const float top = *std::max_element(mel.begin(), mel.end());
    for (float& v : mel) {
        // Keeps 8 decades below the peak, then shifts and scales: a peak of 1 gives values from
        // -0.75 to 1.25.
        v = (std::max(v, top - 8.0f) + 4.0f) / 4.0f;
    }
    return mel;
}

} // namespace voxlet::bench
