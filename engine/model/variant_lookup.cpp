// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/variant_lookup.h"

#include "engine/model/weights_layout.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace voxlet::engine {

namespace fs = std::filesystem;

// Scans the direct entries of the repository folder and returns the path of the first in which
// each name given by partFileName is a regular file.
std::optional<std::string> findCompleteVariant(const std::string& repositoryFolder)
{
    constexpr std::array parts {ModelPart::audioEncoder, ModelPart::textDecoder, ModelPart::melSpectrogram};
    std::error_code error;
    for (fs::directory_iterator it(repositoryFolder, error), end; !error && it != end; it.increment(error)) {
        const bool complete = std::all_of(parts.begin(), parts.end(), [&](ModelPart part) {
            // A part that is missing or cannot be queried gives false here instead of throwing, so
            // the scan moves on.
            std::error_code ignored;
            return fs::is_regular_file(it->path() / partFileName(part), ignored);
        });
        if (complete)
            return it->path().string();
    }
    return std::nullopt;
}

} // namespace voxlet::engine
