// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/defaults/settings_location.h"

#include <QDir>
#include <QStandardPaths>

namespace voxlet {

// Builds both paths from Qt's generic configuration folder; settingsFile asks settingsFolder, so
// the two stay together. Neither creates a folder or file.
QString settingsFolder()
{
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(configHome).filePath(QStringLiteral("Voxlet"));
}

QString settingsFile()
{
    return QDir(settingsFolder()).filePath(QStringLiteral("settings.json"));
}

} // namespace voxlet
