// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>
#include <vector>

namespace voxlet::bench {

// Slaney-normalised triangular mel filters for 16 kHz and a 400-point FFT: n_mels × 201.
std::vector<float> slaneyMelFilters(int nMels);

// A plain log-mel of one window (n_mels × frames) as Whisper computes it, for benchmark input
// only: a direct DFT, slow but simple. The engine's own front end replaces it when it lands.
std::vector<float> plainLogMel(std::span<const float> samples, std::span<const float> filters, int nMels, int frames);

} // namespace voxlet::bench
