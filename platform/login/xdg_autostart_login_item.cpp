// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/login/xdg_autostart_login_item.h"

#include "platform/files/whole_file.h"
#include "platform/login/desktop_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace voxlet {

namespace {

const QString entryName = QStringLiteral("voxlet.desktop");

// XDG base directories must be absolute; anything else is ignored in favour of the default.
QString xdgFolder(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? value : fallback;
}

QStringList systemAutostartFolders()
{
    QStringList folders;
    for (const QString& folder : qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders.append(folder + QStringLiteral("/autostart"));
    }
    if (folders.isEmpty())
        folders.append(QStringLiteral("/etc/xdg/autostart"));
    return folders;
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString userFolder, QStringList systemFolders, QString program)
    : m_userFolder(std::move(userFolder))
    , m_systemFolders(std::move(systemFolders))
    , m_program(std::move(program))
{
}

XdgAutostartLoginItem XdgAutostartLoginItem::forCurrentUser()
{
    const QString configHome = xdgFolder("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
    return {configHome + QStringLiteral("/autostart"), systemAutostartFolders(),
            QCoreApplication::applicationFilePath()};
}

QString XdgAutostartLoginItem::userEntryPath() const
{
    return m_userFolder + u'/' + entryName;
}

bool XdgAutostartLoginItem::isEnabled() const
{
    const QString path = effectiveEntryPath();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const auto keys = desktopEntryKeys(file.readAll());
    return !keys.isEmpty() && keys.value(QStringLiteral("Hidden")) != QLatin1String("true")
        && keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) != QLatin1String("false")
        && !startsAnotherCopy(keys.value(QStringLiteral("Exec")));
}

// An entry naming another copy of the program by its path (a build folder, a copy installed
// elsewhere, maybe deleted since) would start that one at login, not this one. A bare name is
// looked up at login and cannot be told apart.
bool XdgAutostartLoginItem::startsAnotherCopy(const QString& exec) const
{
    for (const QString& thisProgram : {desktopExecValue(m_program), m_program}) {
        if (exec == thisProgram || exec.startsWith(thisProgram + u' '))
            return false;
    }
    return exec.startsWith(u'/') || exec.startsWith(QStringLiteral("\"/"));
}

void XdgAutostartLoginItem::setEnabled(bool enabled)
{
    if (enabled) {
        writeUserEntry(false);
        return;
    }
    QFile::remove(userEntryPath());
    // Only an entry of the user's own can keep a system-wide one from starting.
    if (hasSystemEntry())
        writeUserEntry(true);
}

// The user's entry when there is one, else the first system-wide one.
QString XdgAutostartLoginItem::effectiveEntryPath() const
{
    if (QFileInfo::exists(userEntryPath()))
        return userEntryPath();
    for (const QString& folder : m_systemFolders) {
        const QString path = folder + u'/' + entryName;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

bool XdgAutostartLoginItem::hasSystemEntry() const
{
    return std::any_of(m_systemFolders.begin(), m_systemFolders.end(),
                       [](const QString& folder) { return QFileInfo::exists(folder + u'/' + entryName); });
}

void XdgAutostartLoginItem::writeUserEntry(bool hidden) const
{
    if (!QDir().mkpath(m_userFolder))
        return;
    QString entry = QStringLiteral("[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=Voxlet\n"
                                   "Comment=Types what you say into your phone\n"
                                   "Exec=%1\n"
                                   "Terminal=false\n"
                                   "X-GNOME-Autostart-enabled=true\n")
                        .arg(desktopExecValue(m_program));
    if (hidden)
        entry += QStringLiteral("Hidden=true\n");
    replaceFileWhole(userEntryPath(), entry.toUtf8());
}

} // namespace voxlet
