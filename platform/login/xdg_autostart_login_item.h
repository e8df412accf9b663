// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/login/login_item.h"

#include <QString>
#include <QStringList>

namespace voxlet {

// The login item as an XDG autostart entry "voxlet.desktop". The user's entry wins over one
// in a system folder; an entry marked Hidden=true or X-GNOME-Autostart-enabled=false is off.
class XdgAutostartLoginItem final : public LoginItem
{
public:
    XdgAutostartLoginItem(QString userFolder, QStringList systemFolders, QString program);
    // $XDG_CONFIG_HOME/autostart and $XDG_CONFIG_DIRS' autostart folders, for the running program.
    static XdgAutostartLoginItem forCurrentUser();

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    QString userEntryPath() const;

private:
    QString effectiveEntryPath() const;
    bool startsAnotherCopy(const QString& exec) const;
    bool hasSystemEntry() const;
    void writeUserEntry(bool hidden) const;

    QString m_userFolder;
    QStringList m_systemFolders;
    QString m_program;
};

} // namespace voxlet
