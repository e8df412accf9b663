// SPDX-License-Identifier: GPL-3.0-or-later
// The tray item in a real tray host (trayer) on an X server of the test's own.
#include "app/menu_bar_icons.h"
#include "app/menu_content.h"
#include "app/tray_icon.h"
#include "tests/support/desktop_fixture.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>

namespace voxlet {
namespace {

// Runs the event loop while waiting for the tray host, a process outside the test's clock.
bool waitFor(const std::function<bool()>& done)
{
    // Measures real time, so the limit of ten seconds holds for the other process whatever the
    // test's own clock does.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000)
        test::VirtualClock::settleUntil(done, 100);
    // Asks once more, so a condition that came true in the last round still counts after the time
    // ran out.
    return done();
}

class TrayIconTest : public test::DesktopFixture
{
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        trayer.start(QStringLiteral("trayer"),
                     {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "60", "--heighttype",
                      "pixel", "--height", "30", "--transparent", "false", "--tint", "0xeeeeee"});
        ASSERT_TRUE(trayer.waitForStarted()) << "trayer is in tools/packages.txt";
        // The host has to be on the screen before the TrayIcon is made below, and a started
        // process has not necessarily claimed the tray yet.
        ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
        inbox->setStatus(QStringLiteral("Ready"));
        // The menu comes first because the tray icon is built on the QMenu it hands out.
        menu = std::make_unique<MenuContent>(*inbox, delivery, loginItem, urlOpener, QString(), MenuActions {});
        tray = std::make_unique<TrayIcon>(*inbox, menu->menu());
    }
    void TearDown() override
    {
        // The icon goes while its host and its menu still exist. Waiting after the kill keeps the
        // old host from being taken for the next test's.
        tray.reset();
        trayer.kill();
        trayer.waitForFinished();
    }

    QProcess trayer;
    std::unique_ptr<MenuContent> menu;
    std::unique_ptr<TrayIcon> tray;
};

TEST_F(TrayIconTest, ShowsInTheTrayHostWithTheMenu)
{
    QSystemTrayIcon& icon = tray->systemTrayIcon();
    // The geometry stays empty until the host has given the icon a place, so a non-empty one
    // stands for "embedded".
    ASSERT_TRUE(waitFor([&icon] { return !icon.geometry().isEmpty(); })) << "embedded in trayer";
    EXPECT_EQ(icon.contextMenu(), menu->menu());
    EXPECT_EQ(icon.toolTip(), "Voxlet");

    // The host paints the embedded icon a moment after embedding it.
    test::VirtualClock::settleUntil([] { return false; }, 500);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Takes in 40 pixels left of the icon and 4 on the other sides, to show it against the host's
    // background: a 22 by 22 icon gives a picture of 66 by 30.
    const QRect area = icon.geometry().adjusted(-40, -4, 4, 4);
    test::saveScreenshot(screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(), "tray");
}

TEST_F(TrayIconTest, IconFollowsIsBusyBothWays)
{
    QSystemTrayIcon& icon = tray->systemTrayIcon();
    // The key names the icon's contents. Getting the same key back after the busy spell shows that
    // the idle icon itself returned, not a newly drawn one.
    const qint64 idleKey = icon.icon().cacheKey();
    EXPECT_EQ(tray->shownIcon(), MenuBarIcon::idle);

    inbox->setIsBusy(true);
    EXPECT_EQ(tray->shownIcon(), MenuBarIcon::busy);
    EXPECT_NE(icon.icon().cacheKey(), idleKey);
    EXPECT_EQ(icon.toolTip(), "Voxlet — transcribing");

    inbox->setIsBusy(false);
    EXPECT_EQ(tray->shownIcon(), MenuBarIcon::idle);
    EXPECT_EQ(icon.icon().cacheKey(), idleKey);
    EXPECT_EQ(icon.toolTip(), "Voxlet");
}

TEST_F(TrayIconTest, IconTakesTheTextColourOfANewTheme)
{
    // The colour of the icon's most opaque pixel.
    const auto ink = [this] {
        const QImage image = tray->systemTrayIcon().icon().pixmap(22).toImage();
        // Starts fully transparent, and a later pixel must be strictly more opaque to replace it.
        // An empty picture would leave this value, whose rgb() is black, so the white round is the
        // one that catches it.
        QColor mostOpaque(0, 0, 0, 0);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > mostOpaque.alpha())
                    mostOpaque = pixel;
            }
        }
        return mostOpaque.rgb();
    };
    // The palette belongs to the whole application, so it is put back at the end for later tests.
    // The check in the loop is an EXPECT, which lets a failing test still get there.
    const QPalette original = QGuiApplication::palette();
    for (const QColor text : {QColor(Qt::white), QColor(Qt::black)}) {
        QPalette theme = original;
        theme.setColor(QPalette::WindowText, text);
        QGuiApplication::setPalette(theme);
        EXPECT_EQ(ink(), text.rgb()) << text.name().toStdString();
    }
    QGuiApplication::setPalette(original);
}

} // namespace
} // namespace voxlet
