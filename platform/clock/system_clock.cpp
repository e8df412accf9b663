// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/clock/system_clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <coroutine>
#include <memory>

namespace voxlet {

namespace {

// Resumes the sleeper once, from the event loop: when its timer fires or, sooner, after a
// cancellation. (Awaiting QTimer::timeout through QCoro binds its private-signal tag to a null
// reference, which UBSan rightly refuses.) Waking drops the watch on the cancellation, which may
// outlive many sleeps.
struct Wake
{
    std::coroutine_handle<> sleeper;
    QMetaObject::Connection onCancel;
    bool woken = false;

    void wake()
    {
        if (std::exchange(woken, true))
            return;
        QObject::disconnect(onCancel);
        sleeper.resume();
    }
};

struct SleepAwaiter
{
    Milliseconds duration;
    Cancellation cancel;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> sleeper)
    {
        auto wake = std::make_shared<Wake>(Wake {sleeper, {}});
        QObject* context = QCoreApplication::instance();
        QTimer::singleShot(duration, Qt::PreciseTimer, context, [wake] { wake->wake(); });
        if (const auto* source = cancel.source())
            wake->onCancel = QObject::connect(source, &CancellationSource::cancelled, context, [wake, context] {
                QTimer::singleShot(0, context, [wake] { wake->wake(); });
            });
    }
    void await_resume() const noexcept { }
};

} // namespace

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

MonotonicTime SystemClock::monotonicNow() const
{
    return std::chrono::steady_clock::now();
}

QCoro::Task<> SystemClock::sleep(Milliseconds duration, Cancellation cancel)
{
    if (cancel.isCancelled())
        co_return;
    // GCC12-COROUTINES: the awaiter is a named local.
    SleepAwaiter awaiter {duration, cancel};
    co_await awaiter;
}

} // namespace voxlet
