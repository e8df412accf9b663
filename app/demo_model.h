// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>

namespace voxlet {

// What the demo model can hear; said wherever it is in use.
inline const QString demoModelNotice
    = QStringLiteral("Demo model: it knows only digits and a few dozen short commands, and mishears everything else.");

// The small model trained for the tests, as a variant folder of its own in `modelsFolder`
// (apart from the downloaded variants, so a normal start never picks it up). Converted on first
// use; none when its file is not installed or cannot be converted, with the reason in `problem`.
std::optional<QString> installDemoModel(const QString& modelsFolder, QString& problem);

} // namespace voxlet
