// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/desktop_delivery.h"
#include "app/desktop_shell.h"
#include "app/headless_status.h"
#include "app/quit_signals.h"
#include "core/settings.h"
#include "core/storage_folders.h"
#include "core/telemetry.h"
#include "inbox/inbox.h"
#include "platform/clock/system_clock.h"
#include "platform/cloud/embedded/embedded_cloud_database.h"
#include "platform/defaults/json_file_defaults.h"
#include "platform/login/xdg_autostart_login_item.h"
#include "platform/power/logind_sleep_monitor.h"
#include "platform/telemetry/http_analytics_client.h"
#include "platform/telemetry/http_crash_reporter.h"
#include "platform/updates/feed_update_checker.h"

#include <QObject>
#include <memory>

namespace voxlet {

// The running program: the Linux services, wired once, and the one Inbox that lives for the
// whole run. On a desktop it shows the tray item and the setup window; without one the
// status line goes to standard output.
class VoxletApp : public QObject
{
    Q_OBJECT
public:
    explicit VoxletApp(bool headless);

    Inbox& inbox() { return *m_inbox; }

private:
    QCoro::Task<> quit();
    void startDesktop();

    SystemClock m_clock;
    JsonFileDefaults m_defaults;
    Settings m_settings;
    HttpCrashReporter m_crashReporter;
    HttpAnalyticsClient m_analytics;
    Telemetry m_telemetry;
    StorageFolders m_folders;
    cloud::embedded::EmbeddedCloudDatabase m_cloud;
    LogindSleepMonitor m_sleepMonitor;
    std::unique_ptr<Inbox> m_inbox;
    std::unique_ptr<HeadlessStatus> m_headlessStatus;
    // The desktop scenes and what only they use; absent when headless.
    std::unique_ptr<DesktopDelivery> m_desktopDelivery;
    std::unique_ptr<XdgAutostartLoginItem> m_loginItem;
    std::unique_ptr<FeedUpdateChecker> m_updateChecker;
    std::unique_ptr<DesktopShell> m_desktop;
    QuitSignals m_quitSignals;
};

} // namespace voxlet
