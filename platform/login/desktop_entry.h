// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace voxlet {

// The Exec value that runs `program` with no arguments, quoted and escaped so that any path
// (spaces, quotes, '$', '%', backslashes) comes back unchanged.
QString desktopExecValue(const QString& program);

// The keys of the "[Desktop Entry]" group, values as written; empty without that group.
QHash<QString, QString> desktopEntryKeys(const QByteArray& contents);

} // namespace voxlet
