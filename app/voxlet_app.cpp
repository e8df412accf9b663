// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/voxlet_app.h"

#include "platform/cloud/embedded/store_location.h"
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

VoxletApp::VoxletApp(bool headless, const QString& cloudChoice)
    : m_defaults(settingsFile())
    , m_settings(m_defaults)
    , m_crashReporter(m_clock)
    , m_analytics(m_clock)
    , m_telemetry(m_crashReporter, m_analytics, {QStringLiteral(VOXLET_CRASH_ENDPOINT), analyticsConfiguration()})
    , m_folders(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
    , m_headless(headless)
{
    cloud::CloudDatabase* database = nullptr;
    const cloud::LocalAccounts* accounts = nullptr;
    if (startWebCloud(cloudChoice)) {
        database = m_webCloud.get();
        accounts = m_webSession.get();
    } else {
        m_embeddedCloud = std::make_unique<cloud::embedded::EmbeddedCloudDatabase>(
            m_clock, cloud::embedded::storeFolder(cloud::embedded::defaultContainer()));
        database = m_embeddedCloud.get();
        accounts = &m_embeddedCloud->accounts();
    }
    m_inbox = std::make_unique<Inbox>(InboxServices {
        m_clock, m_settings, m_telemetry, m_folders, *database, *accounts, m_sleepMonitor,
        [] { return computerName(); }, [](Inbox&) { return std::make_unique<SettleWithoutTranscribing>(); }});
    m_telemetry.startTelemetry();
    // There is no tray menu yet, so a desktop session prints the status line too.
    Q_UNUSED(headless);
    m_headlessStatus = std::make_unique<HeadlessStatus>(*m_inbox, printLine);
    connect(&m_quitSignals, &QuitSignals::quitRequested, this, &VoxletApp::quit);
    if (m_webCloud && headless) {
        // Without a tray there is no sign-in action to press: a missing account starts it.
        connect(m_inbox.get(), &Inbox::cloudChanged, this, [this] {
            if (m_inbox->cloud().kind() == CloudState::Kind::noAccount)
                startCloudSignIn();
        });
    }
}

bool VoxletApp::startWebCloud(const QString& cloudChoice)
{
    const QString choice = cloudChoice.isEmpty()
        ? m_settings.stringValue(settingsKey::cloudBackend, QStringLiteral("embedded"))
        : cloudChoice;
    if (choice != QLatin1String("web"))
        return false;
    cloud::web::WebService service;
    service.server = QUrl(m_settings.stringValue(settingsKey::cloudServer, service.server.toString()));
    service.container = m_settings.stringValue(settingsKey::cloudContainer, QStringLiteral(VOXLET_CLOUD_CONTAINER));
    service.environment
        = m_settings.stringValue(settingsKey::cloudEnvironment, QStringLiteral(VOXLET_CLOUD_ENVIRONMENT));
    service.apiToken = m_settings.stringValue(settingsKey::cloudAPIToken, QStringLiteral(VOXLET_CLOUD_API_TOKEN));
    if (const QString problem = service.problem(); !problem.isEmpty()) {
        printLine(problem + QStringLiteral(" Using the cloud store on this computer instead."));
        return false;
    }
    // A web token only works with the container and environment that produced it.
    const QString secretKey = QStringLiteral("web-token:%1/%2").arg(service.container, service.environment);
    const QString cache = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                              .filePath(QStringLiteral("Voxlet/CloudAssets"));
    m_secrets = std::make_unique<KeychainSecretStore>(QStringLiteral("Voxlet"));
    m_webSession = std::make_unique<cloud::web::WebSession>(m_clock, service, *m_secrets, secretKey);
    m_webCloud = std::make_unique<cloud::web::WebCloudDatabase>(m_clock, *m_webSession, cache);
    m_signIn = std::make_unique<cloud::web::WebSignIn>(m_clock, *m_webSession,
                                                       [this](const QUrl& url) { openSignInPage(url); });
    connect(m_signIn.get(), &cloud::web::WebSignIn::finished, this, [](bool signedIn, const QString& problem) {
        printLine(signedIn ? QStringLiteral("Signed in to iCloud.") : problem);
    });
    return true;
}

void VoxletApp::openSignInPage(const QUrl& url)
{
    printLine(QStringLiteral("Sign in to iCloud in your browser: ") + url.toString(QUrl::FullyEncoded));
    if (!m_headless)
        m_urlOpener.openUrl(url);
}

void VoxletApp::startCloudSignIn()
{
    if (m_signIn)
        m_signIn->start();
}

void VoxletApp::signOutOfCloud()
{
    if (m_webSession)
        m_webSession->signOut();
}

QCoro::Task<> VoxletApp::quit()
{
    co_await m_inbox->goOffline();
    QCoreApplication::quit();
}

} // namespace voxlet
