// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLockFile>
#include <QString>

namespace voxlet {

// One Voxlet per user: two would fetch and paste every recording twice and share one computer
// identity. The lock lives beside the settings both would share; a crashed holder's lock is
// taken over.
class SingleInstance
{
public:
    explicit SingleInstance(const QString& lockFile);

    // False when another Voxlet of this user holds the lock.
    bool acquire();

private:
    QLockFile m_lock;
};

} // namespace voxlet
