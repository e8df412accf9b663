// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/single_instance.h"

#include "platform/files/private_files.h"

#include <QFileInfo>

namespace voxlet {

SingleInstance::SingleInstance(const QString& lockFile)
    : m_lock(lockFile)
{
    m_lock.setStaleLockTime(0);
}

bool SingleInstance::acquire()
{
    makePrivateFolder(QFileInfo(m_lock.fileName()).absolutePath());
    return m_lock.tryLock(0);
}

} // namespace voxlet
