// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace voxlet::engine {

// Samples [begin, end) of a recording.
struct SampleRange
{
    std::size_t begin = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - begin; }
    bool operator==(const SampleRange&) const = default;
};

// Cuts 16 kHz audio longer than one model window into chunks of at most maxWindowSamples,
// cutting at pauses, so that each chunk can be transcribed alone and the texts joined in order.
//
// The detector is energy based. It measures the energy of every 10 ms frame and calls a frame
// voiced when it is above a threshold set from the recording itself: a quarter of the way (in
// dB, at least 6 dB) from its quiet level (10th percentile) up to its loud level (99th
// percentile), but at least 10 dB under the loud level and never below −60 dBFS, which counts
// as silence whatever the recording.
//
// Each chunk runs from where the previous one was cut. Its end is chosen in the second half of
// the window: at the latest pause (0.3 s or more without a voiced frame), 0.2 s after the
// speech before it stops; or, when the speech has no such pause there, in the middle of its
// quietest 100 ms. The silence from a cut to 0.2 s before the next voiced frame is left out,
// and so is silence before the first and after the last voiced frame: a long stretch of
// silence yields no chunk, and audio with no voiced frame at all yields none. Every voiced
// frame lies in a chunk.
//
// Audio of at most one window is one chunk, whatever it holds; empty audio gives no chunk.
// The ranges are in order, do not overlap and are never empty.
// Throws Error(invalidArgument) when maxWindowSamples is under 320 (two frames).
std::vector<SampleRange> chunkAtPauses(std::span<const float> samples, std::size_t maxWindowSamples);

} // namespace voxlet::engine
