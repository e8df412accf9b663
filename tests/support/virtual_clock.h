// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"

#include <QObject>
#include <coroutine>
#include <functional>
#include <map>

namespace voxlet::test {

// A clock that only moves when a test moves it. Sleepers wake in deadline order, and the
// event loop runs between wake-ups, so a test can say "advance 15 s" and see what happens.
// Its wall clock can also be set apart from the monotonic one, as a user or a time sync does.
class VirtualClock final : public Clock
{
public:
    explicit VirtualClock(QDateTime start = QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));
    ~VirtualClock() override;

    QDateTime now() const override { return m_now; }
    MonotonicTime monotonicNow() const override { return m_monotonicNow; }
    QCoro::Task<> sleep(Milliseconds duration, Cancellation cancel = {}) override;

    // Moves time forward by `duration` on both clocks, waking every sleeper whose deadline passes.
    template <typename Rep, typename Period> void advance(std::chrono::duration<Rep, Period> duration)
    {
        advanceBy(std::chrono::duration_cast<Milliseconds>(duration));
    }
    // Sets the wall clock forward (or back, for a negative `jump`) without any time passing:
    // the monotonic clock stays, and no sleeper wakes.
    template <typename Rep, typename Period> void jumpWallClock(std::chrono::duration<Rep, Period> jump)
    {
        m_now = m_now.addMSecs(std::chrono::duration_cast<Milliseconds>(jump).count());
        settle();
    }
    // Runs the event loop until nothing is pending; time stands still.
    static void settle();
    // Runs the event loop (waiting for real events such as a worker thread's result) until
    // `done` holds or `limit` of real time passed; returns whether it holds.
    static bool settleUntil(const std::function<bool()>& done, int limitMs = 10000);

    int sleeperCount() const { return int(m_sleepers.size()); }

private:
    struct Sleeper
    {
        MonotonicTime deadline;
        std::coroutine_handle<> handle;
    };
    struct SleepAwaiter;

    void advanceBy(Milliseconds duration);
    // Both clocks to the monotonic reading `target`, the wall clock by the same amount.
    void moveTo(MonotonicTime target);
    void enqueue(quint64 id, MonotonicTime deadline, std::coroutine_handle<> handle, const Cancellation& cancel);
    void wake(quint64 id);

    QDateTime m_now;
    // Well after the monotonic clock's zero, which stands for "long ago".
    MonotonicTime m_monotonicNow = MonotonicTime(std::chrono::hours(24));
    quint64 m_nextId = 0;
    std::map<quint64, Sleeper> m_sleepers;
    QObject m_context;
};

} // namespace voxlet::test
