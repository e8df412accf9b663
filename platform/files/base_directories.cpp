// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files/base_directories.h"

#include <QDir>
#include <QtGlobal>

namespace voxlet {

// Clears unusable XDG folders from the process environment, which Qt's path lookups and child
// processes read afterwards.
void ignoreRelativeBaseDirectories()
{
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        // An empty value is not absolute either, so it is unset too.
        if (qEnvironmentVariableIsSet(variable) && !QDir::isAbsolutePath(qEnvironmentVariable(variable)))
            qunsetenv(variable);
    }
}

} // namespace voxlet
