// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace voxlet::engine {

// The engine works on mono float samples at this rate, in [-1, 1].
inline constexpr int kSampleRate = 16000;

struct DecodeLimits
{
    // Longer audio is refused rather than decoded: it bounds the memory a hostile or
    // mistaken file can make us take (three hours are about 700 MB of samples).
    double maxSeconds = 3 * 60 * 60;
};

// Decodes the first audio stream of any file FFmpeg can read (AAC in .m4a, WAV, MP3, Opus,
// ...) to 16 kHz mono float, clamped to [-1, 1] with non-finite values as 0. The path is only ever opened as a local
// regular file: never read as a URL, and the file cannot make FFmpeg open other files or addresses.
//
// Throws voxlet::engine::Error, its message naming the file:
//   io             missing, unreadable, or not a regular file
//   format         empty, or not a file that holds audio
//   corrupt        recognised but damaged: no packet decodes, a read fails, or it ends well
//                  before its declared length (a partial download)
//   unsupported    an audio codec FFmpeg cannot decode
//   resourceLimit  longer than limits.maxSeconds
// A valid file with no samples gives an empty vector.
std::vector<float> decodeAudioFile(const std::string& path, const DecodeLimits& limits = {});

// The same for a file's bytes held in memory; `name` only labels messages.
std::vector<float> decodeAudioBytes(std::span<const std::byte> bytes, const std::string& name,
                                    const DecodeLimits& limits = {});

} // namespace voxlet::engine
