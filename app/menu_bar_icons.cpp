// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/menu_bar_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace voxlet {

namespace {

// Draws the tray mark from fixed design coordinates at whatever size is asked for. The shape is
// painted in black, then recoloured through its alpha, and the icon set collects two sizes of the
// result.
constexpr double designHeight = 920.0;
constexpr double designWidth = 800.0;

QPainterPath roundedRect(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

QString menuBarIconName(MenuBarIcon icon)
{
    return icon == MenuBarIcon::busy ? QStringLiteral("Voxlet — transcribing") : QStringLiteral("Voxlet");
}

void drawMenuBarIcon(QPainter& painter, const QRectF& target, MenuBarIcon icon)
{
    // Height sets the scale and the narrower design is centred: in an 18-pixel square it is about
    // 15.7 wide, with some 1.2 left on each side.
    const double scale = target.height() / designHeight;
    painter.save();
    painter.translate(target.topLeft());
    painter.translate((target.width() - designWidth * scale) * 0.5, 0);
    painter.scale(scale, scale);
    // Moves the design's corner to the origin: the square's x range 112 to 912 becomes 0 to 800,
    // and its bottom edge at 962 becomes 920.
    painter.translate(-112, -42);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);

    QPainterPath squareWithHole = roundedRect(QRectF(112, 162, 800, 800), 210);
    squareWithHole.addEllipse(QRectF(262, 312, 500, 500));
    squareWithHole.setFillRule(Qt::OddEvenFill);
    painter.drawPath(squareWithHole);
    // A path of its own, because the bar overlaps the square from 162 to 210 and odd-even filling
    // within one path would cut that part out.
    painter.drawPath(roundedRect(QRectF(728, 60, 66, 150), 30));
    if (icon == MenuBarIcon::busy)
        painter.drawEllipse(QRectF(362, 412, 300, 300));
    painter.restore();
}

QImage menuBarIconImage(MenuBarIcon icon, int pixels, const QColor& tint)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawMenuBarIcon(painter, QRectF(0, 0, pixels, pixels), icon);
    // The drawing is a mask: the panel's text colour takes its place, as a template image does.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // Keeps the drawn alpha, smoothed edges included, and replaces only the colour.
    painter.fillRect(image.rect(), tint);
    return image;
}

QIcon menuBarIconSet(MenuBarIcon icon, const QColor& tint)
{
    QIcon set;
    for (const int scale : {1, 2}) {
        QPixmap pixmap = QPixmap::fromImage(menuBarIconImage(icon, menuBarIconSize * scale, tint));
        set.addPixmap(pixmap);
    }
    return set;
}

} // namespace voxlet
