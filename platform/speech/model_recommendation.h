// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/speech_engine.h"

#include <cstdint>

namespace voxlet {

struct MachineResources
{
    std::uint64_t memoryBytes = 0; // total physical memory; 0 when unknown
    int cores = 0; // 0 when unknown
};

// This computer's memory and the cores this process may run on.
MachineResources thisMachine();

// The multilingual variant that transcribes a dictation in reasonable time here: "tiny" under
// 4 GiB or with one core, "base" under 8 GiB or 4 cores, "small" under 16 GiB or 8 cores,
// "large-v3-turbo" above. Variants that need more than half the memory are disabled. Unknown
// resources count as a small machine ("base").
ModelRecommendation recommendModel(const MachineResources& machine);

} // namespace voxlet
