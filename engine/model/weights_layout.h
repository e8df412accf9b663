// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/hparams.h"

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

// How a weight matrix is stored. Products over many rows (the encoder, the cross-attention keys
// and values of a window) read it inputs-outermost (in × out, a convolution's channels and taps
// flattened into its inputs), so their register tiles read rows without packing. Decoder steps
// (one to four rows) read it outputs-outermost (out × in), one contiguous dot product per output.
enum class MatrixLayout
{
    none, // not a matrix
    inputsOutermost,
    outputsOutermost,
};

// One tensor a complete model must hold, with its shapes for the given hyper-parameters.
struct ExpectedTensor
{
    std::string name;
    std::vector<int64_t> shape; // as the variant stores it
    std::vector<int64_t> ggmlShape; // as the ggml file shapes it (outermost first)
    MatrixLayout layout = MatrixLayout::none; // matrices stay f16 when the file has them so

    bool matrix() const { return layout != MatrixLayout::none; }
};

// The weights of the encoder or of the decoder, in the order of the architecture.
std::vector<ExpectedTensor> expectedTensors(const HyperParams& hp, ModelPart part);

} // namespace voxlet::engine
