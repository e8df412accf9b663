// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hparams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace voxlet::engine {

// The three parts of a variant folder, as the program looks for them.
enum class ModelPart : uint32_t
{
    melSpectrogram = 0,
    audioEncoder = 1,
    textDecoder = 2,
};

const char* partFileName(ModelPart part);

// One tensor a complete model must hold, with its shape for the given hyper-parameters.
struct ExpectedTensor
{
    std::string name;
    std::vector<int64_t> shape;
    std::vector<int64_t> ggmlShape; // the same elements as the ggml file shapes them
    bool matrix = false; // weights of a product: kept in f16 when the file has them so
};

// The weights of the encoder or of the decoder, in the order of the architecture.
std::vector<ExpectedTensor> expectedTensors(const HyperParams& hp, ModelPart part);

} // namespace voxlet::engine
