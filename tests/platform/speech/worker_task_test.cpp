// SPDX-License-Identifier: GPL-3.0-or-later
// Work off the main thread: the job runs on a worker, its answer or error comes back here.
#include "platform/speech/worker_task.h"
#include "platform/tasks/spawn.h"
#include "tests/platform/speech/task_outcome.h"

#include <QThread>
#include <gtest/gtest.h>
#include <stdexcept>

namespace voxlet {
namespace {

// Checks both ways a job can leave a worker thread. One test records where the job ran and where
// its caller resumed; the other makes jobs throw and compares the SpeechError that arrives with
// the kind and text in its row.
struct Thrown
{
    const char* name;
    std::function<QThread*()> job;
    SpeechErrorKind kind;
    QString description;
};

// Writes through references, so the caller's variables must live until the coroutine has ended.
QCoro::Task<> recordThreads(QCoro::Task<QThread*> job, QThread*& ranOn, QThread*& resumedOn)
{
    ranOn = co_await job;
    resumedOn = QThread::currentThread();
}

TEST(WorkerTaskTest, TheJobRunsOnAWorkerAndTheAnswerComesBackOnTheCallersThread)
{
    QThread* ranOn = nullptr;
    QThread* resumedOn = nullptr;
    const std::function<QThread*()> currentThread = [] { return QThread::currentThread(); };
    spawn(recordThreads(onWorker(currentThread, SpeechErrorKind::storage, QString()), ranOn, resumedOn));
    // `resumedOn` is written last, so once it is set `ranOn` is set as well.
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return resumedOn != nullptr; }));
    EXPECT_NE(ranOn, QThread::currentThread());
    EXPECT_EQ(resumedOn, QThread::currentThread());
}

TEST(WorkerTaskTest, ErrorsComeBackAsSpeechErrors)
{
    // A SpeechError passes through and the kind and context given to onWorker() are ignored.
    // Another exception takes that kind, and its text follows the context after a colon.
    const Thrown cases[] = {
        {"its own error as it was",
         []() -> QThread* { throw SpeechError(SpeechErrorKind::unreadableAudio, QStringLiteral("No audio.")); },
         SpeechErrorKind::unreadableAudio, QStringLiteral("No audio.")},
        {"any other with the context and its text", []() -> QThread* { throw std::runtime_error("disk full"); },
         SpeechErrorKind::storage, QStringLiteral("The model cannot be installed: disk full")},
    };
    for (const Thrown& row : cases) {
        const auto outcome = test::finish(
            onWorker<QThread*>(row.job, SpeechErrorKind::storage, QStringLiteral("The model cannot be installed")));
        ASSERT_TRUE(outcome.error) << row.name;
        EXPECT_EQ(outcome.error->kind(), row.kind) << row.name;
        EXPECT_EQ(outcome.error->localizedDescription(), row.description) << row.name;
    }
}

} // namespace
} // namespace voxlet
