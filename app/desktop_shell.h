// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/menu_content.h"
#include "app/setup_window.h"
#include "app/tray_icon.h"
#include "app/update_controller.h"

#include <QObject>
#include <functional>

namespace voxlet {

class Clock;
class Delivery;
class Inbox;
class LoginItem;
class Settings;
class Telemetry;
class UpdateChecker;
class UrlOpener;

// What the desktop scenes use; all outlive them.
struct DesktopShellServices
{
    Inbox& inbox;
    Settings& settings;
    Delivery& delivery;
    Telemetry& telemetry;
    Clock& clock;
    LoginItem& loginItem;
    UrlOpener& urlOpener;
    UpdateChecker& updateChecker;
    QString historyFolder;
    QString version;
    // Takes the inbox offline (bounded), then ends the program.
    std::function<void()> quit;
    std::function<void()> openAccountSettings;
    std::function<void()> retryModel;
};

// The program on a desktop: the tray item with its menu, the update check, and the setup
// window, which opens by itself until setup is done.
class DesktopShell : public QObject
{
    Q_OBJECT
public:
    explicit DesktopShell(DesktopShellServices services, QObject* parent = nullptr);

    SetupWindow& setupWindow() { return m_setupWindow; }

private:
    SetupView* makeSetupView();

    DesktopShellServices m_services;
    UpdateController m_updates;
    MenuContent m_menu;
    TrayIcon m_trayIcon;
    SetupWindow m_setupWindow;
};

} // namespace voxlet
