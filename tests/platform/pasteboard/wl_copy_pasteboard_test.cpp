// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pasteboard/wayland/wl_copy_pasteboard.h"
#include "platform/tasks/spawn.h"
#include "tests/support/virtual_clock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace voxlet;

namespace {

// A stand-in for wl-copy that waits while a "hold" file exists, then appends its arguments
// and its standard input to "log", one record per run; it fails while a "fail" file exists.
const char* const fakeWlCopy = R"(#!/bin/sh
dir=$(dirname "$0")
while [ -e "$dir/hold" ]; do sleep 0.01; done
input=$(cat; echo x)
printf '%s|%s\036' "$*" "${input%x}" >> "$dir/log"
[ ! -e "$dir/fail" ]
)";

// Runs the pasteboard against a shell script in place of wl-copy and judges it by the log the
// script leaves. Tests steer the script through files beside it: "hold" keeps a run waiting and
// "fail" makes it report failure. Processes run in real time through the event loop, while the
// limit on a run is tested by moving the virtual clock.
class WlCopyPasteboardTest : public ::testing::Test
{
protected:
    WlCopyPasteboardTest()
    {
        // The file closes when the constructor ends, before a test runs it; Linux refuses to
        // execute a file that is still open for writing.
        QFile script(dir.filePath("wl-copy"));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(fakeWlCopy);
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QStringList runs() const
    {
        QFile log(dir.filePath("log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        // The script ends each record with octal 036, which is 0x1e here. The part after the last
        // separator is empty and is skipped.
        return QString::fromUtf8(log.readAll()).split(QChar(0x1e), Qt::SkipEmptyParts);
    }

    // Waits until every run has finished, so none is cut short when the pasteboard goes.
    static bool settleUntilIdle(const WlCopyPasteboard& pasteboard, const std::function<bool()>& done)
    {
        return test::VirtualClock::settleUntil([&] {
            const auto processes = pasteboard.findChildren<QProcess*>();
            // The log is written before the script exits, so a full log alone does not mean that
            // the last process has ended.
            return done() && std::all_of(processes.begin(), processes.end(), [](const QProcess* process) {
                       return process->state() == QProcess::NotRunning;
                   });
        });
    }

    // What `written` answered, once it has; it starts waiting at once.
    static std::shared_ptr<std::optional<bool>> watchWritten(WlCopyPasteboard& pasteboard)
    {
        // Shared by the caller and the coroutine, so it stays valid whichever of them finishes
        // first. An empty optional means no answer yet.
        auto answer = std::make_shared<std::optional<bool>>();
        // The board and the answer are parameters, not captures: captures live in the lambda
        // object, which is gone once this statement ends, while parameters are kept in the
        // coroutine's frame.
        spawn([](WlCopyPasteboard& board, std::shared_ptr<std::optional<bool>> answer) -> QCoro::Task<> {
            *answer = co_await board.written();
        }(pasteboard, answer));
        return answer;
    }

    QTemporaryDir dir;
    test::VirtualClock clock;
};

} // namespace

TEST_F(WlCopyPasteboardTest, RunsWlCopyInOrderWithoutWaitingForIt)
{
    WlCopyPasteboard pasteboard(clock, dir.filePath("wl-copy"));
    // Opening for writing creates the file, and the temporary closes it again at once.
    QFile(dir.filePath("hold")).open(QIODevice::WriteOnly);

    pasteboard.clear();
    pasteboard.setPlainText(QStringLiteral("first"));
    pasteboard.clear();
    // The leading "-n" would show up if the text were passed as an argument, and the final line
    // feed would show up missing if the text were trimmed.
    pasteboard.setPlainText(QStringLiteral("-n second\nline\n"));
    EXPECT_TRUE(runs().isEmpty()) << "the calls returned before wl-copy ran";

    QFile::remove(dir.filePath("hold"));
    ASSERT_TRUE(settleUntilIdle(pasteboard, [&] { return runs().size() == 4; }));
    const QString plainText = QStringLiteral("--type text/plain;charset=utf-8|");
    EXPECT_EQ(runs(), (QStringList {"--clear|", plainText + "first", "--clear|", plainText + "-n second\nline\n"}));
}

TEST_F(WlCopyPasteboardTest, WrittenWaitsUntilWlCopyHasSetTheTextAndSaysWhetherItDid)
{
    WlCopyPasteboard pasteboard(clock, dir.filePath("wl-copy"));
    // Read without turning the event loop, so written() has to complete without suspending when
    // nothing is queued.
    EXPECT_EQ(*watchWritten(pasteboard), true) << "nothing asked, nothing to wait for";

    QFile(dir.filePath("hold")).open(QIODevice::WriteOnly);
    pasteboard.clear();
    pasteboard.setPlainText(QStringLiteral("new"));
    const auto written = watchWritten(pasteboard);
    // Makes sure a run is under way, so that the missing answer below means waiting for wl-copy.
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return !pasteboard.findChildren<QProcess*>().isEmpty(); }));
    EXPECT_FALSE(written->has_value());

    QFile::remove(dir.filePath("hold"));
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return written->has_value(); }));
    EXPECT_EQ(*written, true);
    // One run is the clear and the other is the text.
    EXPECT_EQ(runs().size(), 2) << "both runs ended before the write counted as done";

    // The script still logs its input but then exits with a nonzero code, so the answer must come
    // from the exit code.
    QFile(dir.filePath("fail")).open(QIODevice::WriteOnly);
    pasteboard.setPlainText(QStringLiteral("refused"));
    const auto refused = watchWritten(pasteboard);
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return refused->has_value(); }));
    EXPECT_EQ(*refused, false);
    ASSERT_TRUE(settleUntilIdle(pasteboard, [] { return true; }));
}

// A program that cannot start never reports an exit, so the queue has to treat the failed start as
// the end of that run, answer false and move on.
TEST_F(WlCopyPasteboardTest, AMissingWlCopyLeavesTheQueueWorking)
{
    WlCopyPasteboard missing(clock, dir.filePath("no-such-program"));
    missing.setPlainText(QStringLiteral("lost"));
    const auto written = watchWritten(missing);
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return written->has_value(); })) << "a failed run ends the wait";
    EXPECT_EQ(*written, false);

    // The same object with a program that exists afterwards is not stuck behind the failure.
    QFile::rename(dir.filePath("wl-copy"), dir.filePath("no-such-program"));
    missing.setPlainText(QStringLiteral("kept"));
    ASSERT_TRUE(settleUntilIdle(missing, [&] { return runs().size() == 1; }));
    EXPECT_EQ(runs(), QStringList {"--type text/plain;charset=utf-8|kept"});
}

TEST_F(WlCopyPasteboardTest, AWlCopyThatHangsIsStoppedAndTheNextCopyGoesOn)
{
    WlCopyPasteboard pasteboard(clock, dir.filePath("wl-copy"));
    QFile(dir.filePath("hold")).open(QIODevice::WriteOnly);
    pasteboard.setPlainText(QStringLiteral("stuck"));
    pasteboard.setPlainText(QStringLiteral("next"));
    // Asks for Running, not just for a process object, so the clock is moved only after the script
    // has really started.
    const auto running = [&] {
        const auto processes = pasteboard.findChildren<QProcess*>();
        return std::any_of(processes.begin(), processes.end(),
                           [](const QProcess* process) { return process->state() == QProcess::Running; });
    };
    ASSERT_TRUE(test::VirtualClock::settleUntil(running));

    clock.advance(WlCopyPasteboard::runLimit - std::chrono::milliseconds(1));
    EXPECT_TRUE(running()) << "not stopped before its time";
    // This reaches runLimit exactly, and the first run must be stopped now.
    clock.advance(std::chrono::milliseconds(1));
    // Removed only after the limit has passed, so that the second run can finish. Had the first
    // one survived, it would log "stuck" as well.
    QFile::remove(dir.filePath("hold"));
    ASSERT_TRUE(settleUntilIdle(pasteboard, [&] { return runs().size() == 1; }));
    EXPECT_EQ(runs(), QStringList {"--type text/plain;charset=utf-8|next"});
}
