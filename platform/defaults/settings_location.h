// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace voxlet {

// $XDG_CONFIG_HOME/Voxlet: the settings, and the lock that keeps a second Voxlet from starting.
QString settingsFolder();

// Voxlet's settings file in settingsFolder(); voxlet-phone reads the same one.
QString settingsFile();

} // namespace voxlet
