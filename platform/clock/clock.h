// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/cancellation.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <chrono>

namespace voxlet {

using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::milliseconds;

// The one source of time. Production reads the system clock and waits on Qt timers;
// tests use a virtual clock that jumps, so minutes of waiting run instantly.
class Clock
{
public:
    virtual ~Clock() = default;

    // The current date and time (UTC, millisecond precision).
    virtual QDateTime now() const = 0;

    // Suspends the calling coroutine for `duration` of continuous time, or until `cancel`
    // is triggered. Never throws: an interrupted sleep simply ends early.
    virtual QCoro::Task<> sleep(Milliseconds duration, Cancellation cancel = {}) = 0;

    // Seconds from `since` to now, with fractions.
    double secondsSince(const QDateTime& since) const { return since.msecsTo(now()) / 1000.0; }
};

// The earliest date the program uses: what a missing date sorts as, and the start value
// of dates that have not happened yet.
inline QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

} // namespace voxlet
