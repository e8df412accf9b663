// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

namespace voxlet {

// A name for a copy of `path` set aside, never one in use: "<path>.<tag>-<UTC time in
// `timeFormat`>", with "-2", "-3", ... when that name, or that name plus one of `companions`
// (a database's "-wal"), is taken.
inline QString asideName(const QString& path, const QString& tag, const QString& timeFormat,
                         const QStringList& companions = {})
{
    const auto taken = [&](const QString& name) {
        if (QFileInfo::exists(name))
            return true;
        for (const QString& suffix : companions) {
            if (QFileInfo::exists(name + suffix))
                return true;
        }
        return false;
    };
    const QString stem
        = path + QLatin1Char('.') + tag + QLatin1Char('-') + QDateTime::currentDateTimeUtc().toString(timeFormat);
    QString name = stem;
    for (int n = 2; taken(name); ++n)
        name = stem + QLatin1Char('-') + QString::number(n);
    return name;
}

} // namespace voxlet
