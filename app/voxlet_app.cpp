// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/voxlet_app.h"

#include "inbox/recording_pipeline.h"
#include "platform/cloud/embedded/store_location.h"
#include "platform/desktop/help_page.h"
#include "platform/system/computer_name.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdio>

namespace voxlet {

namespace {

QString settingsFile()
{
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(configHome).filePath(QStringLiteral("Voxlet/settings.json"));
}

QString analyticsConfiguration()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VOXLET_ANALYTICS_CONFIG));
}

void printLine(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

VoxletApp::VoxletApp(const ProgramOptions& options)
    : m_defaults(settingsFile())
    , m_settings(m_defaults)
    , m_crashReporter(m_clock)
    , m_analytics(m_clock)
    , m_telemetry(m_crashReporter, m_analytics, {QStringLiteral(VOXLET_CRASH_ENDPOINT), analyticsConfiguration()})
    , m_folders(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
    , m_cloud(m_clock, cloud::embedded::storeFolder(cloud::embedded::defaultContainer()))
    , m_speechEngine(defaultSpeechEngineSettings(m_folders.modelsFolder()))
    , m_transcriber(m_speechEngine, m_speechEngine.repositoryFolder(),
                    options.modelFolder ? options.modelFolder : m_settings.modelFolder())
    , m_desktop(desktopServicesForThisSession())
    , m_delivery({m_settings, m_telemetry, *m_desktop.pasteboard, *m_desktop.keyEvents, m_sound, m_urlOpener},
                 findHelpPage(QStringLiteral("auto-paste.html")))
{
    m_inbox = std::make_unique<Inbox>(
        InboxServices {m_clock, m_settings, m_telemetry, m_folders, m_cloud, m_cloud.accounts(), m_sleepMonitor,
                       m_transcriber, [] { return computerName(); },
                       [this](Inbox& inbox) {
                           return std::make_unique<RecordingPipeline>(inbox, m_transcriber, m_delivery, m_cloud,
                                                                      m_settings, m_telemetry, m_clock);
                       }});
    m_telemetry.startTelemetry();
    // There is no tray menu yet, so a desktop session prints the status line too.
    m_headlessStatus = std::make_unique<HeadlessStatus>(*m_inbox, printLine);
    connect(&m_quitSignals, &QuitSignals::quitRequested, this, &VoxletApp::quit);
}

QCoro::Task<> VoxletApp::quit()
{
    co_await m_inbox->goOffline();
    QCoreApplication::quit();
}

} // namespace voxlet
