// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace voxlet::engine {

// The first entry of a repository folder (in the order the folder lists them, hidden ones
// included) that holds all three parts of a variant as regular files: "AudioEncoder.mlmodelc",
// "TextDecoder.mlmodelc" and "MelSpectrogram.mlmodelc". None when the folder cannot be listed.
std::optional<std::string> findCompleteVariant(const std::string& repositoryFolder);

} // namespace voxlet::engine
