// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/hparams.h"

#include <string>

namespace voxlet::bench {

// The real shapes of the English-only "tiny" and "base" models and of the multilingual
// "large-v3-turbo" (128 mels, 4 decoder layers).
engine::HyperParams modelShape(const std::string& name);

// Writes a ggml model file of that shape with random f16 weights (f32 vectors), Slaney mel
// filters and a synthetic 50257-piece vocabulary: what a real download looks like to the
// engine, timing-wise.
void writeRandomGgml(const std::string& path, const engine::HyperParams& hp, unsigned seed);

} // namespace voxlet::bench
