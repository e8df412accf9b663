// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/login/desktop_entry.h"
#include "platform/login/xdg_autostart_login_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;

namespace {

// Tests how the login item reads and changes the autostart entry voxlet.desktop. Nearly every test
// builds a folder tree in a temporary directory, gets a login item that looks there through
// item(), and checks isEnabled() and the files left behind. config/autostart stands for the user's
// folder and xdg/autostart for the system's. The last test goes through the environment variables
// instead, so it has to put them back.
class LoginItemTest : public ::testing::Test
{
protected:
    QString path(const QString& relative) const { return dir.filePath(relative); }

    void write(const QString& relative, const QByteArray& contents) const
    {
        // Creates the missing parent folders first. For "config/autostart" only "config" is made,
        // which lets a test put a plain file where the folder belongs.
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile file(path(relative));
        // In a helper, ASSERT_TRUE returns from the helper only, so the calling test is marked as
        // failed but still runs on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // A missing file reads as empty, so a contains() check on it fails just as it does on wrong
    // contents.
    QByteArray read(const QString& relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    XdgAutostartLoginItem item(const QString& program = QStringLiteral("/usr/bin/voxlet")) const
    {
        // Neither folder is created here, so a test that writes nothing starts without a user
        // entry and without a system entry.
        return {path("config/autostart"), {path("xdg/autostart")}, program};
    }

    // desktop-file-validate's complaints about the file; empty when it accepts it.
    static QString validationErrors(const QString& file)
    {
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {file});
        if (!validate.waitForFinished(10000))
            return QStringLiteral("desktop-file-validate did not finish");
        const QString output = QString::fromUtf8(validate.readAllStandardOutput());
        // Warnings and hints do not count against the file; a nonzero exit code or the word
        // "error" in the output does.
        return validate.exitCode() == 0 && !output.contains(QLatin1String("error")) ? QString() : output;
    }

    // Each test gets a fixture of its own and so an empty directory, which is deleted with its
    // contents when the test ends.
    QTemporaryDir dir;
};

} // namespace

TEST_F(LoginItemTest, SwitchingOnWritesAValidEntryThatRunsThisProgramAndOffRemovesIt)
{
    // A path that needs every kind of quoting still makes a valid entry.
    auto loginItem = item(path("My Apps/50% \"$HOME\"/voxlet"));
    EXPECT_FALSE(loginItem.isEnabled());

    loginItem.setEnabled(true);
    EXPECT_TRUE(loginItem.isEnabled());
    const QByteArray entry = read("config/autostart/voxlet.desktop");
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    // The newlines on both sides make this match the whole line. The expected value comes from
    // desktopExecValue, whose own output is checked against literal strings in
    // ExecValueQuotesAndEscapesThePath.
    EXPECT_TRUE(entry.contains("\nExec=" + desktopExecValue(path("My Apps/50% \"$HOME\"/voxlet")).toUtf8() + "\n"));
    // The validator is an optional tool; without it the test still makes its other checks.
    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
        EXPECT_EQ(validationErrors(loginItem.userEntryPath()), QString());
    }

    loginItem.setEnabled(false);
    EXPECT_FALSE(loginItem.isEnabled());
    // With no system entry to mask, switching off has to leave no user file at all.
    EXPECT_FALSE(QFile::exists(loginItem.userEntryPath()));
}

// Goes through entries in the user's folder and the state each must give. A bare command name or
// no Exec line counts as on, while an absolute path to a different program counts as off. Hidden
// matters only inside the [Desktop Entry] group, and a file without that group is off.
TEST_F(LoginItemTest, StateIsWhatTheEntrySays)
{
    const struct
    {
        const char* name;
        QByteArray contents;
        bool enabled;
    } cases[] = {
        {"plain entry", "[Desktop Entry]\nType=Application\nName=Voxlet\nExec=voxlet\n", true},
        {"hidden", "[Desktop Entry]\nType=Application\nHidden=true\n", false},
        {"hidden, spaced", "[Desktop Entry]\nType=Application\nHidden = true\n", false},
        {"explicitly not hidden", "[Desktop Entry]\nType=Application\nHidden=false\n", true},
        {"switched off in GNOME", "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n", false},
        {"hidden only in another group", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n", true},
        {"no desktop entry group", "Type=Application\nExec=voxlet\n", false},
        {"this program", "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/voxlet\"\n", true},
        {"this program, unquoted, with an option",
         "[Desktop Entry]\nType=Application\nExec=/usr/bin/voxlet --headless\n", true},
        {"another copy", "[Desktop Entry]\nType=Application\nExec=\"/home/me/voxlet/build/release/app/voxlet\"\n",
         false},
        {"another copy, unquoted", "[Desktop Entry]\nType=Application\nExec=/opt/voxlet/bin/voxlet\n", false},
    };
    for (const auto& row : cases) {
        // Opening for writing truncates the file, so nothing of the previous row is left.
        write("config/autostart/voxlet.desktop", row.contents);
        EXPECT_EQ(item().isEnabled(), row.enabled) << row.name;
    }

    // Both entries read as off, one because it is hidden and one because it starts another copy.
    // Switching on must therefore overwrite an existing file, not just create a missing one.
    for (const QByteArray& before : {QByteArray("[Desktop Entry]\nHidden=true\n"),
                                     QByteArray("[Desktop Entry]\nExec=\"/opt/voxlet/bin/voxlet\"\n")}) {
        write("config/autostart/voxlet.desktop", before);
        auto loginItem = item();
        loginItem.setEnabled(true);
        EXPECT_TRUE(loginItem.isEnabled()) << "switching on replaces " << before.constData();
    }
}

// Two layers of escaping apply. Exec quoting turns a quote into \" and a backslash into \\, then
// the escaping of strings in desktop files doubles each backslash, so one backslash in the path
// ends up as four. A percent sign is doubled because a single one begins a field code. A line feed
// becomes a backslash and the letter n, as the raw string in the last row shows.
TEST_F(LoginItemTest, ExecValueQuotesAndEscapesThePath)
{
    const struct
    {
        const char* name;
        QString program;
        QString exec;
    } cases[] = {
        {"plain", "/usr/bin/voxlet", R"("/usr/bin/voxlet")"},
        {"space", "/opt/My Apps/voxlet", R"("/opt/My Apps/voxlet")"},
        {"quote, dollar, backtick", "/opt/a\"b$c`d/voxlet", R"("/opt/a\\"b\\$c\\`d/voxlet")"},
        {"percent", "/opt/50%/voxlet", R"("/opt/50%%/voxlet")"},
        {"backslash", R"(/opt/back\slash/voxlet)", R"("/opt/back\\\\slash/voxlet")"},
        {"line feed", "/opt/two\nlines/voxlet", R"("/opt/two\nlines/voxlet")"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(desktopExecValue(row.program), row.exec) << row.name;
}

// An entry in the user's folder takes the place of a system entry with the same name. Switching
// off must therefore write a user entry with Hidden=true, since deleting the user's file would
// bring the system's entry back.
TEST_F(LoginItemTest, SystemWideEntryCountsAndIsMaskedWhenSwitchedOff)
{
    write("xdg/autostart/voxlet.desktop", "[Desktop Entry]\nType=Application\nName=Voxlet\nExec=voxlet\n");
    auto loginItem = item();
    EXPECT_TRUE(loginItem.isEnabled());

    loginItem.setEnabled(false);
    EXPECT_FALSE(loginItem.isEnabled());
    EXPECT_TRUE(read("config/autostart/voxlet.desktop").contains("\nHidden=true\n"));
    EXPECT_TRUE(read("xdg/autostart/voxlet.desktop").contains("Exec=voxlet")) << "the system's file is not ours";

    // The mask from the step before is still in place, so switching on has to undo it.
    loginItem.setEnabled(true);
    EXPECT_TRUE(loginItem.isEnabled());
}

TEST_F(LoginItemTest, FailureToWriteLeavesItOffQuietly)
{
    // A plain file at the folder's path makes creating the entry fail, even for a root user whom
    // file permissions would not stop.
    write("config/autostart", "a file where the folder should be");
    auto loginItem = item();
    loginItem.setEnabled(true);
    EXPECT_FALSE(loginItem.isEnabled());
    loginItem.setEnabled(false);
    EXPECT_FALSE(loginItem.isEnabled());
    EXPECT_EQ(read("config/autostart"), "a file where the folder should be");
}

TEST_F(LoginItemTest, ForCurrentUserFollowsTheXdgFoldersAndNamesThisProgram)
{
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; the restore at the end relies on the difference.
    const QByteArray savedHome = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
    // The list begins with a relative path, which the XDG rules say to ignore, so the system entry
    // has to be found through the second folder.
    qputenv("XDG_CONFIG_DIRS", ("relative/ignored:" + path("xdg")).toUtf8());
    write("xdg/autostart/voxlet.desktop", "[Desktop Entry]\nType=Application\nExec=voxlet\n");

    auto loginItem = XdgAutostartLoginItem::forCurrentUser();
    EXPECT_TRUE(loginItem.isEnabled()) << "the system folder from XDG_CONFIG_DIRS";
    // The item already counts as on through the system's entry, yet switching on must still write
    // a user entry that names this program.
    loginItem.setEnabled(true);
    EXPECT_EQ(loginItem.userEntryPath(), path("config/autostart/voxlet.desktop"));
    EXPECT_TRUE(read("config/autostart/voxlet.desktop")
                    .contains("\nExec=" + desktopExecValue(QCoreApplication::applicationFilePath()).toUtf8() + "\n"));

    // The environment belongs to the whole process, so later tests would see these folders. The
    // checks above are EXPECT rather than ASSERT, so a failed one does not skip this restore.
    for (const auto& [name, saved] :
         {std::pair("XDG_CONFIG_HOME", savedHome), std::pair("XDG_CONFIG_DIRS", savedDirs)}) {
        if (saved.isNull())
            qunsetenv(name);
        else
            qputenv(name, saved);
    }
}
