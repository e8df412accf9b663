// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/damaged_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace voxlet::cloud::embedded {

namespace {

bool isFree(const QString& name, const QStringList& companions)
{
    if (QFileInfo::exists(name))
        return false;
    for (const QString& suffix : companions) {
        if (QFileInfo::exists(name + suffix))
            return false;
    }
    return true;
}

} // namespace

std::optional<QString> setAsideDamagedFile(const QString& path, const QStringList& companions)
{
    const QString stem = path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
    QString aside = stem;
    for (int n = 2; !isFree(aside, companions); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    // Companions first: a write-ahead log left beside a new database would be replayed into it.
    for (const QString& suffix : companions) {
        if (QFileInfo::exists(path + suffix) && !QFile::rename(path + suffix, aside + suffix))
            return std::nullopt;
    }
    if (!QFile::rename(path, aside))
        return std::nullopt;
    return aside;
}

} // namespace voxlet::cloud::embedded
