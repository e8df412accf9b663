// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/clock/time_limit.h"
#include "tests/support/virtual_clock.h"

#include <QTimer>
#include <array>
#include <gtest/gtest.h>

using namespace voxlet;
using namespace std::chrono_literals;

namespace {

// Races a task against a 15-second limit on a virtual clock and checks which side wins, at what
// moment, and that the loser changes nothing afterwards. answerAfter and failAfter build the
// racing task, withTimeLimit turns it into an optional result, and collect stores how the race
// ended in an Outcome that the test reads between clock steps. collect is not awaited and holds a
// reference, so the Outcome must live until it has finished.
QCoro::Task<int> answerAfter(Clock& clock, Milliseconds delay, int value)
{
    co_await clock.sleep(delay);
    co_return value;
}

QCoro::Task<int> failAfter(Clock& clock, Milliseconds delay)
{
    // With no delay the exception is thrown before the first suspension, so the task has already
    // failed when withTimeLimit receives it.
    if (delay.count() > 0)
        co_await clock.sleep(delay);
    throw std::runtime_error("failed");
}

// An empty value alone is ambiguous: with threw unset the limit ran out, with threw set the task
// failed first.
template <typename T> struct Outcome
{
    bool finished = false;
    std::optional<T> value;
    bool threw = false;
};

template <typename T> QCoro::Task<> collect(QCoro::Task<std::optional<T>> task, Outcome<T>& outcome)
{
    try {
        outcome.value = co_await task;
    } catch (const std::exception&) {
        outcome.threw = true;
    }
    outcome.finished = true;
}

} // namespace

TEST(TimeLimitTest, FirstToFinishWinsAndTheLoserIsAbandoned)
{
    // In the last row the failure would come at 20s, but the limit ends the race at 15s, so the
    // caller gets an empty value and no exception.
    const struct
    {
        const char* name;
        Milliseconds answerAfter;
        bool fails;
        std::optional<int> expected;
        bool expectThrow;
        Milliseconds finishedAt;
    } cases[] = {
        {"answer within the limit", 2s, false, 7, false, 2s},
        {"no answer in time", 40s, false, std::nullopt, false, 15s},
        {"failure within the limit", 1s, true, std::nullopt, true, 1s},
        {"failure at once", 0s, true, std::nullopt, true, 0s},
        {"failure after the limit", 20s, true, std::nullopt, false, 15s},
    };
    for (const auto& row : cases) {
        test::VirtualClock clock;
        const QDateTime start = clock.now();
        Outcome<int> outcome;
        auto task = row.fails ? failAfter(clock, row.answerAfter) : answerAfter(clock, row.answerAfter, 7);
        collect(withTimeLimit(clock, 15s, std::move(task)), outcome);

        // Pins the end to the millisecond: for 2s the race is still open at 1999 ms and over at
        // 2000 ms. The row with 0s must be over without any clock step.
        if (row.finishedAt.count() > 0) {
            clock.advance(row.finishedAt - 1ms);
            EXPECT_FALSE(outcome.finished) << row.name;
            clock.advance(1ms);
        }
        ASSERT_TRUE(outcome.finished) << row.name;
        EXPECT_EQ(outcome.value, row.expected) << row.name;
        EXPECT_EQ(outcome.threw, row.expectThrow) << row.name;
        EXPECT_EQ(start.msecsTo(clock.now()), std::chrono::duration_cast<Milliseconds>(row.finishedAt).count());

        // The loser finishes on its own later and changes nothing.
        clock.advance(60s);
        EXPECT_EQ(outcome.value, row.expected) << row.name;
    }
}

TEST(TimeLimitTest, CancelledSleepEndsAtOnce)
{
    test::VirtualClock clock;
    auto source = CancellationSource::create();
    bool woke = false;
    [](Clock& c, Cancellation cancel, bool& flag) -> QCoro::Task<> {
        co_await c.sleep(30s, cancel);
        flag = true;
    }(clock, source->token(), woke);
    clock.advance(5s);
    EXPECT_FALSE(woke);
    // The clock stays at 5s from here on, so only the cancellation can wake the sleeper, not its
    // 30 seconds. The count below shows that its entry left the clock too.
    source->cancel();
    clock.settle();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.sleeperCount(), 0);
}

namespace {

// Resumes through the event loop, as an answer from another thread does.
struct ResumeLater
{
    // Always suspends, so the answer can never be ready synchronously.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept { }
};

QCoro::Task<int> answerThroughTheEventLoop()
{
    co_await ResumeLater {};
    co_return 7;
}

} // namespace

// The abandoned timer still fires after the winner has gone; it must find the race state alive
// (this ran into freed memory under AddressSanitizer before).
TEST(TimeLimitTest, TimerFiringAfterAnAsynchronousWinnerIsHarmless)
{
    test::VirtualClock clock;
    Outcome<int> outcome;
    collect(withTimeLimit(clock, 15s, answerThroughTheEventLoop()), outcome);
    // Virtual time has not moved, so the answer wins while the 15-second timer is still pending.
    ASSERT_TRUE(test::VirtualClock::settleUntil([&] { return outcome.finished; }));
    EXPECT_EQ(outcome.value, 7);
    std::vector<std::unique_ptr<std::array<char, 64>>> reuse; // give freed memory a new owner
    for (int i = 0; i < 100; ++i)
        reuse.push_back(std::make_unique<std::array<char, 64>>());
    clock.advance(20s);
    EXPECT_EQ(clock.sleeperCount(), 0);
    EXPECT_EQ(outcome.value, 7);
}
