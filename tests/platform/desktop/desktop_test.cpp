// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop/desktop_url_opener.h"
#include "platform/desktop/help_page.h"
#include "tests/support/virtual_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;

// Checks that findHelpPage() turns a page name and a list of folders into a local file URL, and
// that DesktopUrlOpener passes a URL on to the desktop's opener program. The page search runs on
// temporary folders and, with no folders given, on its default ones. The opener test puts a script
// in front of the real program by changing PATH for the whole process, and sets PATH back as its
// last step.
TEST(HelpPage, TheFirstFolderHoldingThePageWinsAndAMissingPageGivesNoLink)
{
    QTemporaryDir root;
    const QString installed = root.filePath("installed"), beside = root.filePath("beside");
    QDir().mkpath(installed);
    QDir().mkpath(beside);
    // Opening for writing is enough to create an empty file, and the temporary QFile closes it at
    // once. The page is only in the second folder here, so the search has to go past the first.
    QFile(QDir(beside).filePath("page.html")).open(QIODevice::WriteOnly);

    EXPECT_EQ(findHelpPage("page.html", {installed, beside}), QUrl::fromLocalFile(QDir(beside).filePath("page.html")));
    QFile(QDir(installed).filePath("page.html")).open(QIODevice::WriteOnly);
    EXPECT_EQ(findHelpPage("page.html", {installed, beside}),
              QUrl::fromLocalFile(QDir(installed).filePath("page.html")));
    EXPECT_TRUE(findHelpPage("missing.html", {installed, beside}).isEmpty());
}

TEST(HelpPage, TheAutoPastePageIsFoundFromABuild)
{
    const QUrl page = findHelpPage("auto-paste.html");
    ASSERT_TRUE(page.isLocalFile());
    QFile file(page.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Allow auto-paste"));
}

// The desktop's opener is replaced by a script first on PATH that records its arguments.
TEST(DesktopUrlOpener, HandsTheUrlToTheDesktopsOpener)
{
    QTemporaryDir bin;
    QFile script(bin.filePath("xdg-open"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(bin.filePath("opened")).toUtf8());
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Closing writes out the buffered script, and Linux refuses to execute a file that is still
    // open for writing.
    script.close();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toLocal8Bit() + ":" + path);

    const QString folder = bin.filePath("History with space");
    DesktopUrlOpener().openUrl(QUrl::fromLocalFile(folder));

    QFile opened(bin.filePath("opened"));
    // The script runs in its own process, so its record is waited for. The shell creates the file
    // before printf fills it, hence the test on size and not on existence.
    EXPECT_TRUE(test::VirtualClock::settleUntil([&] { return opened.size() > 0; }));
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    // Comparing as QUrl makes a space and its %20 form equal, whichever the script was given.
    EXPECT_EQ(QUrl(QString::fromUtf8(opened.readAll()).trimmed()), QUrl::fromLocalFile(folder));
    qputenv("PATH", path);
}
