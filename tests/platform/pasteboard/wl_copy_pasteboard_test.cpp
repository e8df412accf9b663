// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pasteboard/wayland/wl_copy_pasteboard.h"
#include "platform/tasks/spawn.h"
#include "tests/support/virtual_clock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;

namespace {

// A stand-in for wl-copy that waits while a "hold" file exists, then appends its arguments
// and its standard input to "log", one record per run.
const char* const fakeWlCopy = R"(#!/bin/sh
dir=$(dirname "$0")
while [ -e "$dir/hold" ]; do sleep 0.01; done
input=$(cat; echo x)
printf '%s|%s\036' "$*" "${input%x}" >> "$dir/log"
)";

class WlCopyPasteboardTest : public ::testing::Test
{
protected:
    WlCopyPasteboardTest()
    {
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
        return QString::fromUtf8(log.readAll()).split(QChar(0x1e), Qt::SkipEmptyParts);
    }

    // Waits until every run has finished, so none is cut short when the pasteboard goes.
    static bool settleUntilIdle(const WlCopyPasteboard& pasteboard, const std::function<bool()>& done)
    {
        return test::VirtualClock::settleUntil([&] {
            const auto processes = pasteboard.findChildren<QProcess*>();
            return done() && std::all_of(processes.begin(), processes.end(), [](const QProcess* process) {
                       return process->state() == QProcess::NotRunning;
                   });
        });
    }

    // Whether `written` has completed; it starts waiting at once.
    static std::shared_ptr<bool> watchWritten(WlCopyPasteboard& pasteboard)
    {
        auto done = std::make_shared<bool>(false);
        spawn([](WlCopyPasteboard& board, std::shared_ptr<bool> flag) -> QCoro::Task<> {
            co_await board.written();
            *flag = true;
        }(pasteboard, done));
        return done;
    }

    QTemporaryDir dir;
    test::VirtualClock clock;
};

} // namespace

TEST_F(WlCopyPasteboardTest, RunsWlCopyInOrderWithoutWaitingForIt)
{
    WlCopyPasteboard pasteboard(clock, dir.filePath("wl-copy"));
    QFile(dir.filePath("hold")).open(QIODevice::WriteOnly);

    pasteboard.clear();
    pasteboard.setPlainText(QStringLiteral("first"));
    pasteboard.clear();
    pasteboard.setPlainText(QStringLiteral("-n second\nline\n"));
    EXPECT_TRUE(runs().isEmpty()) << "the calls returned before wl-copy ran";

    QFile::remove(dir.filePath("hold"));
    ASSERT_TRUE(settleUntilIdle(pasteboard, [&] { return runs().size() == 4; }));
    const QString plainText = QStringLiteral("--type text/plain;charset=utf-8|");
    EXPECT_EQ(runs(), (QStringList {"--clear|", plainText + "first", "--clear|", plainText + "-n second\nline\n"}));
}

TEST_F(WlCopyPasteboardTest, WrittenWaitsUntilWlCopyHasSetTheText)
{
    WlCopyPasteboard pasteboard(clock, dir.filePath("wl-copy"));
    EXPECT_TRUE(*watchWritten(pasteboard)) << "nothing asked, nothing to wait for";

    QFile(dir.filePath("hold")).open(QIODevice::WriteOnly);
    pasteboard.clear();
    pasteboard.setPlainText(QStringLiteral("new"));
    const auto written = watchWritten(pasteboard);
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return !pasteboard.findChildren<QProcess*>().isEmpty(); }));
    EXPECT_FALSE(*written);

    QFile::remove(dir.filePath("hold"));
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return *written; }));
    EXPECT_EQ(runs().size(), 2) << "both runs ended before the write counted as done";
    ASSERT_TRUE(settleUntilIdle(pasteboard, [] { return true; }));
}

TEST_F(WlCopyPasteboardTest, AMissingWlCopyLeavesTheQueueWorking)
{
    WlCopyPasteboard missing(clock, dir.filePath("no-such-program"));
    missing.setPlainText(QStringLiteral("lost"));
    const auto written = watchWritten(missing);
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return *written; })) << "a failed run ends the wait";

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
    const auto running = [&] {
        const auto processes = pasteboard.findChildren<QProcess*>();
        return std::any_of(processes.begin(), processes.end(),
                           [](const QProcess* process) { return process->state() == QProcess::Running; });
    };
    ASSERT_TRUE(test::VirtualClock::settleUntil(running));

    clock.advance(WlCopyPasteboard::runLimit - std::chrono::milliseconds(1));
    EXPECT_TRUE(running()) << "not stopped before its time";
    clock.advance(std::chrono::milliseconds(1));
    QFile::remove(dir.filePath("hold"));
    ASSERT_TRUE(settleUntilIdle(pasteboard, [&] { return runs().size() == 1; }));
    EXPECT_EQ(runs(), QStringList {"--type text/plain;charset=utf-8|next"});
}
