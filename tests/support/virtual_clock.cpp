// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/virtual_clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace voxlet::test {

// Parks coroutines on virtual time and resumes them as a test moves the clock. sleep() suspends
// through SleepAwaiter, which puts the handle in m_sleepers under a fresh id, unless the deadline
// is already reached or the sleep is cancelled. advanceBy() then visits the due deadlines one by
// one, while a cancellation comes in through the event loop. Both end in wake(), and the first to
// arrive removes the entry.
struct VirtualClock::SleepAwaiter
{
    VirtualClock* clock;
    MonotonicTime deadline;
    Cancellation cancel;

    bool await_ready() const noexcept { return deadline <= clock->m_monotonicNow || cancel.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle) { clock->enqueue(clock->m_nextId++, deadline, handle, cancel); }
    void await_resume() const noexcept { }
};

VirtualClock::VirtualClock(QDateTime start)
    : m_now(std::move(start))
{
}

VirtualClock::~VirtualClock() = default;

QCoro::Task<> VirtualClock::sleep(Milliseconds duration, Cancellation cancel)
{
    // GCC12-COROUTINES: a named local.
    SleepAwaiter awaiter {this, m_monotonicNow + duration, cancel};
    co_await awaiter;
}

void VirtualClock::enqueue(quint64 id, MonotonicTime deadline, std::coroutine_handle<> handle,
                           const Cancellation& cancel)
{
    m_sleepers.emplace(id, Sleeper {deadline, handle});
    if (const auto* source = cancel.source()) {
        // The zero timer defers the wake to the event loop, so the sleeper doesn't resume inside
        // the cancelled() emission.
        QObject::connect(source, &CancellationSource::cancelled, &m_context,
                         [this, id] { QTimer::singleShot(0, &m_context, [this, id] { wake(id); }); });
    }
}

// An id already gone means the deadline or a cancellation got there first; resuming its handle
// again would be undefined.
void VirtualClock::wake(quint64 id)
{
    auto it = m_sleepers.find(id);
    if (it == m_sleepers.end())
        return;
    auto handle = it->second.handle;
    // Erased before resuming, since the coroutine may sleep again and change the map.
    m_sleepers.erase(it);
    handle.resume();
}

// Searches afresh after each wake, so sleeps begun meanwhile count too: advancing 15 s past
// sleepers at 5 s and 10 s stops at 5, 10 and 15.
void VirtualClock::advanceBy(Milliseconds duration)
{
    const MonotonicTime target = m_monotonicNow + duration;
    for (;;) {
        settle();
        auto next = m_sleepers.end();
        // The strict comparison leaves equal deadlines in id order, the order they went to sleep.
        for (auto it = m_sleepers.begin(); it != m_sleepers.end(); ++it) {
            if (it->second.deadline <= target
                && (next == m_sleepers.end() || it->second.deadline < next->second.deadline))
                next = it;
        }
        if (next == m_sleepers.end())
            break;
        moveTo(std::max(m_monotonicNow, next->second.deadline));
        wake(next->first);
    }
    moveTo(target);
    settle();
}

void VirtualClock::moveTo(MonotonicTime target)
{
    m_now = m_now.addMSecs(std::chrono::duration_cast<Milliseconds>(target - m_monotonicNow).count());
    m_monotonicNow = target;
}

void VirtualClock::settle()
{
    auto* dispatcher = QThread::currentThread()->eventDispatcher();
    // The bound ends the loop even if handlers keep posting new events.
    for (int round = 0; round < 100000; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents))
            break;
    }
}

bool VirtualClock::settleUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    settle();
    while (!done() && elapsed.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        settle();
    }
    return done();
}

} // namespace voxlet::test
