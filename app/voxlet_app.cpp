// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/voxlet_app.h"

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

// Until transcription is wired in, every recording counts as settled so that the check cycle
// moves the change token on.
class SettleWithoutTranscribing : public RecordingProcessor
{
public:
    QCoro::Task<bool> processRecording(const cloud::Record&) override { co_return true; }
};

void printLine(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

VoxletApp::VoxletApp(bool headless)
    : m_defaults(settingsFile())
    , m_settings(m_defaults)
    , m_crashReporter(m_clock)
    , m_analytics(m_clock)
    , m_telemetry(m_crashReporter, m_analytics, {QStringLiteral(VOXLET_CRASH_ENDPOINT), analyticsConfiguration()})
    , m_folders(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
    , m_cloud(m_clock, cloud::embedded::storeFolder(cloud::embedded::defaultContainer()))
{
    m_inbox = std::make_unique<Inbox>(InboxServices {
        m_clock, m_settings, m_telemetry, m_folders, m_cloud, m_cloud.accounts(), m_sleepMonitor,
        [] { return computerName(); }, [](Inbox&) { return std::make_unique<SettleWithoutTranscribing>(); }});
    m_telemetry.startTelemetry();
    if (headless)
        m_headlessStatus = std::make_unique<HeadlessStatus>(*m_inbox, printLine);
    else
        startDesktop();
    connect(&m_quitSignals, &QuitSignals::quitRequested, this, &VoxletApp::quit);
}

void VoxletApp::startDesktop()
{
    m_desktopDelivery = std::make_unique<DesktopDelivery>(m_settings, m_telemetry);
    m_loginItem = std::make_unique<XdgAutostartLoginItem>(XdgAutostartLoginItem::forCurrentUser());
    m_updateChecker = std::make_unique<FeedUpdateChecker>(QUrl(QStringLiteral(VOXLET_UPDATE_FEED)),
                                                          QCoreApplication::applicationVersion());
    UrlOpener& urlOpener = m_desktopDelivery->urlOpener();
    m_desktop = std::make_unique<DesktopShell>(DesktopShellServices {
        *m_inbox, m_settings, m_desktopDelivery->delivery(), m_telemetry, m_clock, *m_loginItem, urlOpener,
        *m_updateChecker, m_folders.historyFolder(), QCoreApplication::applicationVersion(), [this] { quit(); },
        [&urlOpener] {
            // The embedded store has no settings panel: its page says how to sign in.
            const QUrl page = findHelpPage(QStringLiteral("cloud-account.html"));
            if (page.isValid())
                urlOpener.openUrl(page);
        },
        [] {
            // MERGE-SEAM: "Retry Now" starts the model task again; connect to m_inbox->ensureModel(true).
        }});
}

QCoro::Task<> VoxletApp::quit()
{
    co_await m_inbox->goOffline();
    QCoreApplication::quit();
}

} // namespace voxlet
