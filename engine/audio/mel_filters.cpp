// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/audio/mel_filters.h"

#include "engine/audio/audio_decoder.h"
#include "engine/engine_error.h"

#include <algorithm>
#include <cmath>

namespace voxlet::engine {

namespace {

// The Slaney mel scale: 200/3 Hz per mel up to 1 kHz (15 mel), then 27 mel per factor 6.4.
constexpr double hzPerMel = 200.0 / 3.0;
constexpr double breakHz = 1000.0;
constexpr double breakMel = breakHz / hzPerMel;
// Natural-log step per mel above the break, about 0.0688.
const double logStep = std::log(6.4) / 27.0;

// The branches meet at the break: at 1000 Hz the logarithm is 0, so both give 15 mel. 8000 Hz
// gives 15 + ln 8 / 0.0688, about 45.2.
double hzToMel(double hz)
{
    return hz < breakHz ? hz / hzPerMel : breakMel + std::log(hz / breakHz) / logStep;
}

// Inverse of hzToMel, switching at the same point, so the edges survive the round trip up to
// rounding.
double melToHz(double mel)
{
    return mel < breakMel ? mel * hzPerMel : breakHz * std::exp(logStep * (mel - breakMel));
}

} // namespace

MelFilters slaneyMelFilters(int nMel)
{
    if (nMel <= 0 || nMel > 512)
        throw Error(ErrorKind::invalidArgument, "a mel filter bank needs 1 to 512 bands, not " + std::to_string(nMel));
    // Band edges: nMel + 2 points evenly spaced in mel from 0 Hz to the Nyquist frequency.
    const double topMel = hzToMel(kSampleRate / 2.0);
    // Neighbouring bands share edges: the centre of one is the lower edge of the next, hence two
    // more points than bands.
    std::vector<double> edges(static_cast<std::size_t>(nMel) + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHz(topMel * static_cast<double>(i) / static_cast<double>(nMel + 1));

    MelFilters filters {nMel, std::vector<float>(static_cast<std::size_t>(nMel) * kFftBins)};
    const double binHz = static_cast<double>(kSampleRate) / kFftLength;
    for (std::size_t band = 0; band < static_cast<std::size_t>(nMel); ++band) {
        const double lower = edges[band], centre = edges[band + 1], upper = edges[band + 2];
        const double area = 2.0 / (upper - lower);
        for (std::size_t bin = 0; bin < kFftBins; ++bin) {
            const double hz = static_cast<double>(bin) * binHz;
            const double rising = (hz - lower) / (centre - lower);
            const double falling = (upper - hz) / (upper - centre);
            // Outside the triangle one ramp is negative, so max gives 0; inside, the smaller ramp
            // is the height. With 80 bands, band 0 spans 0 to about 74.5 Hz, and bin 1 (40 Hz)
            // gets 0.0269 × 0.926, about 0.0249.
            filters.weights[band * kFftBins + bin]
                = static_cast<float>(area * std::max(0.0, std::min(rising, falling)));
        }
    }
    return filters;
}

} // namespace voxlet::engine
