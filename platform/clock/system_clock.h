// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"

namespace voxlet {

// Wall time and the monotonic clock from the system; waits on precise Qt timers of the calling
// thread's event loop (which run on the monotonic clock too).
class SystemClock final : public Clock
{
public:
    QDateTime now() const override;
    MonotonicTime monotonicNow() const override;
    QCoro::Task<> sleep(Milliseconds duration, Cancellation cancel = {}) override;
};

} // namespace voxlet
