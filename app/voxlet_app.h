// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/desktop_services.h"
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
#include "platform/defaults/json_file_defaults.h"
#include "platform/desktop/desktop_url_opener.h"
#include "platform/power/logind_sleep_monitor.h"
#include "platform/sound/canberra_sound.h"
#include "platform/speech/hub_speech_engine.h"
#include "platform/telemetry/http_analytics_client.h"
#include "platform/telemetry/http_crash_reporter.h"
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

private:
    QCoro::Task<> quit();

    SystemClock m_clock;
    JsonFileDefaults m_defaults;
    Settings m_settings;
    HttpCrashReporter m_crashReporter;
    HttpAnalyticsClient m_analytics;
    Telemetry m_telemetry;
    StorageFolders m_folders;
    cloud::embedded::EmbeddedCloudDatabase m_cloud;
    LogindSleepMonitor m_sleepMonitor;
    HubSpeechEngine m_speechEngine;
    Transcriber m_transcriber;
    DesktopServices m_desktop;
    CanberraSound m_sound;
    DesktopUrlOpener m_urlOpener;
    Delivery m_delivery;
    std::unique_ptr<Inbox> m_inbox;
    std::unique_ptr<HeadlessStatus> m_headlessStatus;
    QuitSignals m_quitSignals;
};

} // namespace voxlet
