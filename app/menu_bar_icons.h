// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace voxlet {

// The tray images: a rounded square with a round hole and a short bar above its edge; while
// busy, a dot in the hole.
enum class MenuBarIcon
{
    idle,
    busy
};

// The side of the tray image in device-independent pixels; drawn at twice that as well.
constexpr int menuBarIconSize = 18;

// What assistive technology and the tooltip call each image.
QString menuBarIconName(MenuBarIcon icon);

// Draws the image in black into `target` (origin top left), scaled to its height.
void drawMenuBarIcon(QPainter& painter, const QRectF& target, MenuBarIcon icon);

// A square image of `pixels` per side in `tint` on a transparent background.
QImage menuBarIconImage(MenuBarIcon icon, int pixels, const QColor& tint);

// The image at 1× and 2× for ordinary and high-density panels.
QIcon menuBarIconSet(MenuBarIcon icon, const QColor& tint);

} // namespace voxlet
