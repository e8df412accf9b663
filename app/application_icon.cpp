// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/application_icon.h"

#include "app/menu_bar_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace voxlet {

// Paints the program icon in code and wraps it as the fallback for a theme icon. The tile is
// filled in 256-unit coordinates scaled to the requested size, then the tray mark is laid over it
// as a finished bitmap in real pixels.
QImage applicationIconImage(int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // SHARED-ICON-GEOMETRY: the same numbers as voxlet.svg, on a 256-unit canvas.
    painter.scale(pixels / 256.0, pixels / 256.0);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(16, 16, 224, 224), 52, 52);
    painter.fillPath(tile, QColor(0xff, 0x5a, 0x1f));
    painter.resetTransform();
    // At 64 pixels the mark is 38 wide (37.5 rounded), so left is 13 and the top 12, one pixel
    // above centre.
    const int markSide = qRound(pixels * 150.0 / 256.0);
    const int left = (pixels - markSide) / 2;
    painter.drawImage(QPoint(left, left - qRound(pixels * 4.0 / 256.0)),
                      menuBarIconImage(MenuBarIcon::idle, markSide, Qt::white));
    return image;
}

QIcon applicationIcon()
{
    QIcon drawn;
    for (const int side : {16, 32, 48, 64, 128, 256})
        drawn.addPixmap(QPixmap::fromImage(applicationIconImage(side)));
    return QIcon::fromTheme(QStringLiteral("voxlet"), drawn);
}

} // namespace voxlet
