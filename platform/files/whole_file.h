// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace voxlet {

// Replaces the file at `path` with exactly `bytes`, or leaves it as it was and answers why not.
std::optional<QString> replaceFileWhole(const QString& path, const QByteArray& bytes);

} // namespace voxlet
