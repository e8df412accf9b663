// SPDX-License-Identifier: GPL-3.0-or-later
// Voxlet and voxlet-phone on the cloud service's web API, end to end: the local test server
// plays the service, a private Secret Service keeps the token, the test plays the browser.
#include "core/settings.h"
#include "platform/defaults/json_file_defaults.h"
#include "tests/app/private_secret_service.h"
#include "tests/support/cloud_web_server.h"
#include "tests/support/virtual_clock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using voxlet::test::CloudWebServer;
using voxlet::test::PrivateSecretService;
using voxlet::test::VirtualClock;

namespace {

// Real programs answer in real time: the limit only ends a run that went wrong.
constexpr int programLimitMs = 60000;

class VoxletWebProgramTest : public ::testing::Test
{
protected:
    // The trained test model as a variant folder, so that no test reaches out for a download.
    static void SetUpTestSuite()
    {
        models = new QTemporaryDir;
        QProcess convert;
        convert.start(QStringLiteral(VOXLET_CONVERT_TOOL),
                      {qEnvironmentVariable("VOXLET_TEST_DATA") + "/model/ggml-synth.en.bin", modelFolder()});
        ASSERT_TRUE(convert.waitForFinished(60000) && convert.exitCode() == 0) << convert.readAllStandardError().data();
    }
    static void TearDownTestSuite() { delete models; }
    static QString modelFolder() { return QDir(models->path()).filePath("synth.en"); }

    VoxletWebProgramTest()
        : server(at("server"))
        , secrets(homeEnvironment())
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(secrets.start()) << secrets.problem().toStdString();
        // Voxlet's settings point it at the test server, as a user points it at the real container.
        QDir().mkpath(at("config/Voxlet"));
        voxlet::JsonFileDefaults settings(at("config/Voxlet/settings.json"));
        const auto service = server.service();
        settings.setValue(voxlet::settingsKey::cloudServer, service.server.toString());
        settings.setValue(voxlet::settingsKey::cloudContainer, service.container);
        settings.setValue(voxlet::settingsKey::cloudEnvironment, service.environment);
        settings.setValue(voxlet::settingsKey::cloudAPIToken, service.apiToken);
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning)
            interrupt();
    }

    QString at(const QString& relative) const { return QDir(home.path()).filePath(relative); }

    QProcessEnvironment homeEnvironment() const
    {
        QDir().mkpath(at("runtime"));
        QFile::setPermissions(at("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", at("data"));
        environment.insert("XDG_CONFIG_HOME", at("config"));
        environment.insert("XDG_CACHE_HOME", at("cache"));
        environment.insert("XDG_RUNTIME_DIR", at("runtime"));
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        return environment;
    }

    void startVoxlet()
    {
        output.clear();
        program.setProcessEnvironment(secrets.environment());
        program.start(QStringLiteral(VOXLET_PROGRAM),
                      {"--headless", "--cloud", "web", "--model-folder", modelFolder()});
        ASSERT_TRUE(program.waitForStarted());
    }

    // Runs the event loop, so the test server answers, until Voxlet printed a line holding `text`.
    std::optional<QString> lineWith(const QString& text)
    {
        std::optional<QString> found;
        VirtualClock::settleUntil(
            [&] {
                output += QString::fromUtf8(program.readAllStandardOutput());
                for (const QString& line : output.split('\n')) {
                    if (line.contains(text) && output.contains(line + '\n'))
                        found = line;
                }
                return found.has_value() || program.state() == QProcess::NotRunning;
            },
            programLimitMs);
        return found;
    }

    // What voxlet-phone printed, or nothing when it failed; the server answers meanwhile.
    std::optional<QString> phoneSays(const QStringList& arguments)
    {
        QProcess phone;
        phone.setProcessEnvironment(secrets.environment());
        phone.start(QStringLiteral(VOXLET_PHONE), arguments);
        if (!VirtualClock::settleUntil([&] { return phone.state() == QProcess::NotRunning; }, programLimitMs)
            || phone.exitCode() != 0) {
            phoneErrors = QString::fromUtf8(phone.readAllStandardError());
            return std::nullopt;
        }
        return QString::fromUtf8(phone.readAllStandardOutput());
    }

    // The browser: opens the sign-in page, follows its redirect to Voxlet's listener, and
    // returns the page it ends on.
    static QString browse(const QUrl& url)
    {
        QNetworkAccessManager network;
        network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
        VirtualClock::settleUntil([&] { return reply->isFinished(); }, programLimitMs);
        return QString::fromUtf8(reply->readAll());
    }

    int interrupt()
    {
        ::kill(pid_t(program.processId()), SIGINT);
        VirtualClock::settleUntil([&] { return program.state() == QProcess::NotRunning; }, programLimitMs);
        output += QString::fromUtf8(program.readAllStandardOutput());
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

    // Files under the home that hold `secret` as it is.
    QStringList filesHolding(const QString& secret) const
    {
        QStringList holding;
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret.toUtf8()))
                holding.append(file.fileName());
        }
        return holding;
    }

    static inline QTemporaryDir* models = nullptr;
    QTemporaryDir home;
    CloudWebServer server;
    PrivateSecretService secrets;
    QProcess program;
    QString output;
    QString phoneErrors;
};

} // namespace

TEST_F(VoxletWebProgramTest, SignsInThroughTheBrowserHearsThePhoneAndStaysSignedInAfterARestart)
{
    QFile expectedFile(qEnvironmentVariable("VOXLET_TEST_DATA") + "/model/speech.txt");
    ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(expectedFile.readAll()).trimmed();
    const QString secretKey = server.service().tokenSecretKey();

    // Signed out, the phone is told where to sign in; Voxlet prints the page to open.
    EXPECT_FALSE(phoneSays({"--cloud", "web", "list"}));
    EXPECT_TRUE(phoneErrors.contains("not signed in to iCloud")) << phoneErrors.toStdString();
    startVoxlet();
    const auto prompt = lineWith("Sign in to iCloud in your browser: ");
    ASSERT_TRUE(prompt) << output.toStdString();
    const QUrl page(prompt->section(": ", 1), QUrl::StrictMode);
    ASSERT_TRUE(page.isValid()) << prompt->toStdString();
    EXPECT_EQ(page.host(), "127.0.0.1");

    EXPECT_TRUE(browse(page).contains("You can close this window.")) << output.toStdString();
    ASSERT_TRUE(lineWith("Signed in to iCloud.")) << output.toStdString();
    ASSERT_TRUE(lineWith("Speech model ready")) << output.toStdString();
    const auto kept = secrets.voxletSecret(secretKey);
    ASSERT_TRUE(kept && !kept->isEmpty());

    // The phone takes turns with Voxlet on the one token; its recording is heard.
    const auto sent
        = phoneSays({"--cloud", "web", "send", qEnvironmentVariable("VOXLET_TEST_DATA") + "/model/speech.m4a"});
    ASSERT_TRUE(sent) << phoneErrors.toStdString();
    ASSERT_TRUE(lineWith(": " + expected)) << output.toStdString();
    std::optional<QString> listed;
    ASSERT_TRUE(VirtualClock::settleUntil(
        [&] {
            listed = phoneSays({"list", "--cloud", "web"});
            return listed && listed->contains("\"" + expected + "\"");
        },
        programLimitMs))
        << (listed ? listed->toStdString() : phoneErrors.toStdString());
    EXPECT_TRUE(listed->contains(sent->trimmed())) << listed->toStdString();
    EXPECT_EQ(server.staleTokenRequests(), 0);
    EXPECT_EQ(interrupt(), 0) << output.toStdString();

    // The token lives in the keyring only, and a restart needs no new sign-in.
    const auto last = secrets.voxletSecret(secretKey);
    ASSERT_TRUE(last);
    EXPECT_TRUE(server.isCurrentToken(*last));
    EXPECT_EQ(filesHolding(*last), QStringList());
    startVoxlet();
    ASSERT_TRUE(lineWith("Ready")) << output.toStdString();
    EXPECT_FALSE(output.contains("Sign in to iCloud")) << output.toStdString();
    EXPECT_EQ(interrupt(), 0) << output.toStdString();
}
