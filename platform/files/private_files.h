// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace voxlet {

// The program's own data (transcripts, recordings, settings) is the user's alone whatever the
// umask: folders it creates are 0700 and files it writes 0600. Folders the user made are left as
// they are.
inline bool restrictFolderToOwner(const QString& path)
{
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

inline bool makePrivateFolder(const QString& path)
{
    if (QFileInfo::exists(path))
        return QFileInfo(path).isDir();
    return QDir().mkpath(path) && restrictFolderToOwner(path);
}

// A folder only the program writes in: made if missing and tightened even where it exists, as an
// older version may have left it open to others.
inline bool makeOwnFolderPrivate(const QString& path)
{
    return QDir().mkpath(path) && restrictFolderToOwner(path);
}

inline bool makeFilePrivate(const QString& path)
{
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace voxlet
