// SPDX-License-Identifier: GPL-3.0-or-later
// voxlet-phone as a newcomer runs it: a fresh data folder, the real binary, the real store.
#include "platform/cloud/embedded/embedded_cloud_database.h"
#include "platform/cloud/embedded/store_engine.h"
#include "platform/cloud/embedded/store_location.h"
#include "tests/support/test_files.h"
#include "tests/support/virtual_clock.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

using namespace voxlet;
using namespace voxlet::cloud;

namespace {

// Records are addressed by name and zone together, so a name printed by `send` is found again only
// in this zone.
const RecordZoneID recordings {QStringLiteral("Recordings")};
const RecordZoneID statusZone {QStringLiteral("Status")};
const QString subscriptionID = QStringLiteral("recordings-zone-changes");

struct PhoneRun
{
    // Stays -1 for a run that crashed or was killed, so such a run can never pass as exit code 0.
    // It does pass a check for "not 0", so the tests of refused commands look at the error text
    // too.
    int exitCode = -1;
    QString out;
    QString err;
};

// A WAV file of `seconds` of silence, 16 kHz mono.
void writeWav(const QString& path, double seconds)
{
    // 1.5 seconds give 24000 samples of two bytes each, 48000 bytes of sound. A fraction of a
    // sample is cut off.
    const quint32 samples = quint32(seconds * 16000);
    QFile file(path);
    // A fatal assertion needs a function that returns void, and it leaves only this function: the
    // caller runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QDataStream out(&file);
    // QDataStream writes big-endian unless told otherwise, while the numbers in a RIFF file are
    // little-endian.
    out.setByteOrder(QDataStream::LittleEndian);
    // Tags go out raw, because streaming a C string with << would put its length in front and a
    // zero byte behind.
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out the first eight bytes: 36 bytes of remaining header plus the sound,
    // 48036 for 1.5 seconds in a file of 48044 bytes.
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    // The casts set the width of each field. In order: chunk length 16, PCM, one channel, 16000
    // samples a second, 32000 bytes a second, 2 bytes per sample frame, 16 bits per sample. A
    // change of rate or width has to change the derived byte counts as well.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(16000) << quint32(32000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    // QDataStream keeps no buffer of its own, so writing past it to the file still lands right
    // after the header. Zero is silence in signed 16-bit sound.
    file.write(QByteArray(int(samples * 2), '\0'));
}

// Every test gets its own fixture, and so its own home folder, store and settings. The program
// runs as a separate process on that folder, and store() opens the same files from the test, which
// shows what really reached the disk or puts there what Voxlet would have written.
class VoxletPhoneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no command runs without a home folder
        // of its own.
        ASSERT_TRUE(home.isValid());
        writeWav(home.filePath("take.wav"), 1.5);
    }

    QProcessEnvironment environment() const
    {
        // Starts from the real environment so that things like PATH still work; the entries below
        // replace only what decides where files go.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        // storeFolder() builds on this same path, so the two must change together.
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        // voxlet-phone reads Voxlet's settings: never the user's.
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        return env;
    }

    // Returns while the program is still running, and the caller owns the process. A test that
    // needs its event loop meanwhile uses this one; phone() is for the rest.
    QProcess* start(const QStringList& arguments)
    {
        auto* process = new QProcess;
        process->setProcessEnvironment(environment());
        // Lets the tests name files in the home folder by relative paths such as "take.wav".
        process->setWorkingDirectory(home.path());
        process->start(QStringLiteral(VOXLET_PHONE), arguments);
        return process;
    }

    // Runs one command to its end. The wait does not serve the test's own event loop, so it does
    // not suit a test in which something in this process has to react while the command runs.
    PhoneRun phone(const QStringList& arguments)
    {
        std::unique_ptr<QProcess> process(start(arguments));
        EXPECT_TRUE(process->waitForFinished(30000));
        return PhoneRun {process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1,
                         QString::fromUtf8(process->readAllStandardOutput()),
                         QString::fromUtf8(process->readAllStandardError())};
    }

    QString storeFolder() const { return home.filePath("data/VoxletCloud/" + embedded::defaultContainer()); }

    // Opens a new engine on each call, so a read after a command starts from what that command
    // left on disk. In `store()->fetch(...)` the engine is gone again at the end of the statement.
    std::unique_ptr<embedded::StoreEngine> store()
    {
        auto engine = std::make_unique<embedded::StoreEngine>(storeFolder());
        engine->open(false);
        return engine;
    }

    QTemporaryDir home;
};

} // namespace

TEST_F(VoxletPhoneTest, SendThenListOnAFreshMachine)
{
    // 11:00 at +01:00 is 10:00 UTC, and that is what both the stored date and the listing must
    // show.
    const PhoneRun sent = phone({"send", "take.wav", "--created-at", "2025-03-01T11:00:00+01:00", "--source", "watch",
                                 "--target-mac", "MAC-1", "--phone-transcript", "hello"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    // Standard output holds the name and nothing else, so trimming the line end is enough to use
    // it as a record name.
    const QString name = sent.out.trimmed();
    EXPECT_TRUE(
        QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(name).hasMatch())
        << name.toStdString();

    const Record record = store()->fetch(RecordID {name, recordings});
    EXPECT_EQ(record.recordType(), "Recording");
    EXPECT_NEAR(*record.get<double>("duration"), 1.5, 0.01);
    EXPECT_EQ(*record.get<QDateTime>("createdAt"), QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(*record.get<QString>("source"), "watch");
    EXPECT_EQ(*record.get<QString>("targetMac"), "MAC-1");
    EXPECT_EQ(*record.get<QString>("phoneTranscript"), "hello");
    // The engine that fetched the record is already destroyed, so the audio file has to outlive
    // it. Its bytes must equal the original: the sound is stored as it was, not converted.
    QFile audio(record.get<Asset>("audio")->filePath);
    ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
    QFile original(home.filePath("take.wav"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(audio.readAll(), original.readAll());

    const PhoneRun listed = phone({"list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    const QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
    // One heading line and one recording, which makes lines[1] the recording.
    ASSERT_EQ(lines.size(), 2) << listed.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith(name));
    EXPECT_TRUE(lines[1].contains("2025-03-01T10:00:00Z"));
}

TEST_F(VoxletPhoneTest, AudioStreamedWithoutItsLengthInTheHeaderIsSentWithItsLength)
{
    // What a recorder writing to a pipe leaves: WebM whose header has no duration.
    QProcess encoder;
    encoder.setStandardOutputFile(home.filePath("streamed.webm"));
    // ffmpeg cannot seek back on its pipe output, even when that leads to a file, so the length it
    // learns at the end never gets into the header.
    encoder.start("ffmpeg",
                  {"-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libopus", "-f",
                   "webm", "pipe:1"});
    // The wait also fails when ffmpeg could not be started, so a machine without it stops here
    // with the hint.
    ASSERT_TRUE(encoder.waitForFinished(30000) && encoder.exitCode() == 0) << "ffmpeg is in tools/packages.txt";

    const PhoneRun sent = phone({"send", "streamed.webm"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    const Record record = store()->fetch(RecordID {sent.out.trimmed(), recordings});
    EXPECT_NEAR(*record.get<double>("duration"), 2.0, 0.05);
}

TEST_F(VoxletPhoneTest, ListShowsWhatVoxletWroteBack)
{
    const QString name = phone({"send", "take.wav"}).out.trimmed();
    // This engine stays open while the `list` and `presence` commands below read the same store
    // from other processes.
    auto engine = store();
    Record record = engine->fetch(RecordID {name, recordings});
    record.set("transcript", QString("Hello there"));
    record.set("pasted", qint64(1));
    record.set("outcome", QString("pasted"));
    engine->modify({record}, {}, SavePolicy::changedKeys, true, QDateTime::currentDateTimeUtc());
    // Names come from the cloud: a placeholder in one must not take another column's value.
    Record odd("Recording", RecordID {"odd %3 take", recordings});
    // With chained QString::arg() calls, a "%3" that came in with a name would be filled by a
    // later call. The row must show it untouched.
    odd.set("outcome", QString("failed"));
    engine->modify({odd}, {}, SavePolicy::allKeys, true, QDateTime::currentDateTimeUtc());
    Record presence("MacPresence", RecordID {"mac-X", statusZone});
    presence.set("macID", QString("X"));
    presence.set("online", qint64(1));
    presence.set("macName", QString("Desk %3"));
    presence.set("macState", QString("downloading:0.42"));
    engine->modify({presence}, {}, SavePolicy::allKeys, true, QDateTime::currentDateTimeUtc());

    const QString listed = phone({"list"}).out;
    // The columns are name, date, outcome, pasted and transcript: the stored 1 reads "yes" and the
    // transcript stands in quotes.
    EXPECT_TRUE(listed.contains(QRegularExpression(name + R"(\s+\S+\s+pasted\s+yes\s+"Hello there")")))
        << listed.toStdString();
    // This record has only an outcome, so date, pasted and transcript each show "-". The line end
    // in the pattern makes sure nothing follows.
    EXPECT_TRUE(listed.contains(QRegularExpression(R"(odd %3 take\s+-\s+failed\s+-\s+-\n)"))) << listed.toStdString();
    const QString shown = phone({"presence"}).out;
    // The test set no time on this record, yet the row must show one between the state and the ID.
    EXPECT_TRUE(shown.contains(QRegularExpression(R"(Desk %3\s+yes\s+downloading:0.42\s+\d{4}-\S+\s+X\n)")))
        << shown.toStdString();
}

TEST_F(VoxletPhoneTest, PasteRequestDeleteAndAccount)
{
    const QString name = phone({"send", "take.wav"}).out.trimmed();
    ASSERT_EQ(phone({"request-paste", name, "--at", "2025-03-01T10:00:05Z", "--target-mac", "MAC-2"}).exitCode, 0);
    const Record record = store()->fetch(RecordID {name, recordings});
    EXPECT_EQ(*record.get<QDateTime>("pasteRequestedAt"), QDateTime(QDate(2025, 3, 1), QTime(10, 0, 5), Qt::UTC));
    EXPECT_EQ(*record.get<QString>("targetMac"), "MAC-2");
    EXPECT_TRUE(record.get<Asset>("audio")); // the other fields stay

    // Voxlet here served a request of that date: one not later is said to be ignored.
    test::writeFile(home.filePath("config/Voxlet/settings.json"),
                    R"({"handledPasteRequests": {"dictionary": {")" + name.toUtf8()
                        + R"(": {"date": "2025-03-01T10:00:05.000Z"}}}})");
    // The boundary is exact: against a served request of 10:00:05, one of 10:00:05 is ignored and
    // one of 10:00:06 is not.
    for (const auto& [at, ignored] : {std::pair {"2025-03-01T10:00:05Z", true}, {"2025-03-01T10:00:06Z", false}}) {
        const PhoneRun asked = phone({"request-paste", name, "--at", at});
        // The request succeeds either way; only the note on standard error tells the two cases
        // apart.
        ASSERT_EQ(asked.exitCode, 0) << asked.err.toStdString();
        EXPECT_EQ(asked.err.contains("Voxlet on this computer will not paste it"), ignored) << at;
    }

    ASSERT_EQ(phone({"sign-out"}).exitCode, 0);
    EXPECT_EQ(store()->accountStatus(), AccountStatus::noAccount);
    const PhoneRun refused = phone({"send", "take.wav"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains("No account is signed in")) << refused.err.toStdString();
    // Signing in again has to come before the delete, as the account was just shown to be missing.
    ASSERT_EQ(phone({"sign-in"}).exitCode, 0);
    EXPECT_EQ(store()->accountStatus(), AccountStatus::available);

    ASSERT_EQ(phone({"delete", name}).exitCode, 0);
    EXPECT_TRUE(phone({"list"}).out.startsWith("No recordings."));
}

TEST_F(VoxletPhoneTest, BadInputFailsWithOneLine)
{
    test::writeFile(home.filePath("notes.txt"), "not audio at all");
    // Each row is a command line and a part of the one error line it must give. The order counts:
    // the first row needs a home without a store.
    const struct
    {
        QStringList arguments;
        const char* says;
    } cases[] = {
        {{"list"}, "no cloud store at"}, // before anything was sent
        {{"send", "missing.m4a"}, "cannot read audio file missing.m4a"},
        {{"send", "notes.txt"}, "not an audio file"},
        {{"send", "take.wav", "--created-at", "yesterday"}, "not an ISO 8601 date"},
        {{"send", "take.wav", "--created-at", "2025-03-01T10:00:00"}, "with a time zone"},
        {{"send"}, "expected 1 argument"},
        {{"send", "take.wav", "--container", "../elsewhere"}, "not a valid container"},
        {{"delete", "NO-SUCH-RECORDING"}, "no recording named \"NO-SUCH-RECORDING\""},
        {{"request-paste", "NO-SUCH-RECORDING"}, "no recording named"},
        {{"fault", "fail", "four"}, "needs one number"},
        {{"fault", "account-status", "9"}, "account status from 0 to 4"},
        {{"fault", "fail", "4", "--cloud", "cloud"}, "--cloud takes"},
        {{"list", "--cloud", "cloud"}, "--cloud takes"},
        {{"teleport"}, "unknown command \"teleport\""},
    };
    for (const auto& row : cases) {
        const PhoneRun result = phone(row.arguments);
        const QString line = result.err.trimmed();
        EXPECT_NE(result.exitCode, 0) << row.says;
        EXPECT_TRUE(line.contains(row.says)) << row.says << " / " << line.toStdString();
        // The final line end is trimmed off, so a line break found here means a second line of
        // output.
        EXPECT_FALSE(line.contains('\n')) << row.says;
        // Made a QString so that the text is compared; two plain C strings would compare their
        // addresses.
        if (QString(row.says) == "no cloud store at") {
            ASSERT_EQ(phone({"send", "take.wav"}).exitCode, 0); // the rest run against a store
        }
    }
}

// The name `send` prints is what `request-paste` and `delete` need: lost on the way, it is no success.
TEST_F(VoxletPhoneTest, OutputThatCannotBeWrittenIsNoSuccess)
{
    // `send` goes first because it creates the store; without one, `list` would fail earlier and
    // with a different message.
    for (const QStringList& arguments :
         {QStringList {"send", "take.wav"}, QStringList {"list"}, QStringList {"presence"}, QStringList {"--help"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(home.path());
        // Every write to this Linux device fails as if the disk were full. phone() cannot be used
        // here, since it reads standard output through a pipe.
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(VOXLET_PHONE), arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_TRUE(process.readAllStandardError().contains("voxlet-phone: cannot write to standard output"));
    }
}

// A send onto a damaged store sets it aside as Voxlet would, and says so once.
TEST_F(VoxletPhoneTest, SendOntoADamagedStoreSaysWhereItWent)
{
    ASSERT_EQ(phone({"send", "take.wav"}).exitCode, 0);
    // An SQLite file begins with a fixed header text, so 8192 bytes of "x" cannot be opened as a
    // database.
    test::writeFile(storeFolder() + "/cloud.sqlite", QByteArray(8192, 'x'));

    const PhoneRun sent = phone({"send", "take.wav"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    const QStringList aside = QDir(storeFolder()).entryList({"cloud.sqlite.damaged-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(sent.err.contains(storeFolder() + "/cloud.sqlite")) << sent.err.toStdString();
    EXPECT_TRUE(sent.err.contains(aside.first())) << sent.err.toStdString();
    store()->fetch(RecordID {sent.out.trimmed(), recordings});

    const PhoneRun again = phone({"send", "take.wav"});
    ASSERT_EQ(again.exitCode, 0);
    // The send before left a working store, so this one has nothing to report.
    EXPECT_EQ(again.err, "");
}

TEST_F(VoxletPhoneTest, ADamagedSettingsFileIsNamedOnce)
{
    const QString settings = home.filePath("config/Voxlet/settings.json");
    // The JSON breaks off inside the word "true", as in a file that was only partly written.
    test::writeFile(settings, "{\n    \"autoPaste\": {\n        \"bool\": tru");

    const PhoneRun sent = phone({"send", "take.wav"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    EXPECT_TRUE(sent.err.contains("The settings file " + settings + " was damaged")) << sent.err.toStdString();
    // A separate process stays silent, so the first run must have left the damage settled on disk,
    // not just remembered it.
    EXPECT_EQ(phone({"list"}).err, "");
}

TEST_F(VoxletPhoneTest, EveryCommandHasHelp)
{
    for (const QString command :
         {"send", "ping", "request-paste", "list", "presence", "delete", "sign-in", "sign-out", "fault"}) {
        const PhoneRun help = phone({command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << command.toStdString();
        // The space after the command pins the whole word, and the count below rules out the usage
        // of a second command in the same output.
        EXPECT_TRUE(help.out.startsWith("Usage: voxlet-phone " + command + " ")) << help.out.toStdString();
        EXPECT_EQ(help.out.count("Usage:"), 1) << help.out.toStdString();
    }
    const PhoneRun overview = phone({"--help"});
    EXPECT_EQ(overview.exitCode, 0);
    EXPECT_TRUE(overview.out.contains("request-paste"));
}

// What the app's handle sees: a send signals it, a ping is a record of its own, and a fault
// set from the command line reaches its next call.
TEST_F(VoxletPhoneTest, TheAppsStoreHandleSeesThePhone)
{
    ASSERT_EQ(phone({"sign-in"}).exitCode, 0);
    // Declared before the database that is given it, so it is destroyed after it.
    test::VirtualClock clock;
    embedded::EmbeddedCloudDatabase app(clock, storeFolder());
    const OperationConfiguration config;
    bool subscribed = false;
    const QList<RecordZoneID> zones {recordings, statusZone};
    const ZoneSubscription subscription {subscriptionID, recordings, true};
    // The lambda is a temporary that is gone once this statement ends, while its coroutine may
    // still be suspended. So it captures nothing: values are copied into the coroutine as
    // parameters, and the references point to locals of the test.
    [](embedded::EmbeddedCloudDatabase& db, QList<RecordZoneID> z, ZoneSubscription s, OperationConfiguration c,
       bool& done) -> QCoro::Task<> {
        // The subscription names the recordings zone, so the zones are saved first.
        co_await db.saveZones(z, c);
        co_await db.saveSubscription(s, c);
        done = true;
    }(app, zones, subscription, config, subscribed);
    // Both conditions must hold before the phone starts, or its commit could come before the app
    // is watching for it.
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return subscribed && app.isWatching(); }));

    QSignalSpy notifications(&app, &CloudDatabase::remoteNotification);
    QElapsedTimer sinceStart;
    sinceStart.start();
    // start() and not phone(), because the app's notification arrives through this thread's event
    // loop, which a blocking wait would hold up.
    std::unique_ptr<QProcess> send(start({"send", "take.wav"}));
    ASSERT_TRUE(test::VirtualClock::settleUntil(
        [&] {
            // When the first look ran just before the writer's commit showed, the store looks again a
            // moment after the writer is done: that moment is on its clock.
            if (notifications.count() == 0 && send->state() == QProcess::NotRunning)
                clock.advance(std::chrono::seconds(1));
            // One send may be signalled more than once, so the count is a minimum.
            return notifications.count() >= 1;
        },
        60000));
    std::cout << "[ measured ] app signalled " << sinceStart.elapsed() << " ms after voxlet-phone send started\n";
    // The signal can come before the program has ended, and its exit code means something only
    // after that.
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return send->state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(send->exitCode(), 0);

    ASSERT_EQ(phone({"ping"}).exitCode, 0);
    // Set after the other commands, so the app's next call is the one to meet the single failure.
    ASSERT_EQ(phone({"fault", "fail", "3", "--count", "1"}).exitCode, 0);
    std::optional<int> code;
    QStringList types;
    // Asks twice: the first call should use up the fault and the second should succeed. Passing
    // std::nullopt gives no earlier point to continue from, so the answer includes both the sent
    // recording and the ping.
    [](embedded::EmbeddedCloudDatabase& db, OperationConfiguration c, std::optional<int>& error,
       QStringList& found) -> QCoro::Task<> {
        try {
            co_await db.recordZoneChanges(recordings, std::nullopt, c);
        } catch (const CloudError& e) {
            error = e.code();
        }
        const ZoneChanges changes = co_await db.recordZoneChanges(recordings, std::nullopt, c);
        for (const auto& result : changes.records)
            found.append(result.record->recordType());
    }(app, config, code, types);
    // The types are appended without a suspension in between, so once the list is not empty it is
    // complete.
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return !types.isEmpty(); }));
    // Without the fault nothing is thrown, the code stays empty and this comparison fails.
    EXPECT_EQ(code, 3);
    // The order in which the changes arrive is not part of the check.
    types.sort();
    EXPECT_EQ(types, (QStringList {"ClientPing", "Recording"}));
}
