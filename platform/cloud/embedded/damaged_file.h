// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace voxlet::cloud::embedded {

// Moves a damaged file out of the way, never over another: `path` becomes
// "<path>.damaged-<UTC date and time>" (with "-2", "-3", ... when that name is taken), and each
// existing `path + suffix` of `companions` moves along under the same name plus its suffix.
// Returns the new name of `path`, or nothing when it could not be moved.
std::optional<QString> setAsideDamagedFile(const QString& path, const QStringList& companions = {});

} // namespace voxlet::cloud::embedded
