// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

namespace voxlet::engine {

// The short-time Fourier transform of the Whisper front end: 25 ms windows every 10 ms at 16 kHz.
inline constexpr int kFftLength = 400;
inline constexpr int kHopLength = 160;
inline constexpr int kFftBins = kFftLength / 2 + 1; // 201: 0 Hz to 8 kHz in steps of 40 Hz

// A mel filter bank applied to the power spectrum: nMel rows of kFftBins weights, one row per
// mel band, lowest band first. A model file carries its own (80 bands, or 128 for large-v3).
struct MelFilters
{
    int nMel = 0;
    std::vector<float> weights; // nMel × kFftBins, row by row
};

// The bank the published models were trained with, as librosa.filters.mel makes it by default
// for 16 kHz and n_fft 400: triangles evenly spaced on the Slaney mel scale (linear below
// 1 kHz, logarithmic above) from 0 Hz to 8 kHz, each scaled by 2 / its width in Hz so that
// all bands have the same area. Throws Error(invalidArgument) unless 0 < nMel <= 512.
MelFilters slaneyMelFilters(int nMel);

} // namespace voxlet::engine
