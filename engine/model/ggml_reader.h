// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/hparams.h"
#include "engine/model/tensor.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace voxlet::engine {

// The contents of a ggml Whisper model file ("ggml-<variant>.bin"). Tensor and filter views
// point into the bytes given to readGgmlModel, which must outlive this value.
struct GgmlModelFile
{
    HyperParams hparams;
    int32_t melCount = 0;
    int32_t fftBins = 0;
    std::span<const std::byte> melFilters; // melCount × fftBins f32, one row per mel band
    std::vector<std::string> tokens; // the stored pieces; id = position
    std::vector<TensorView> tensors; // f32 or f16, in file order; none in a tokenizer-only file
};

// Parses and checks a whole file held in memory. Throws Error: format (not this kind of file),
// corrupt (truncated or inconsistent), unsupported (a quantized tensor type, named).
GgmlModelFile readGgmlModel(std::span<const std::byte> bytes);

} // namespace voxlet::engine
