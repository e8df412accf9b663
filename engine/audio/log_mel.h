// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/audio/fft.h"
#include "engine/audio/mel_filters.h"

#include <cstddef>
#include <span>
#include <vector>

namespace voxlet::engine {

// The log-mel spectrogram of one model window, computed as Whisper computes it:
//  - the window's samples are cut or zero-padded to nFrames × 160 (nFrames = 2 × n_audio_ctx;
//    3000 frames, 30 s, for the published models);
//  - centred frames (reflect padding of 200 at both ends, as torch.stft(center=True)), a
//    periodic 400-point Hann window, hop 160, the power of the 201 bins; the last frame dropped;
//  - the mel filters, then log10 with a floor of 1e-10, clamped to (window maximum − 8),
//    then (x + 4) / 4.
// Buffers are allocated once, so compute() allocates nothing. One instance serves one thread.
class LogMelSpectrogram
{
public:
    // Throws Error(invalidArgument) for filters that are not nMel × 201 or for nFrames < 2.
    LogMelSpectrogram(MelFilters filters, int nFrames);

    int nMel() const { return m_filters.nMel; }
    int nFrames() const { return m_nFrames; }
    std::size_t windowSamples() const { return static_cast<std::size_t>(m_nFrames) * kHopLength; }
    std::size_t outputSize() const { return static_cast<std::size_t>(nMel()) * static_cast<std::size_t>(m_nFrames); }

    // Writes nMel × nFrames values to `out`, one row per mel band (the encoder's input layout):
    // out[band · nFrames + frame]. Samples past windowSamples() are ignored.
    // Throws Error(invalidArgument) when out.size() != outputSize().
    void compute(std::span<const float> samples, std::span<float> out);

private:
    struct BandSpan
    {
        int first = 0; // first bin with a non-zero weight
        int end = 0; // one past the last
    };

    void padWindow(std::span<const float> samples);
    void powerSpectra(int frame);
    float applyFilters(int slot, int frame, std::span<float> out) const;

    MelFilters m_filters;
    int m_nFrames;
    std::vector<BandSpan> m_bandSpans;
    std::vector<float> m_hann;
    std::vector<float> m_padded; // the window with 200 reflected samples at each end
    std::vector<float> m_power; // two frames' power spectra, 201 bins each
    std::vector<std::complex<float>> m_fftIn, m_fftOut;
    Fft m_fft;
};

// One-off form of LogMelSpectrogram::compute; out holds filters.nMel × nFrames values.
void logMelSpectrogram(std::span<const float> samples, const MelFilters& filters, int nFrames, std::span<float> out);

} // namespace voxlet::engine
