// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/clock/system_clock.h"

#include <QCoroSignal>
#include <QTimer>

namespace voxlet {

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<> SystemClock::sleep(Milliseconds duration, Cancellation cancel)
{
    if (cancel.isCancelled())
        co_return;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    if (const auto* source = cancel.source())
        QObject::connect(source, &CancellationSource::cancelled, &timer,
                         [&timer] { timer.setInterval(0), timer.start(); });
    timer.start(duration);
    co_await qCoro(&timer, &QTimer::timeout);
}

} // namespace voxlet
