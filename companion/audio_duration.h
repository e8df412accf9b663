// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>

namespace voxlet::phone {

// Length of the audio in a file, in seconds; nothing when it cannot be read as audio.
std::optional<double> audioDuration(const QString& path);

} // namespace voxlet::phone
