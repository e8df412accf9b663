// SPDX-License-Identifier: GPL-3.0-or-later
// The voxlet program as a newcomer starts it in a terminal.
#include "platform/speech/model_recommendation.h"
#include "tests/platform/cloud/store_lock_holder.h"
#include "tests/platform/speech/model_hub_server.h"
#include "tests/support/trained_model_folder.h"
#include "tests/support/virtual_clock.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Runs the built program as a child process in a throwaway home and judges it from outside: by
// printed lines, exit codes, files left behind and what the separate phone program reports. A
// typical test starts `program`, waits for a status line, acts through the phone or a signal, then
// ends the program with one of the signal helpers. What the program prints piles up in `output`,
// which the waiting helpers extend, so a check on `output` sees only what a wait has read so far.
// The later fixtures reuse this and add an X display or a local model hub.
class VoxletProgramTest : public ::testing::Test
{
protected:
    // Once per test suite, not per test. The fixtures derived from this one inherit the pair, so
    // their suites make and delete a folder of their own; suites run one after another, which is
    // why one static pointer is enough.
    static void SetUpTestSuite() { model = new voxlet::test::TrainedModelFolder(QStringLiteral(VOXLET_CONVERT_TOOL)); }
    static void TearDownTestSuite() { delete model; }
    static QString modelFolder() { return model->path(); }

    QString at(const QString& relative) const { return QDir(home.path()).filePath(relative); }

    // Starts `voxlet --headless` in a fresh home and waits until it printed `line`.
    bool startUntil(const QString& line)
    {
        program.setProcessEnvironment(environment());
        program.start(QStringLiteral(VOXLET_PROGRAM), {"--headless", "--model-folder", modelFolder()});
        return program.waitForStarted() && waitForLine(line);
    }

    // The rest of the system environment stays, so tools are still found through PATH. Both the
    // program and voxlet-phone get this environment, which is what makes them meet in the same
    // store below `home`. Without the two display variables the program cannot reach the
    // developer's own desktop.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", at("data"));
        environment.insert("XDG_CONFIG_HOME", at("config"));
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        return environment;
    }

    // Waits until the program printed `line` after what was read so far.
    bool waitForLine(const QString& line)
    {
        // Only text read after this call counts, so a second wait for "Ready" is not satisfied by
        // the first one. The match is on the end of a line: "Ready" plus a newline would also be
        // found behind other words.
        const qsizetype from = output.size();
        while (output.indexOf(line + "\n", from) < 0) {
            // The 20 seconds bound each silence between two reads, not the whole wait. It also
            // returns false once the program has ended, so a crash fails the wait without sitting
            // out the time.
            if (!program.waitForReadyRead(20000))
                return false;
            output += QString::fromUtf8(program.readAllStandardOutput());
        }
        return true;
    }

    bool phone(const QString& command) { return phoneSays({command}).has_value(); }

    // Waits until the phone sees this computer's presence as online and ready.
    bool publishedOnlineAndReady()
    {
        // Polled, because the presence may reach the store later than the "Ready" line reaches the
        // terminal. The pattern allows several spaces between the columns "yes" and "ready" of the
        // listing.
        return voxlet::test::VirtualClock::settleUntil(
            [&] {
                const auto presence = phoneSays({"presence"});
                return presence && presence->contains(QRegularExpression(" yes +ready "));
            },
            60000);
    }

    // What voxlet-phone printed, or nothing when it failed.
    std::optional<QString> phoneSays(const QStringList& arguments)
    {
        QProcess phone;
        phone.setProcessEnvironment(environment());
        phone.start(QStringLiteral(VOXLET_PHONE), arguments);
        // A timeout and a non-zero exit both become nothing, so callers can assert on the result
        // itself. An empty printout with exit code 0 is still a success.
        if (!phone.waitForFinished(20000) || phone.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(phone.readAllStandardOutput());
    }

    // Sends SIGTERM and waits for a clean exit: how long it took, or nothing when the program did
    // not end cleanly within `limitMs`.
    std::optional<qint64> millisecondsToQuit(int limitMs)
    {
        // The clock starts before the signal, so the result covers the whole shutdown. The program
        // must be running: processId() is 0 otherwise, and kill() with 0 signals the test's own
        // process group.
        QElapsedTimer quitting;
        quitting.start();
        ::kill(pid_t(program.processId()), SIGTERM);
        // A program killed by the signal's default action reports CrashExit, so a result means
        // that SIGTERM was handled and the program left through its normal exit with code 0.
        if (!program.waitForFinished(limitMs) || program.exitStatus() != QProcess::NormalExit
            || program.exitCode() != 0)
            return std::nullopt;
        return quitting.elapsed();
    }

    // Ctrl+C as a terminal sends it, under the same condition that the program is running. Death
    // by the signal gives -1, which keeps it apart from the expected 0.
    int interrupt()
    {
        ::kill(pid_t(program.processId()), SIGINT);
        program.waitForFinished(10000);
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

    static inline voxlet::test::TrainedModelFolder* model = nullptr;
    QTemporaryDir home;
    // Declared after `home` and so destroyed before it: when an assertion leaves a test early,
    // QProcess kills the child first, and only then is the folder below it removed.
    QProcess program;
    QString output;
};

} // namespace

TEST_F(VoxletProgramTest, StartsInAnEmptyHomeReachesReadyAndQuitsOnCtrlC)
{
    ASSERT_TRUE(startUntil("Ready")) << output.toStdString();
    // "Starting…" has to be the very first thing printed, which a plain search in the output would
    // not show.
    EXPECT_TRUE(output.startsWith("Starting…\n")) << output.toStdString();
    EXPECT_TRUE(QFileInfo(at("data/Voxlet/History")).isDir());
    EXPECT_EQ(interrupt(), 0);
}

TEST_F(VoxletProgramTest, MovesTheLegacyFolderIntoPlace)
{
    QDir().mkpath(at("data/Hushbox/History"));
    QFile legacy(at("data/Hushbox/History/history.json"));
    ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
    legacy.write("[]");
    legacy.close();

    // Waits for the first status line only, not for "Ready": the move has to be complete before
    // the program prints anything.
    ASSERT_TRUE(startUntil("Starting…")) << output.toStdString();
    EXPECT_TRUE(QFileInfo(at("data/Voxlet/History/history.json")).isFile());
    EXPECT_FALSE(QFileInfo::exists(at("data/Hushbox")));
    EXPECT_EQ(interrupt(), 0);
}

TEST_F(VoxletProgramTest, ASecondStartSaysVoxletIsRunningAndLeavesTheFirstAlone)
{
    ASSERT_TRUE(startUntil("Ready")) << output.toStdString();
    QProcess second;
    // The same environment gives both starts the same home, which is how the second can find the
    // first. The full comparison of its output below also rules out a stray "Starting…".
    second.setProcessEnvironment(environment());
    second.start(QStringLiteral(VOXLET_PROGRAM), {"--headless", "--model-folder", modelFolder()});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardOutput()), "Voxlet is already running for this user.\n");
    // The second start must neither end the first nor take its place; the interrupt that follows
    // shows that the first still reacts to signals.
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_EQ(interrupt(), 0);
}

// A relative base directory is ignored: taken as it is, each start folder had its own lock.
TEST_F(VoxletProgramTest, RelativeBaseDirectoriesStillMakeOneVoxlet)
{
    QProcessEnvironment relative = environment();
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        relative.insert(variable, "relative");
    // Two different working directories are the point: resolved against them, "relative" would
    // name `first/relative` for one start and `second/relative` for the other, and neither would
    // see the other's lock.
    const auto startIn = [&](QProcess& process, const QString& folder) {
        QDir().mkpath(at(folder));
        process.setProcessEnvironment(relative);
        process.setWorkingDirectory(at(folder));
        process.start(QStringLiteral(VOXLET_PROGRAM), {"--headless", "--model-folder", modelFolder()});
    };
    startIn(program, "first");
    ASSERT_TRUE(program.waitForStarted() && waitForLine("Ready")) << output.toStdString();
    QProcess second;
    startIn(second, "second");
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardOutput()), "Voxlet is already running for this user.\n");
    // With the variable ignored, the settings land in the default place below HOME, and nothing is
    // made in the folder the program was started from.
    EXPECT_TRUE(QFileInfo(at(".config/Voxlet/settings.json")).isFile());
    EXPECT_FALSE(QFileInfo::exists(at("first/relative")));
    EXPECT_EQ(interrupt(), 0);
}

// Nothing works without them, so a folder Voxlet cannot write in ends the start with its name.
TEST_F(VoxletProgramTest, AFolderThatCannotBeWrittenEndsTheStartAndIsNamed)
{
    // Each row spoils one variable and leaves the others good, so the message can be tied to that
    // folder.
    const struct
    {
        const char* variable;
        const char* says;
    } cases[] = {
        {"XDG_CONFIG_HOME", "voxlet: cannot make the lock file /dev/null/folder/Voxlet/voxlet.lock"},
        {"XDG_DATA_HOME", "voxlet: cannot write in the data folder /dev/null/folder."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.variable);
        QProcessEnvironment unwritable = environment();
        // /dev/null is not a directory, so nothing can be created below it, even by root. A folder
        // with its write permission removed would not stop root.
        unwritable.insert(row.variable, "/dev/null/folder");
        QProcess start;
        start.setProcessEnvironment(unwritable);
        start.start(QStringLiteral(VOXLET_PROGRAM), {"--headless", "--model-folder", modelFolder()});
        ASSERT_TRUE(start.waitForFinished(20000));
        // Exit code 1 stands for a start that failed on its surroundings; the test of wrong
        // arguments expects 2.
        EXPECT_EQ(start.exitCode(), 1);
        EXPECT_TRUE(start.readAllStandardError().contains(row.says));
    }
}

TEST_F(VoxletProgramTest, ArgumentsItDoesNotTakeEndTheStartWithOneLine)
{
    const struct
    {
        QStringList arguments;
        const char* says;
    } cases[] = {
        {{"web"}, "voxlet: unexpected argument \"web\" (see voxlet --help)\n"},
        {{"--cloud", "cloud"}, "voxlet: --cloud takes \"embedded\" or \"web\"\n"},
    };
    for (const auto& row : cases) {
        QProcess start;
        start.setProcessEnvironment(environment());
        // No model folder is given: the arguments have to be refused before a model matters. The
        // error output is compared whole, so a second line of any kind fails the test.
        start.start(QStringLiteral(VOXLET_PROGRAM), QStringList {"--headless"} + row.arguments);
        ASSERT_TRUE(start.waitForFinished(20000));
        EXPECT_EQ(start.exitCode(), 2) << row.says;
        EXPECT_EQ(start.readAllStandardError(), row.says);
    }
}

TEST_F(VoxletProgramTest, SigningTheCloudOutAndInShowsAtTheNextCheck)
{
    ASSERT_TRUE(startUntil("Ready")) << output.toStdString();
    ASSERT_TRUE(phone("sign-out"));
    ASSERT_TRUE(waitForLine("⚠︎ Sign in to iCloud on this Mac…")) << output.toStdString();
    ASSERT_TRUE(phone("sign-in"));
    // This has to be a new "Ready", printed after the sign-in, since the wait skips what was read
    // before it.
    ASSERT_TRUE(waitForLine("Ready")) << output.toStdString();
    EXPECT_EQ(interrupt(), 0);
}

// At logout the session's programs get a terminate and, right after, a hang-up.
TEST_F(VoxletProgramTest, TheHangUpAfterATerminateStillLeavesThisComputerOffline)
{
    ASSERT_TRUE(startUntil("Ready")) << output.toStdString();
    // The presence must have been online first; otherwise "no" at the end could merely mean that
    // it was never published.
    ASSERT_TRUE(publishedOnlineAndReady());

    ::kill(pid_t(program.processId()), SIGTERM);
    ::kill(pid_t(program.processId()), SIGHUP);
    ASSERT_TRUE(program.waitForFinished(30000));
    // A hang-up that took its default action during the shutdown would show here as CrashExit.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Asked only after the program has ended, so the offline presence must have been written
    // before it exited.
    const auto offline = phoneSays({"presence"});
    ASSERT_TRUE(offline);
    EXPECT_TRUE(offline->contains(QRegularExpression(" no +"))) << offline->toStdString();
}

// Started with nohup, Voxlet outlives its terminal.
TEST_F(VoxletProgramTest, AHangUpTheStarterIgnoresStaysIgnored)
{
    program.setProcessEnvironment(environment());
    // An ignored signal stays ignored across exec, so the program starts with SIGHUP already
    // ignored, as under nohup. exec also keeps the process number, so the signals sent to
    // `program` reach Voxlet and not a shell in between. After -c, bash takes the next argument as
    // $0 and the one after it as $1.
    program.start("bash",
                  {"-c", R"(trap "" HUP; exec "$0" --headless --model-folder "$1")", QStringLiteral(VOXLET_PROGRAM),
                   modelFolder()});
    ASSERT_TRUE(program.waitForStarted() && waitForLine("Ready")) << output.toStdString();
    ASSERT_TRUE(publishedOnlineAndReady());
    ::kill(pid_t(program.processId()), SIGHUP);
    // A quit would have marked the computer offline long before a recording is delivered.
    ASSERT_TRUE(phoneSays({"send", qEnvironmentVariable("VOXLET_TEST_DATA") + "/model/speech.m4a"}));
    // The text is copied and not pasted because this environment has no display.
    ASSERT_TRUE(waitForLine("Copied: Send the report today.")) << output.toStdString();
    EXPECT_TRUE(publishedOnlineAndReady());
    EXPECT_EQ(interrupt(), 0);
}

// Its status lines piped into a reader that has gone away: a write fails, and Voxlet goes on.
TEST_F(VoxletProgramTest, AStatusReaderThatGoesAwayDoesNotEndVoxlet)
{
    program.setProcessEnvironment(environment());
    // head leaves after one line and takes the pipe's only reader with it, so later status lines
    // are written to a broken pipe. The test gets none of them in `output`; progress has to be
    // read through the phone instead of waitForLine().
    program.start("bash",
                  {"-c", R"(exec "$0" --headless --model-folder "$1" > >(head -n 1 >/dev/null))",
                   QStringLiteral(VOXLET_PROGRAM), modelFolder()});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(publishedOnlineAndReady());
    const auto name = phoneSays({"send", qEnvironmentVariable("VOXLET_TEST_DATA") + "/model/speech.m4a"});
    ASSERT_TRUE(name);
    // Both the recording's name and "copied" must be in the listing. The name is what `send`
    // printed, trimmed of its newline.
    EXPECT_TRUE(voxlet::test::VirtualClock::settleUntil(
        [&] {
            const auto list = phoneSays({"list"});
            return list && list->contains(name->trimmed()) && list->contains("copied");
        },
        60000))
        << "the recording was not delivered";
    EXPECT_EQ(program.state(), QProcess::Running);
    // An optional counts as true when it holds a value, so this checks for a clean exit and not
    // for a number of milliseconds.
    EXPECT_TRUE(millisecondsToQuit(30000));
}

TEST_F(VoxletProgramTest, QuittingDoesNotWaitForAnotherProgramsWriteToTheStore)
{
    ASSERT_TRUE(startUntil("Ready")) << output.toStdString();
    // The store's folder name is not fixed here, so it is looked up. Exactly one is required, or
    // the lock could be held on a store the program does not use.
    const QStringList stores = QDir(at("data/VoxletCloud")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(stores.size(), 1);
    voxlet::test::StoreLockHolder lock(at("data/VoxletCloud/" + stores.first() + "/cloud.sqlite"));
    ASSERT_TRUE(lock.isHeld());

    // The wait is longer than the 10 seconds demanded below, so a slow but clean quit fails with
    // its measured time instead of with no value.
    const auto quit = millisecondsToQuit(30000);
    ASSERT_TRUE(quit);
    // The offline presence is bounded by 3 s; the busy store makes it fail sooner still.
    EXPECT_LT(*quit, 10000);
}

TEST_F(VoxletProgramTest, QuittingDoesNotWaitForATranscriptionToEnd)
{
    // Over two hours of speech keep the engine busy long after the quit.
    const QString recording = at("long.m4a");
    QProcess ffmpeg;
    // The input is played once and repeated 3000 times. Copying the stream without encoding it
    // again makes the long file in little time.
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-stream_loop", "3000", "-i",
                  qEnvironmentVariable("VOXLET_TEST_DATA") + "/model/speech.m4a", "-c", "copy", recording});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();

    ASSERT_TRUE(startUntil("Ready")) << output.toStdString();
    ASSERT_TRUE(phoneSays({"send", recording}));
    // The quit has to fall into the running transcription; sent earlier, it could find the engine
    // idle and prove nothing.
    ASSERT_TRUE(waitForLine("Transcribing…")) << output.toStdString();

    const auto quit = millisecondsToQuit(120000);
    ASSERT_TRUE(quit);
    // The offline presence takes at most 3 s; the transcription, which would take minutes, is left behind.
    EXPECT_LT(*quit, 30000);
}

TEST_F(VoxletProgramTest, DamagedSettingsAndStoreFilesAreNamedOnceAndSetAside)
{
    ASSERT_TRUE(startUntil("Ready")) << output.toStdString();
    // The first run creates the files and has to be gone before they are overwritten, so that it
    // cannot write over the damage.
    ASSERT_EQ(interrupt(), 0);
    const QString settings = at("config/Voxlet/settings.json");
    const QString store = at("data/VoxletCloud/")
        + QDir(at("data/VoxletCloud")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0) + "/cloud.sqlite";
    // Two kinds of damage: the settings are valid JSON, but `setupDone` carries text where a bool
    // belongs, while the store is 5000 bytes that are no SQLite database at all.
    for (const auto& [path, content] :
         {std::pair {settings, QByteArray(R"({"macID": {"string": "MAC-1"}, "setupDone": {"bool": "yes"}})")},
          std::pair {store, QByteArray(5000, 'x')}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(content);
    }

    output.clear();
    ASSERT_TRUE(startUntil("Ready")) << output.toStdString();
    EXPECT_TRUE(
        output.contains("The settings file " + settings + " was damaged: a copy is at " + settings + ".unreadable-"))
        << output.toStdString();
    EXPECT_TRUE(output.contains("The cloud store " + store + " was damaged")) << output.toStdString();
    EXPECT_EQ(interrupt(), 0);
    QFile kept(settings);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // `macID` was readable in the damaged file and must still be in the settings after the run:
    // one bad value does not cost the good ones.
    EXPECT_TRUE(kept.readAll().contains("MAC-1"));

    // Cleared because the check below searches the whole output, where the second run's messages
    // would still be found.
    output.clear();
    ASSERT_TRUE(startUntil("Ready")) << output.toStdString();
    EXPECT_FALSE(output.contains("damaged")) << output.toStdString();
    EXPECT_EQ(interrupt(), 0);
}

// The whole road of a recording, with the real binaries on the private display of the test run.
class VoxletOnTheDesktopTest : public VoxletProgramTest
{
protected:
    // A skip in SetUp() keeps the test body from running. The variable is read from the test's own
    // environment, since environment() takes it away from the programs.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the X display the test run provides";
    }

    // Gives back DISPLAY alone. WAYLAND_DISPLAY stays removed, so the program uses the same X
    // display as xclip and xdotool.
    QProcessEnvironment desktopEnvironment() const
    {
        QProcessEnvironment environment = this->environment();
        environment.insert("DISPLAY", qEnvironmentVariable("DISPLAY"));
        return environment;
    }

    bool startDemoUntil(const QString& line)
    {
        program.setProcessEnvironment(desktopEnvironment());
        program.start(QStringLiteral(VOXLET_PROGRAM), {"--headless", "--demo-model"});
        return program.waitForStarted() && waitForLine(line);
    }

    static QString clipboard()
    {
        QProcess xclip;
        xclip.start("xclip", {"-o", "-selection", "clipboard"});
        xclip.waitForFinished(5000);
        return QString::fromUtf8(xclip.readAllStandardOutput());
    }
    // An X selection lives only as long as a process offers it. xclip reads to the end of its
    // input, which closing the channel marks, then goes on serving the text from the background
    // while the started process ends.
    static void setClipboard(const QByteArray& text)
    {
        QProcess xclip;
        xclip.start("xclip", {"-i", "-selection", "clipboard"});
        xclip.write(text);
        xclip.closeWriteChannel();
        xclip.waitForFinished(5000);
    }

    // The phone's listing line of the recording `name`.
    std::optional<QString> listed(const QString& name)
    {
        const auto list = phoneSays({"list"});
        if (!list)
            return std::nullopt;
        for (const QString& line : list->split('\n')) {
            if (line.startsWith(name))
                return line;
        }
        return std::nullopt;
    }
};

TEST_F(VoxletOnTheDesktopTest, ARecordingBecomesTextOnTheClipboardAndSettlesInTheCloud)
{
    QFile expectedFile(qEnvironmentVariable("VOXLET_TEST_DATA") + "/model/speech.txt");
    ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(expectedFile.readAll()).trimmed();

    ASSERT_TRUE(startDemoUntil("Speech model ready")) << output.toStdString();
    EXPECT_TRUE(output.contains("Demo model: it knows only digits")) << output.toStdString();
    const auto sent = phoneSays({"send", qEnvironmentVariable("VOXLET_TEST_DATA") + "/model/speech.m4a"});
    ASSERT_TRUE(sent);
    const QString name = sent->trimmed();

    // Pasted where XTest reaches the focused window, copied otherwise: the text is on the clipboard either way.
    const QString preview = ": " + expected;
    // Either of two lines may come, so no single wait fits. Waiting for an empty line text matches
    // the next newline, whatever stands before it; the loop then looks again at all that was read,
    // which also covers a line that had already arrived.
    while (!output.contains("Pasted" + preview + "\n") && !output.contains("Copied" + preview + "\n"))
        ASSERT_TRUE(waitForLine("")) << output.toStdString();
    EXPECT_EQ(clipboard(), expected);
    const auto line = listed(name);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->contains("\"" + expected + "\"")) << line->toStdString();
    EXPECT_TRUE(line->contains("pasted") || line->contains("copied")) << line->toStdString();
    const auto presence = phoneSays({"presence"});
    ASSERT_TRUE(presence);
    EXPECT_TRUE(presence->contains(QRegularExpression(" yes +ready "))) << presence->toStdString();

    // A paste request for that recording is served once for its date; ten minutes old, it is only copied.
    const QString requestedAt = QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODate);
    // Another text goes on the clipboard first, because the expected one is still there from the
    // delivery and would hide a request that did nothing.
    setClipboard("something else");
    ASSERT_TRUE(phoneSays({"request-paste", name, "--at", requestedAt}));
    ASSERT_TRUE(waitForLine("Copied from your iPhone")) << output.toStdString();
    EXPECT_EQ(clipboard(), expected);
    setClipboard("something else");
    // Same recording and same date as before, so it counts as the request already served. The
    // clipboard was reset just above to make a second serving visible.
    ASSERT_TRUE(phoneSays({"request-paste", name, "--at", requestedAt}));

    // Silence is nothing heard; by then the repeated request above was fetched too.
    QTemporaryDir audio;
    const QString silence = QDir(audio.path()).filePath("silence.m4a");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "2", silence});
    ASSERT_TRUE(ffmpeg.waitForFinished(20000) && ffmpeg.exitCode() == 0);
    const auto quiet = phoneSays({"send", silence});
    ASSERT_TRUE(quiet);
    ASSERT_TRUE(waitForLine("Nothing heard")) << output.toStdString();
    const auto quietLine = listed(quiet->trimmed());
    ASSERT_TRUE(quietLine);
    EXPECT_TRUE(quietLine->contains("empty")) << quietLine->toStdString();
    // Two things would change this text: serving the repeated request, or copying an empty result
    // for the silence.
    EXPECT_EQ(clipboard(), "something else") << "the same request is not served twice";
    EXPECT_EQ(interrupt(), 0);
}

TEST_F(VoxletOnTheDesktopTest, ASecondStartBringsTheFirstOnesSetupWindowForward)
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        GTEST_SKIP() << "needs the session bus the test run provides";
    QDir().mkpath(at("config/Voxlet"));
    QFile settings(at("config/Voxlet/settings.json"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"setupDone": {"bool": true}})");
    settings.close();

    program.setProcessEnvironment(desktopEnvironment());
    program.start(QStringLiteral(VOXLET_PROGRAM), {"--model-folder", modelFolder()});
    ASSERT_TRUE(program.waitForStarted());
    // Owning the bus name shows that the first start can be reached by a second one. As long as
    // nobody owns it, the reply is an error and its value is 0, which is no process number of the
    // program.
    ASSERT_TRUE(voxlet::test::VirtualClock::settleUntil(
        [&] { return bus->servicePid("app.voxlet.Voxlet").value() == program.processId(); }));
    // xdotool search exits with 0 only when it found a window, and --onlyvisible leaves out one
    // that exists but is hidden.
    const auto setupWindowShown = [&] {
        QProcess xdotool;
        xdotool.start(
            "xdotool",
            {"search", "--onlyvisible", "--pid", QString::number(program.processId()), "--name", "^Voxlet Setup$"});
        return xdotool.waitForFinished(5000) && xdotool.exitCode() == 0;
    };
    EXPECT_FALSE(setupWindowShown()) << "set up before: only the tray at start";

    QProcess second;
    second.setProcessEnvironment(desktopEnvironment());
    second.start(QStringLiteral(VOXLET_PROGRAM), {"--model-folder", modelFolder()});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardOutput()), "Voxlet is already running for this user.\n");
    // Polled, since the second start may exit before the first has brought its window up.
    EXPECT_TRUE(voxlet::test::VirtualClock::settleUntil(setupWindowShown));
    EXPECT_EQ(interrupt(), 0);
}

// A fresh start fetches its model from a hub that behaves like the public one: a redirect to a
// storage host that vouches for size and hash, ranges there, and a connection cut half-way. The hub
// serves the variant this machine is recommended, whatever its memory and cores.
class VoxletModelDownloadTest : public VoxletProgramTest
{
protected:
    // The small test model is served under the recommended variant's file name. The hub answers
    // with a redirect that carries the size and the SHA-256 in hex, and the bytes come from
    // `storage`, so the program has to take the checksum from one host and the data from the
    // other.
    void SetUp() override
    {
        QFile model(qEnvironmentVariable("VOXLET_TEST_DATA") + "/model/ggml-synth.en.bin");
        ASSERT_TRUE(model.open(QIODevice::ReadOnly));
        body = model.readAll();
        storage.serve(storedPath, body, QByteArray());
        const QByteArray sha256 = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
        hub.redirect(hubPath(), storage.url().toEncoded() + storedPath,
                     "X-Linked-Size: " + QByteArray::number(body.size()) + "\r\nX-Linked-Etag: \"" + sha256 + "\"\r\n");
    }

    QByteArray hubPath() const { return "/owner/name/resolve/main/" + fileName.toUtf8(); }

    // Without --model-folder, so the program has to download. It returns void because ASSERT_TRUE
    // needs that; a failed start ends this helper, not the calling test.
    void startFromHub()
    {
        program.setProcessEnvironment(environment());
        program.start(QStringLiteral(VOXLET_PROGRAM),
                      {"--headless", "--model-hub", hub.url().toString(), "--model-repository", "owner/name"});
        ASSERT_TRUE(program.waitForStarted());
    }

    // Waits for `line` while this process's hub answers.
    bool serveUntilLine(const QString& line)
    {
        return voxlet::test::VirtualClock::settleUntil(
            [&] {
                output += QString::fromUtf8(program.readAllStandardOutput());
                return output.contains(line + "\n");
            },
            60000);
    }

    // Ctrl+C, answering the hub meanwhile; the exit code.
    int interruptServing()
    {
        ::kill(pid_t(program.processId()), SIGINT);
        voxlet::test::VirtualClock::settleUntil([&] { return program.state() == QProcess::NotRunning; }, 10000);
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

    // Initialised in the order of declaration: `fileName` is built from `variant` and has to stay
    // below it.
    const QString variant = voxlet::recommendModel(voxlet::thisMachine()).defaultVariant;
    const QString fileName = "ggml-" + variant + ".bin";
    const QByteArray storedPath = "/storage/0123abcd";
    QByteArray body;
    voxlet::test::ModelHubServer hub;
    voxlet::test::ModelHubServer storage;
};

TEST_F(VoxletModelDownloadTest, AFreshStartDownloadsResumesAfterACutVerifiesAndIsReady)
{
    // Only the next answer is cut, so the second run can finish the file.
    storage.breakOffNextAfter(body.size() / 2);
    startFromHub();
    ASSERT_TRUE(serveUntilLine("Download failed: No internet connection. It retries on its own."))
        << output.toStdString();
    // Ending the program here makes a new process resume from what lies on disk, not from anything
    // the first one remembered.
    EXPECT_EQ(interruptServing(), 0);

    output.clear();
    startFromHub();
    ASSERT_TRUE(serveUntilLine("Speech model ready")) << output.toStdString();
    EXPECT_TRUE(output.contains("Downloading speech model… ")) << output.toStdString();
    ASSERT_EQ(storage.requests().size(), 2);
    // The resumed request starts at the first missing byte: for a body of 1001 bytes the cut comes
    // after 500, bytes 0 to 499 are there, and the range is "bytes=500-".
    EXPECT_EQ(storage.requests()[1].range, "bytes=" + QByteArray::number(body.size() / 2) + "-");
    EXPECT_TRUE(QFileInfo(at("data/Voxlet/Models/models/owner/name/" + variant + "/AudioEncoder.mlmodelc")).isFile());
    EXPECT_FALSE(QFileInfo::exists(at("data/Voxlet/Models/models/owner/name/" + fileName + ".partial")));
    ASSERT_TRUE(publishedOnlineAndReady());
    EXPECT_EQ(interruptServing(), 0);
}

TEST_F(VoxletModelDownloadTest, AFileThatMatchesNoChecksumIsRefused)
{
    // The size is right and the hash has the proper 64 hex digits, so the file can be refused only
    // because its content does not match.
    hub.redirect(hubPath(), storage.url().toEncoded() + storedPath,
                 "X-Linked-Size: " + QByteArray::number(body.size()) + "\r\nX-Linked-Etag: \"" + QByteArray(64, 'a')
                     + "\"\r\n");
    startFromHub();
    ASSERT_TRUE(
        serveUntilLine("Download failed: The downloaded model " + fileName
                       + " does not match its published checksum; it will be downloaded again. It retries on its own."))
        << output.toStdString();
    // The refused bytes must be gone; left in place, they would be the beginning of a resumed
    // download and fail the checksum again.
    EXPECT_FALSE(QFileInfo::exists(at("data/Voxlet/Models/models/owner/name/" + fileName + ".partial")));
    EXPECT_EQ(interruptServing(), 0);
}
