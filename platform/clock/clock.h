// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/cancellation.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <chrono>

namespace voxlet {

using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::milliseconds;
// A reading of the monotonic clock: durations are measured between two of these, because the
// wall clock can be set or synchronised (and jump) at any moment. A reading is no date; the zero
// reading stands for "long ago".
using MonotonicTime = std::chrono::steady_clock::time_point;

// The one source of time. Production reads the system clock and waits on Qt timers;
// tests use a virtual clock that jumps, so minutes of waiting run instantly.
class Clock
{
public:
    virtual ~Clock() = default;

    // The current date and time (UTC, millisecond precision): for dates written to records and
    // history, and for comparing them with record dates. Never for measuring a duration.
    virtual QDateTime now() const = 0;

    // The monotonic clock's current reading: what durations and deadlines are measured on.
    virtual MonotonicTime monotonicNow() const = 0;

    // Suspends the calling coroutine for `duration` of continuous time, or until `cancel`
    // is triggered. Never throws: an interrupted sleep simply ends early.
    virtual QCoro::Task<> sleep(Milliseconds duration, Cancellation cancel = {}) = 0;

    // Seconds from `since` to now on the monotonic clock, with fractions.
    double secondsSince(MonotonicTime since) const { return Seconds(monotonicNow() - since).count(); }
};

// The earliest date the program uses: what a missing date sorts as, and the start value
// of dates that have not happened yet.
inline QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

} // namespace voxlet
