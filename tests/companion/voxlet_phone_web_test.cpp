// SPDX-License-Identifier: GPL-3.0-or-later
// voxlet-phone on the cloud service's web API: the local test server plays the service, a
// private Secret Service holds the sign-in Voxlet would have made.
#include "core/settings.h"
#include "platform/defaults/json_file_defaults.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/web_home_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;
using namespace voxlet::cloud;
using voxlet::test::CloudWebServer;
using voxlet::test::PrivateSecretService;
using voxlet::test::VirtualClock;

namespace {

// Runs the voxlet-phone program as a child process and checks both ends: what it prints and
// returns, and which records the server's store then holds. The web() helper adds the web option
// to a command and hands it to phone(), which gathers the exit code and both outputs into a
// PhoneRun. The stored() helper reads the server's store directly, so a command's effect is not
// judged by the program's own words. Commands pass state to one another through the server, the
// secret store and the fixture's folders, and signIn() must come before a command that is to
// succeed on the web.
const RecordZoneID recordings {QStringLiteral("Recordings")};
const RecordZoneID statusZone {QStringLiteral("Status")};

struct PhoneRun
{
    // Stays -1 for a run that crashed, which matches neither the 0 nor the 1 the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

class VoxletPhoneWebTest : public test::WebHomeFixture
{
protected:
    // ASSERT_TRUE needs a void function and leaves only this one on failure; the calling test goes
    // on.
    void signIn() { ASSERT_TRUE(secrets.storeVoxletSecret(secretKey(), server.issueToken())); }
    QString secretKey() const { return server.service().tokenSecretKey(); }

    // Runs the phone while the server answers.
    PhoneRun phone(const QStringList& arguments)
    {
        QProcess process;
        // The child must see the private secret store and not the user's own, so the environment
        // is set before the start.
        process.setProcessEnvironment(secrets.environment());
        process.start(QStringLiteral(VOXLET_PHONE), arguments);
        // The server lives in this process, so a plain blocking wait here would keep it from
        // answering the child. A run that outlasts the limit is a test failure.
        EXPECT_TRUE(VirtualClock::settleUntil([&] { return process.state() == QProcess::NotRunning; }, 30000));
        return PhoneRun {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                         QString::fromUtf8(process.readAllStandardOutput()),
                         QString::fromUtf8(process.readAllStandardError())};
    }
    PhoneRun web(QStringList arguments)
    {
        // The option goes after the command's own arguments; the list is taken by value, so the
        // caller's stays as it was.
        arguments << "--cloud"
                  << "web";
        return phone(arguments);
    }

    Record stored(const QString& name) { return server.store().fetch(RecordID {name, recordings}); }
};

} // namespace

TEST_F(VoxletPhoneWebTest, TheRecordingCommandsRunOnTheWebWithVoxletsSignIn)
{
    signIn();
    const QString audioPath = qEnvironmentVariable("VOXLET_TEST_DATA") + "/model/speech.m4a";
    const PhoneRun sent = web({"send", audioPath, "--created-at", "2025-03-01T10:00:00Z", "--source", "watch"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    // The program prints the new record's name and a line end; trimmed, the name can be given to
    // later commands.
    const QString name = sent.out.trimmed();
    const Record record = stored(name);
    EXPECT_EQ(*record.get<QString>("source"), "watch");
    EXPECT_GT(*record.get<double>("duration"), 0.5);
    QFile audio(record.get<Asset>("audio")->filePath);
    QFile original(audioPath);
    ASSERT_TRUE(audio.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    // The asset is compared byte for byte, so a recording that was converted or cut on its way up
    // would fail.
    EXPECT_EQ(audio.readAll(), original.readAll());

    // What Voxlet writes back shows in the list; the computer's presence in presence.
    Record handled = record;
    handled.set("transcript", QString("Send the report today."));
    handled.set("outcome", QString("copied"));
    server.store().modify({handled}, {}, SavePolicy::changedKeys, true, QDateTime::currentDateTimeUtc());
    // Presence lies in the Status zone, apart from the recordings, so the two listings read
    // different zones.
    Record presence("MacPresence", RecordID {"mac-X", statusZone});
    presence.set("online", qint64(1));
    presence.set("macName", QString("Desk"));
    presence.set("macState", QString("ready"));
    server.store().modify({presence}, {}, SavePolicy::allKeys, true, QDateTime::currentDateTimeUtc());
    const PhoneRun listed = web({"list"});
    EXPECT_TRUE(listed.out.contains(
        QRegularExpression(name + R"(\s+2025-03-01T10:00:00Z\s+copied\s+-\s+"Send the report today.")")))
        << listed.out.toStdString() << listed.err.toStdString();
    EXPECT_TRUE(web({"presence"}).out.contains(QRegularExpression(R"(Desk\s+yes\s+ready)")));

    ASSERT_EQ(web({"request-paste", name, "--at", "2025-03-01T10:00:05Z"}).exitCode, 0);
    // The time given with --at is what gets stored, not the moment the command ran.
    EXPECT_EQ(*stored(name).get<QDateTime>("pasteRequestedAt"), QDateTime(QDate(2025, 3, 1), QTime(10, 0, 5), Qt::UTC));
    EXPECT_EQ(*stored(name).get<QString>("transcript"), "Send the report today.") << "the other fields stay";
    const PhoneRun pinged = web({"ping"});
    ASSERT_EQ(pinged.exitCode, 0) << pinged.err.toStdString();
    EXPECT_EQ(server.store().fetch(RecordID {pinged.out.trimmed(), recordings}).recordType(), "ClientPing");
    ASSERT_EQ(web({"delete", name}).exitCode, 0);
    // The ClientPing record was put in the same zone as the recording, so this also shows that
    // list does not count it as one.
    EXPECT_TRUE(web({"list"}).out.startsWith("No recordings."));

    // Every answer's token was kept for the next command, so none went out stale.
    EXPECT_EQ(server.staleTokenRequests(), 0);
    // The commands ran as separate processes, so the secret store is what carries a token from one
    // to the next. After the last command it must hold the token the server now accepts.
    const auto kept = secrets.voxletSecret(secretKey());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(server.isCurrentToken(*kept));
}

TEST_F(VoxletPhoneWebTest, WhatTheWebCannotDoIsSaidInOneLine)
{
    struct Case
    {
        QStringList arguments;
        QString says;
    };
    // The option stands before the command, after it and in its "=" form, and is understood in
    // each place. No case signs in, yet the last one gets the container message, so the identifier
    // is checked before the sign-in.
    const Case cases[] = {
        {{"list", "--cloud", "web"}, "not signed in to iCloud: start \"voxlet --cloud web\" and sign in there first"},
        {{"--cloud", "web", "sign-in"}, "needs the embedded cloud store (--cloud embedded)"},
        {{"sign-out", "--cloud", "web"}, "needs the embedded cloud store (--cloud embedded)"},
        {{"fault", "fail", "4", "--cloud", "web"}, "needs the embedded cloud store (--cloud embedded)"},
        {{"--cloud=web", "fault", "show"}, "needs the embedded cloud store (--cloud embedded)"},
        {{"list", "--cloud", "web", "--container", "not-a-container"}, "is not a cloud container identifier"},
    };
    for (const Case& c : cases) {
        const PhoneRun run = phone(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        // One line end together with the expected words means the message is the whole of the
        // error output.
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    }
    EXPECT_FALSE(QDir(at("data/VoxletCloud")).exists()) << "no embedded store was made on the way";
}

TEST_F(VoxletPhoneWebTest, VoxletsCloudSettingChoosesTheWebWithoutTheOption)
{
    signIn();
    {
        // The inner block ends this object's life before the phone opens the same settings file.
        JsonFileDefaults settings(at("config/Voxlet/settings.json"));
        settings.setValue(settingsKey::cloudBackend, QStringLiteral("web"));
    }
    // Goes through phone(), since web() would add the very option this test must do without.
    const PhoneRun pinged = phone({"ping"});
    ASSERT_EQ(pinged.exitCode, 0) << pinged.err.toStdString();
    EXPECT_EQ(server.store().fetch(RecordID {pinged.out.trimmed(), recordings}).recordType(), "ClientPing");
    // Exit code 0 does not tell which store was used; the folder checked next does.
    EXPECT_EQ(phone({"ping", "--cloud", "embedded"}).exitCode, 0);
    EXPECT_TRUE(QDir(at("data/VoxletCloud")).exists()) << "--cloud embedded overrides the setting";
}
