// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/voxlet_app.h"

#include "app/demo_model.h"
#include "inbox/recording_pipeline.h"
#include "platform/cloud/embedded/store_location.h"
#include "platform/defaults/settings_location.h"
#include "platform/desktop/help_page.h"
#include "platform/system/computer_name.h"
#include "platform/tasks/spawn.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdio>

namespace voxlet {

namespace {

// Wires the program's services together, runs them and ends the run. The constructor picks the web
// or the embedded cloud, builds the Inbox on it, then starts either the desktop shell or the
// headless status line. m_database and m_accounts point into the chosen cloud, so they are set
// before the Inbox is made. Quit requests from signals and from the shell meet in quit(), which
// takes the Inbox offline before the event loop ends.
QString analyticsConfiguration()
{
    // A relative name is looked up beside the executable, whatever the working directory; QDir
    // leaves an absolute one unchanged.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VOXLET_ANALYTICS_CONFIG));
}

void printLine(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    // Output to a pipe or file is buffered in blocks, so without the flush a notice could wait
    // there long after it was printed.
    std::fflush(stdout);
}

// The variant to load instead of the downloaded one, if any: the demo model, the folder given
// on the command line, or the modelFolder setting.
std::optional<QString> chosenModelFolder(const ProgramOptions& options, const Settings& settings,
                                         const QString& modelsFolder)
{
    if (options.demoModel) {
        QString problem;
        if (auto demo = installDemoModel(modelsFolder, problem)) {
            printLine(demoModelNotice);
            return demo;
        }
        // A failed demo install does not stop the start: the choice goes on as if the option had
        // not been given.
        printLine(problem + QStringLiteral(" Using the real speech model instead."));
    }
    return options.modelFolder ? options.modelFolder : settings.modelFolder();
}

// The built-in hub and repository unless the command line names others; the engine refuses a hub
// that is neither https nor on this computer.
SpeechEngineSettings speechEngineSettings(const ProgramOptions& options, const QString& modelsFolder)
{
    SpeechEngineSettings settings = defaultSpeechEngineSettings(modelsFolder);
    // The two overrides are independent: naming only a hub keeps the default repository.
    if (options.modelHub)
        settings.hub = *options.modelHub;
    if (options.modelRepository)
        settings.repository = *options.modelRepository;
    return settings;
}

} // namespace

// Members are built in the order the header declares them, and this list relies on it: m_defaults
// before m_settings, m_folders before m_speechEngine, m_session before m_delivery. Destruction
// runs in reverse, so the Inbox goes before the clouds, the transcriber and the delivery it was
// given.
VoxletApp::VoxletApp(const ProgramOptions& options)
    : m_defaults(settingsFile())
    , m_settings(m_defaults)
    , m_crashReporter(m_clock)
    , m_analytics(m_clock)
    , m_telemetry(m_crashReporter, m_analytics, {QStringLiteral(VOXLET_CRASH_ENDPOINT), analyticsConfiguration()})
    , m_folders(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
    , m_headless(options.headless)
    , m_speechEngine(speechEngineSettings(options, m_folders.modelsFolder()))
    , m_transcriber(m_speechEngine, m_speechEngine.repositoryFolder(),
                    chosenModelFolder(options, m_settings, m_folders.modelsFolder()))
    , m_session(desktopServicesForThisSession(m_clock))
    , m_delivery({m_settings, m_telemetry, *m_session.pasteboard, *m_session.keyEvents, m_sound, m_urlOpener},
                 findHelpPage(QStringLiteral("auto-paste.html")))
{
    // Said once: the settings file is written again with what was kept.
    if (const auto& notice = m_defaults.damageNotice())
        printLine(*notice);
    // False also covers a web choice whose configuration has a problem, so the embedded store is
    // the fallback for both.
    if (startWebCloud(options.cloud)) {
        m_database = m_webCloud.get();
        m_accounts = m_webSession.get();
    } else {
        m_embeddedCloud = std::make_unique<cloud::embedded::EmbeddedCloudDatabase>(
            m_clock, cloud::embedded::storeFolder(cloud::embedded::defaultContainer()));
        m_database = m_embeddedCloud.get();
        m_accounts = &m_embeddedCloud->accounts();
        connect(m_embeddedCloud.get(), &cloud::embedded::EmbeddedCloudDatabase::storeNotice, this, &printLine);
    }
    m_inbox = std::make_unique<Inbox>(
        InboxServices {m_clock, m_settings, m_telemetry, m_folders, *m_database, *m_accounts, m_sleepMonitor,
                       m_transcriber, [] { return computerName(); },
                       [this](Inbox& inbox) {
                           // The pipeline needs the Inbox, which does not exist yet while its
                           // services are being filled in, so a factory is handed over instead.
                           // The members it uses are declared before m_inbox and outlive it.
                           return std::make_unique<RecordingPipeline>(inbox, m_transcriber, m_delivery, *m_database,
                                                                      m_settings, m_telemetry, m_clock);
                       }});
    m_telemetry.startTelemetry();
    if (options.headless)
        m_headlessStatus = std::make_unique<HeadlessStatus>(*m_inbox, printLine);
    else
        startDesktop();
    connect(&m_quitSignals, &QuitSignals::quitRequested, this, [this] { spawn(quit()); });
    // m_signIn is made together with m_webCloud, so it can be dereferenced here.
    if (m_webCloud && options.headless) {
        m_headlessSignIn = std::make_unique<HeadlessSignIn>(*m_inbox, m_clock, [this] { startCloudSignIn(); });
        connect(m_signIn.get(), &cloud::web::WebSignIn::finished, m_headlessSignIn.get(),
                &HeadlessSignIn::signInFinished);
    }
}

// Builds the whole web side or none of it: the checks come before the first object is made, so
// after a false return m_webCloud and m_signIn are null, which other methods read as the embedded
// store being in use.
bool VoxletApp::startWebCloud(const QString& cloudChoice)
{
    // A backend given on the command line overrides the setting, so an unknown value in the
    // setting is worth a notice only without one.
    if (cloudChoice.isEmpty()) {
        if (const auto notice = m_settings.unknownCloudBackendNotice())
            printLine(*notice);
    }
    const QString choice = cloudChoice.isEmpty()
        ? m_settings.stringValue(settingsKey::cloudBackend, QStringLiteral("embedded"))
        : cloudChoice;
    // The comparison is exact and case-sensitive: "Web" or any other word ends up on the embedded
    // store.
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
    const QString cache = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                              .filePath(QStringLiteral("Voxlet/CloudAssets"));
    // The order follows the dependencies: the session is given the secret store, and the database
    // and the sign-in are given the session.
    m_secrets = std::make_unique<KeychainSecretStore>(QStringLiteral("Voxlet"));
    m_webSession = std::make_unique<cloud::web::WebSession>(m_clock, service, *m_secrets, service.tokenSecretKey());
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
    // Printed with a desktop too; the encoded form has no spaces, so it can be copied from a
    // terminal whole.
    printLine(QStringLiteral("Sign in to iCloud in your browser: ") + url.toString(QUrl::FullyEncoded));
    if (!m_headless)
        m_urlOpener.openUrl(url);
}

void VoxletApp::startCloudSignIn()
{
    if (m_signIn)
        m_signIn->start();
}

void VoxletApp::activate()
{
    if (m_desktop)
        m_desktop->setupWindow().open();
}

void VoxletApp::startDesktop()
{
    // The login item and the update checker are dereferenced for the shell below, so they come
    // first. Declared before m_desktop, they are also destroyed after it.
    m_loginItem = std::make_unique<XdgAutostartLoginItem>(XdgAutostartLoginItem::forCurrentUser());
    m_updateChecker = std::make_unique<FeedUpdateChecker>(QUrl(QStringLiteral(VOXLET_UPDATE_FEED)),
                                                          QCoreApplication::applicationVersion());
    m_desktop = std::make_unique<DesktopShell>(DesktopShellServices {
        *m_inbox, m_settings, m_delivery, m_telemetry, m_clock, *m_loginItem, m_urlOpener, *m_updateChecker,
        m_folders.historyFolder(), QCoreApplication::applicationVersion(), [this] { spawn(quit()); },
        [this] {
            // m_signIn is null on the embedded store, so this one callback serves both backends.
            if (m_signIn) {
                startCloudSignIn();
                return;
            }
            // The embedded store has no settings panel: its page says how to sign in.
            const QUrl page = findHelpPage(QStringLiteral("cloud-account.html"));
            if (page.isValid())
                m_urlOpener.openUrl(page);
        },
        [this] { m_inbox->ensureModel(true); }});
}

QCoro::Task<> VoxletApp::quit()
{
    // A logout sends a terminate and then a hang-up: the first one quits.
    if (m_quitting)
        co_return;
    // Set before the wait, so that a second request arriving while the Inbox goes offline returns
    // at once. It is never cleared, as the run is ending.
    m_quitting = true;
    // The wait needs the event loop, so the application is told to quit only afterwards.
    co_await m_inbox->goOffline();
    QCoreApplication::quit();
}

} // namespace voxlet
