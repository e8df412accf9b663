// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QImage>

namespace voxlet {

// The program's own icon: the tray mark in white on an orange rounded square, the same
// drawing as the installed share/icons/hicolor/scalable/apps/voxlet.svg.
QImage applicationIconImage(int pixels);

// The installed theme icon "voxlet" when the desktop has one, else the drawing.
QIcon applicationIcon();

} // namespace voxlet
