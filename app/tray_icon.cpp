// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tray_icon.h"

#include "inbox/inbox.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>

namespace voxlet {

TrayIcon::TrayIcon(const Inbox& inbox, QMenu* menu, QObject* parent)
    : QObject(parent)
    , m_inbox(inbox)
    , m_menu(menu)
{
    tintIcons();
    m_trayIcon.setContextMenu(m_menu);
    connect(&m_inbox, &Inbox::isBusyChanged, this, &TrayIcon::showIcon);
    connect(&m_trayIcon, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    // A switch between light and dark themes changes the application's palette.
    qGuiApp->installEventFilter(this);
    showIcon();
    m_trayIcon.show();
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange) {
        tintIcons();
        showIcon();
    }
    return false;
}

void TrayIcon::tintIcons()
{
    // Panels draw their items on their own background, in the desktop's text colour.
    const QColor tint = QGuiApplication::palette().color(QPalette::WindowText);
    m_idleIcon = menuBarIconSet(MenuBarIcon::idle, tint);
    m_busyIcon = menuBarIconSet(MenuBarIcon::busy, tint);
}

void TrayIcon::showIcon()
{
    m_shown = m_inbox.isBusy() ? MenuBarIcon::busy : MenuBarIcon::idle;
    m_trayIcon.setIcon(m_shown == MenuBarIcon::busy ? m_busyIcon : m_idleIcon);
    m_trayIcon.setToolTip(menuBarIconName(m_shown));
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // The context menu already opens on a right click; a left click opens it too.
    if (reason == QSystemTrayIcon::Trigger)
        m_menu->popup(QCursor::pos());
}

} // namespace voxlet
