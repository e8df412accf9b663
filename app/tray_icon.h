// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/menu_bar_icons.h"

#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

namespace voxlet {

class Inbox;

// The program's item in the panel: the busy image while the Inbox is busy, else the idle
// one, switched by the Inbox's change signal alone, drawn in the desktop's text colour of the
// moment. Either click opens the menu.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    TrayIcon(const Inbox& inbox, QMenu* menu, QObject* parent = nullptr);

    MenuBarIcon shownIcon() const { return m_shown; }
    QSystemTrayIcon& systemTrayIcon() { return m_trayIcon; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tintIcons();
    void showIcon();
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    const Inbox& m_inbox;
    QMenu* m_menu;
    QSystemTrayIcon m_trayIcon;
    QIcon m_idleIcon;
    QIcon m_busyIcon;
    MenuBarIcon m_shown = MenuBarIcon::idle;
};

} // namespace voxlet
