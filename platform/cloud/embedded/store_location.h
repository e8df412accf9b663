// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace voxlet::cloud::embedded {

// The container identifier the build shares with the companion apps.
QString defaultContainer();

// A container identifier becomes one folder name: letters, digits, '.', '-' and '_', not
// starting with a dot, at most 255 characters.
bool isSafeContainer(const QString& container);

// $XDG_DATA_HOME/VoxletCloud/<container>; throws CloudError invalidArguments for an unsafe container.
QString storeFolder(const QString& container);

} // namespace voxlet::cloud::embedded
