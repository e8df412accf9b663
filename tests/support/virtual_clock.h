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
class VirtualClock final : public Clock
{
public:
    explicit VirtualClock(QDateTime start = QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));
    ~VirtualClock() override;

    QDateTime now() const override { return m_now; }
    QCoro::Task<> sleep(Milliseconds duration, Cancellation cancel = {}) override;

    // Moves time forward by `duration`, waking every sleeper whose deadline passes.
    template <typename Rep, typename Period> void advance(std::chrono::duration<Rep, Period> duration)
    {
        advanceBy(std::chrono::duration_cast<Milliseconds>(duration));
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
        QDateTime deadline;
        std::coroutine_handle<> handle;
    };
    struct SleepAwaiter;

    void advanceBy(Milliseconds duration);
    void enqueue(quint64 id, const QDateTime& deadline, std::coroutine_handle<> handle, const Cancellation& cancel);
    void wake(quint64 id);

    QDateTime m_now;
    quint64 m_nextId = 0;
    std::map<quint64, Sleeper> m_sleepers;
    QObject m_context;
};

} // namespace voxlet::test
