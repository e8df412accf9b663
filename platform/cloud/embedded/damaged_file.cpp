// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/damaged_file.h"

#include "platform/files/aside_name.h"

#include <QFile>
#include <QFileInfo>

namespace voxlet::cloud::embedded {

std::optional<QString> setAsideDamagedFile(const QString& path, const QStringList& companions)
{
    const QString aside = asideName(path, QStringLiteral("damaged"), QStringLiteral("yyyyMMddTHHmmss"), companions);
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
