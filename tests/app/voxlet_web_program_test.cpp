// SPDX-License-Identifier: GPL-3.0-or-later
// Voxlet and voxlet-phone on the cloud service's web API, end to end: the local test server
// plays the service, a private Secret Service keeps the token, the test plays the browser.
#include "core/settings.h"
#include "platform/defaults/json_file_defaults.h"
#include "tests/support/trained_model_folder.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/web_home_fixture.h"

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

class VoxletWebProgramTest : public voxlet::test::WebHomeFixture
{
protected:
    static void SetUpTestSuite() { model = new voxlet::test::TrainedModelFolder(QStringLiteral(VOXLET_CONVERT_TOOL)); }
    static void TearDownTestSuite() { delete model; }
    static QString modelFolder() { return model->path(); }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning)
            interrupt();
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

    static inline voxlet::test::TrainedModelFolder* model = nullptr;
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
