// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace voxlet::engine {

// Turns a ggml Whisper model file into a variant folder holding "MelSpectrogram.mlmodelc",
// "AudioEncoder.mlmodelc" and "TextDecoder.mlmodelc" in the engine's own form. The parts are
// written into a hidden temporary folder beside the destination, which is renamed into place
// only once all three are complete. Throws Error: the ggml reader's errors, corrupt when the
// file lacks a weight or has one of the wrong shape, invalidArgument when the destination
// exists, io when writing fails.
void convertGgmlToVariant(const std::string& ggmlPath, const std::string& variantFolder);

} // namespace voxlet::engine
