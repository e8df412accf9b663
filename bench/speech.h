// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

namespace voxlet::bench {

// About `seconds` of English speech from espeak-ng, as 16 kHz mono samples.
std::vector<float> synthesizeSpeech(double seconds);

} // namespace voxlet::bench
