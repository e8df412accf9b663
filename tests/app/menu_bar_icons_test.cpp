// SPDX-License-Identifier: GPL-3.0-or-later
// The tray images: the hole, the bar and the busy dot where the drawing puts them.
#include "app/application_icon.h"
#include "app/menu_bar_icons.h"
#include "tests/support/desktop_fixture.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

// Where a point of the 920-unit design space lands in a square image of `pixels`.
QPoint pixelOf(QPointF design, int pixels)
{
    const double scale = pixels / 920.0;
    const double left = (pixels - 800.0 * scale) / 2.0;
    return QPoint(int(left + (design.x() - 112) * scale), int((design.y() - 42) * scale));
}

int alphaAt(const QImage& image, QPointF design)
{
    return qAlpha(image.pixel(pixelOf(design, image.width())));
}

struct Spot
{
    const char* name;
    QPointF design;
    bool idleInked;
    bool busyInked;
};

const Spot spots[] = {
    {"centre of the hole", {512, 562}, false, true},   {"square above the hole", {512, 237}, true, true},
    {"square below the hole", {512, 887}, true, true}, {"bar above the edge", {761, 100}, true, true},
    {"beside the bar", {450, 100}, false, false},      {"outside the rounded corner", {125, 175}, false, false},
};

TEST(MenuBarIconsTest, InkLiesWhereTheDrawingPutsItAtOneAndTwoTimes)
{
    const QColor tint(40, 50, 60);
    for (const int pixels : {menuBarIconSize, 2 * menuBarIconSize}) {
        const QImage idle = menuBarIconImage(MenuBarIcon::idle, pixels, tint);
        const QImage busy = menuBarIconImage(MenuBarIcon::busy, pixels, tint);
        ASSERT_EQ(idle.size(), QSize(pixels, pixels));
        for (const Spot& spot : spots) {
            SCOPED_TRACE(std::string(spot.name) + " at " + std::to_string(pixels));
            // The 1× bar is barely wider than a pixel, so its ink is partly antialiased.
            EXPECT_EQ(alphaAt(idle, spot.design) > 150, spot.idleInked);
            EXPECT_EQ(alphaAt(idle, spot.design) < 50, !spot.idleInked);
            EXPECT_EQ(alphaAt(busy, spot.design) > 150, spot.busyInked);
            EXPECT_EQ(alphaAt(busy, spot.design) < 50, !spot.busyInked);
        }
        EXPECT_EQ(QColor(busy.pixel(pixelOf({512, 237}, pixels))).rgb(), tint.rgb()) << "tinted";
    }
}

TEST(MenuBarIconsTest, TheRingBetweenDotAndHoleStaysOpenAtTwoTimes)
{
    const QImage busy = menuBarIconImage(MenuBarIcon::busy, 2 * menuBarIconSize, Qt::black);
    // 200 units from the centre: outside the 150-unit dot, inside the 250-unit hole.
    EXPECT_LT(alphaAt(busy, {512, 362}), 50);
    EXPECT_LT(alphaAt(busy, {312, 562}), 50);
    EXPECT_GT(alphaAt(busy, {512, 462}), 200);
}

TEST(MenuBarIconsTest, NamesAndSizesForPanels)
{
    EXPECT_EQ(menuBarIconName(MenuBarIcon::idle), "Voxlet");
    EXPECT_EQ(menuBarIconName(MenuBarIcon::busy), "Voxlet — transcribing");
    const QIcon set = menuBarIconSet(MenuBarIcon::busy, Qt::black);
    EXPECT_EQ(set.availableSizes(), QList<QSize>({QSize(18, 18), QSize(36, 36)}));
}

TEST(MenuBarIconsTest, Screenshots)
{
    // Each image on a light and a dark panel, at 1× and 2×.
    QImage sheet(4 * 48, 2 * 48, QImage::Format_ARGB32);
    sheet.fill(QColor(235, 235, 235));
    QPainter painter(&sheet);
    painter.fillRect(0, 48, sheet.width(), 48, QColor(40, 40, 40));
    int x = 6;
    for (const MenuBarIcon icon : {MenuBarIcon::idle, MenuBarIcon::busy}) {
        for (const int scale : {1, 2}) {
            const int pixels = menuBarIconSize * scale;
            painter.drawImage(x, 6, menuBarIconImage(icon, pixels, Qt::black));
            painter.drawImage(x, 54, menuBarIconImage(icon, pixels, Qt::white));
            x += 48;
        }
    }
    painter.end();
    test::saveScreenshot(sheet, "icons");
    test::saveScreenshot(applicationIconImage(256), "application-icon");
    EXPECT_GT(qAlpha(applicationIconImage(256).pixel(128, 30)), 200);
}

} // namespace
} // namespace voxlet
