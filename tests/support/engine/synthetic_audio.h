// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

namespace voxlet::engine::testing {

// Seconds from, seconds to.
using Span = std::pair<double, double>;

// 16 kHz audio of `seconds` with a quiet room's noise floor, loud where `spoken`: noise bursts
// in syllables of a quarter second that stand in for speech, the same on every run.
std::vector<float> speechAndPauses(double seconds, const std::vector<Span>& spoken);

// A 16-bit PCM WAV file, mono, at `sampleRate` (whatever its header may claim).
void writeWav(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t sampleRate = 16000);

} // namespace voxlet::engine::testing
