// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"

namespace voxlet {

// Wall time from the system, waits on precise Qt timers of the calling thread's event loop.
class SystemClock final : public Clock
{
public:
    QDateTime now() const override;
    QCoro::Task<> sleep(Milliseconds duration, Cancellation cancel = {}) override;
};

} // namespace voxlet
