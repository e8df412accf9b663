// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/help_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace voxlet {

// Lists the candidate help folders, then searches them in order: the first folder holding the page
// wins, so the order of appending is the priority.
QStringList helpPageFolders()
{
    QStringList folders;
    for (const auto& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders.append(QDir(data).filePath(QStringLiteral("voxlet/help")));
    // applicationDirPath() needs an application object; without one this folder is left out.
    if (QCoreApplication::instance())
        folders.append(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/voxlet/help")));
    folders.append(QStringLiteral(VOXLET_SOURCE_HELP_FOLDER));
    return folders;
}

QUrl findHelpPage(const QString& name, const QStringList& folders)
{
    for (const auto& folder : folders) {
        const QFileInfo page(QDir(folder).filePath(name));
        // A folder with the page's name does not count.
        if (page.isFile())
            return QUrl::fromLocalFile(page.canonicalFilePath());
    }
    return {};
}

} // namespace voxlet
