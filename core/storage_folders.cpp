// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/storage_folders.h"

#include "platform/files/private_files.h"

#include <QDir>
#include <QFileInfo>

namespace voxlet {

namespace {

// Resolves the program's folders on demand and creates them as private folders. The two inner
// folders are built on the main one, so asking for any folder first runs the legacy move and
// creates the main folder.
QString subfolder(const QString& parent, const QString& name)
{
    const QString path = QDir(parent).filePath(name);
    makePrivateFolder(path);
    return path;
}

} // namespace

StorageFolders::StorageFolders(QString dataHome)
    : m_dataHome(std::move(dataHome))
{
}

QString StorageFolders::appSupportFolder()
{
    std::call_once(m_appSupportOnce, [this] {
        const QDir base(m_dataHome);
        const QString current = base.filePath(QStringLiteral("Voxlet"));
        const QString legacy = base.filePath(QStringLiteral("Hushbox"));
        // Anything at the new path, even a plain file, means the move has nothing to do.
        if (!QFileInfo::exists(current) && QFileInfo::exists(legacy))
            QDir().rename(legacy, current);
        // Must follow the move: creating the new folder first would make the path exist and leave
        // the legacy data where it was.
        makePrivateFolder(current);
        m_appSupport = current;
    });
    return m_appSupport;
}

QString StorageFolders::historyFolder()
{
    // The nested call waits on a different once_flag, so it cannot deadlock with this one.
    std::call_once(m_historyOnce, [this] { m_history = subfolder(appSupportFolder(), QStringLiteral("History")); });
    return m_history;
}

QString StorageFolders::modelsFolder()
{
    std::call_once(m_modelsOnce, [this] { m_models = subfolder(appSupportFolder(), QStringLiteral("Models")); });
    return m_models;
}

} // namespace voxlet
