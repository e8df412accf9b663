// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/audio/log_mel.h"

#include "engine/engine_error.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voxlet::engine {

namespace {

constexpr std::size_t centrePad = kFftLength / 2;
constexpr float powerFloor = 1e-10f;
constexpr float dynamicRange = 8.0f; // in log10 units: 80 dB below the window's loudest value

MelFilters checkedFilters(MelFilters filters, int nFrames)
{
    if (filters.nMel <= 0 || filters.weights.size() != static_cast<std::size_t>(filters.nMel) * kFftBins)
        throw Error(ErrorKind::invalidArgument, "mel filters must hold nMel × 201 weights");
    if (nFrames < 2)
        throw Error(ErrorKind::invalidArgument, "a log-mel window needs at least 2 frames");
    return filters;
}

// torch.hann_window(400) with its default periodic=True: one period of a 400-point cosine.
std::vector<float> periodicHann()
{
    std::vector<float> window(kFftLength);
    for (std::size_t n = 0; n < window.size(); ++n)
        window[n]
            = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kFftLength));
    return window;
}

} // namespace

LogMelSpectrogram::LogMelSpectrogram(MelFilters filters, int nFrames)
    : m_filters(checkedFilters(std::move(filters), nFrames))
    , m_nFrames(nFrames)
    , m_hann(periodicHann())
    , m_padded(windowSamples() + 2 * centrePad)
    , m_power(2 * kFftBins)
    , m_fftIn(kFftLength)
    , m_fftOut(kFftLength)
    , m_fft(kFftLength)
{
    // Each band is a triangle over a few bins: summing only those makes the filtering cheap.
    for (int band = 0; band < nMel(); ++band) {
        const float* row = m_filters.weights.data() + static_cast<std::size_t>(band) * kFftBins;
        BandSpan span;
        const auto nonZero = [](float w) { return w != 0.0f; };
        const float* first = std::find_if(row, row + kFftBins, nonZero);
        if (first != row + kFftBins) {
            const auto last = std::find_if(std::reverse_iterator(row + kFftBins), std::reverse_iterator(row), nonZero);
            span = {static_cast<int>(first - row), static_cast<int>(last.base() - row)};
        }
        m_bandSpans.push_back(span);
    }
}

void LogMelSpectrogram::compute(std::span<const float> samples, std::span<float> out)
{
    if (out.size() != outputSize())
        throw Error(ErrorKind::invalidArgument, "log-mel output must hold nMel × nFrames values");
    padWindow(samples);
    float maximum = std::log10(powerFloor);
    for (int frame = 0; frame < m_nFrames; frame += 2) {
        powerSpectra(frame);
        for (int k = 0; k < 2 && frame + k < m_nFrames; ++k)
            maximum = std::max(maximum, applyFilters(k, frame + k, out));
    }
    const float lowest = maximum - dynamicRange;
    for (float& value : out)
        value = (std::max(value, lowest) + 4.0f) / 4.0f;
}

void LogMelSpectrogram::padWindow(std::span<const float> samples)
{
    const std::size_t length = windowSamples();
    const std::size_t count = std::min(samples.size(), length);
    float* window = m_padded.data() + centrePad;
    std::copy_n(samples.data(), count, window);
    std::fill(window + count, window + length, 0.0f);
    // Reflection leaves out the edge sample itself: x[-i] = x[i], x[L-1+i] = x[L-1-i].
    for (std::size_t i = 1; i <= centrePad; ++i) {
        window[-static_cast<std::ptrdiff_t>(i)] = window[i];
        window[length - 1 + i] = window[length - 1 - i];
    }
}

// The power spectra of frames `frame` and `frame + 1` from one complex transform: the first
// frame goes in the real part, the second in the imaginary part, and the symmetry of real
// signals' spectra separates them again.
void LogMelSpectrogram::powerSpectra(int frame)
{
    const float* first = m_padded.data() + static_cast<std::size_t>(frame) * kHopLength;
    const bool paired = frame + 1 < m_nFrames;
    for (std::size_t n = 0; n < kFftLength; ++n)
        m_fftIn[n] = {m_hann[n] * first[n], paired ? m_hann[n] * first[n + kHopLength] : 0.0f};
    m_fft.transform(m_fftIn, m_fftOut);
    for (std::size_t k = 0; k < kFftBins; ++k) {
        const std::complex<float> z = m_fftOut[k];
        const std::complex<float> mirror = std::conj(m_fftOut[(kFftLength - k) % kFftLength]);
        m_power[k] = std::norm(z + mirror) * 0.25f;
        m_power[kFftBins + k] = std::norm(z - mirror) * 0.25f;
    }
}

// Filters the power spectrum held in slot `slot` into column `frame` of out, as log10;
// returns the column's largest value.
float LogMelSpectrogram::applyFilters(int slot, int frame, std::span<float> out) const
{
    const float* power = m_power.data() + static_cast<std::size_t>(slot) * kFftBins;
    float largest = std::log10(powerFloor);
    for (int band = 0; band < nMel(); ++band) {
        const BandSpan span = m_bandSpans[static_cast<std::size_t>(band)];
        const float* weights = m_filters.weights.data() + static_cast<std::size_t>(band) * kFftBins;
        float energy = 0.0f;
        for (int bin = span.first; bin < span.end; ++bin)
            energy += weights[bin] * power[bin];
        const float value = std::log10(std::max(energy, powerFloor));
        out[static_cast<std::size_t>(band) * static_cast<std::size_t>(m_nFrames) + static_cast<std::size_t>(frame)]
            = value;
        largest = std::max(largest, value);
    }
    return largest;
}

void logMelSpectrogram(std::span<const float> samples, const MelFilters& filters, int nFrames, std::span<float> out)
{
    LogMelSpectrogram(filters, nFrames).compute(samples, out);
}

} // namespace voxlet::engine
