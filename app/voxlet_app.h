// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/desktop_services.h"
#include "app/desktop_shell.h"
#include "app/headless_sign_in.h"
#include "app/headless_status.h"
#include "app/program_options.h"
#include "app/quit_signals.h"
#include "core/settings.h"
#include "core/storage_folders.h"
#include "core/telemetry.h"
#include "delivery/delivery.h"
#include "inbox/inbox.h"
#include "platform/clock/system_clock.h"
#include "platform/cloud/embedded/embedded_cloud_database.h"
#include "platform/cloud/web/web_cloud_database.h"
#include "platform/cloud/web/web_sign_in.h"
#include "platform/defaults/json_file_defaults.h"
#include "platform/desktop/desktop_url_opener.h"
#include "platform/login/xdg_autostart_login_item.h"
#include "platform/power/logind_sleep_monitor.h"
#include "platform/secrets/keychain_secret_store.h"
#include "platform/sound/canberra_sound.h"
#include "platform/speech/hub_speech_engine.h"
#include "platform/telemetry/http_analytics_client.h"
#include "platform/telemetry/http_crash_reporter.h"
#include "platform/updates/feed_update_checker.h"
#include "transcription/transcriber.h"

#include <QObject>
#include <memory>

namespace voxlet {

// The running program: the Linux services, wired once, and the one Inbox that lives for the
// whole run. Without a desktop the status line goes to standard output.
class VoxletApp : public QObject
{
    Q_OBJECT
public:
    explicit VoxletApp(const ProgramOptions& options);

    Inbox& inbox() { return *m_inbox; }

    // Starts the browser sign-in of the web backend: the setup window's iCloud row asks for it,
    // and a headless run when the account is missing. Nothing on the embedded store.
    void startCloudSignIn();
    // Brings the setup window forward, as when a later start found this one; nothing when headless.
    void activate();

private:
    QCoro::Task<> quit();
    bool startWebCloud(const QString& cloudChoice);
    void openSignInPage(const QUrl& url);
    void startDesktop();

    SystemClock m_clock;
    JsonFileDefaults m_defaults;
    Settings m_settings;
    HttpCrashReporter m_crashReporter;
    HttpAnalyticsClient m_analytics;
    Telemetry m_telemetry;
    StorageFolders m_folders;
    bool m_headless;
    bool m_quitting = false;
    DesktopUrlOpener m_urlOpener;
    std::unique_ptr<KeychainSecretStore> m_secrets;
    std::unique_ptr<cloud::web::WebSession> m_webSession;
    std::unique_ptr<cloud::web::WebCloudDatabase> m_webCloud;
    std::unique_ptr<cloud::web::WebSignIn> m_signIn;
    std::unique_ptr<cloud::embedded::EmbeddedCloudDatabase> m_embeddedCloud;
    cloud::CloudDatabase* m_database = nullptr;
    const cloud::LocalAccounts* m_accounts = nullptr;
    LogindSleepMonitor m_sleepMonitor;
    HubSpeechEngine m_speechEngine;
    Transcriber m_transcriber;
    DesktopServices m_session;
    CanberraSound m_sound;
    Delivery m_delivery;
    std::unique_ptr<Inbox> m_inbox;
    std::unique_ptr<HeadlessStatus> m_headlessStatus;
    std::unique_ptr<HeadlessSignIn> m_headlessSignIn; // the web backend's, when headless
    // The desktop scenes and what only they use; absent when headless.
    std::unique_ptr<XdgAutostartLoginItem> m_loginItem;
    std::unique_ptr<FeedUpdateChecker> m_updateChecker;
    std::unique_ptr<DesktopShell> m_desktop;
    QuitSignals m_quitSignals;
};

} // namespace voxlet
