// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/desktop_shell.h"

#include "app/application_icon.h"
#include "core/settings.h"

#include <QApplication>

namespace voxlet {

// Builds the tray program from the services handed in and ties its parts together. Menu actions
// open the setup window or start an update check, and the tray icon shows the menu's QMenu, so the
// menu is constructed first. The menu's lambda names m_setupWindow before that member exists,
// which works because it runs only on a later click.
DesktopShell::DesktopShell(DesktopShellServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_updates(m_services.updateChecker, m_services.urlOpener, m_services.version)
    , m_menu(m_services.inbox, m_services.delivery, m_services.loginItem, m_services.urlOpener,
             m_services.historyFolder,
             {[this] { m_setupWindow.open(); }, [this] { m_updates.checkForUpdates(); }, m_services.quit})
    , m_trayIcon(m_services.inbox, m_menu.menu())
    , m_setupWindow([this] { return makeSetupView(); })
{
    // The program lives in the tray: closing its windows does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(applicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("voxlet"));
    if (!m_services.settings.setupDone())
        m_setupWindow.open();
}

// Runs as the factory given to m_setupWindow; each call returns a new view on the same services.
SetupView* DesktopShell::makeSetupView()
{
    return new SetupView({m_services.inbox, m_services.settings, m_services.delivery, m_services.loginItem,
                          m_services.telemetry, m_services.clock, m_services.openAccountSettings,
                          m_services.retryModel});
}

} // namespace voxlet
