// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/clock/cancellation.h"
#include "platform/clock/system_clock.h"
#include "platform/tasks/spawn.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace voxlet;

// Runs three zero-length sleeps on one shared cancellation source until all have ended, then has
// Qt drop whatever is still connected to its cancelled signal. That disconnect returns false when
// it finds no connection, which proves that each sleep removed its own watch.
TEST(SystemClockTest, SleepsThatEndedLeaveNothingOnTheirCancellation)
{
    SystemClock clock;
    auto source = CancellationSource::create();
    int ended = 0;
    for (int i = 0; i < 3; ++i) {
        // The coroutine takes parameters because its frame keeps those; captures would die with
        // the temporary lambda.
        spawn([](SystemClock& clock, Cancellation cancel, int& ended) -> QCoro::Task<> {
            co_await clock.sleep(Milliseconds(0), cancel);
            ++ended;
        }(clock, source->token(), ended));
    }
    while (ended < 3)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    EXPECT_FALSE(QObject::disconnect(source.get(), &CancellationSource::cancelled, nullptr, nullptr))
        << "a source kept for the life of a window gathers one watch per sleep";
}
