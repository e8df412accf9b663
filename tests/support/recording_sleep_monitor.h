// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/power/sleep_monitor.h"

namespace voxlet::test {

// Sleep and wake come when a test emits them; counts the times sleep was let go.
class RecordingSleepMonitor final : public SleepMonitor
{
public:
    void allowSleep() override { ++sleepsAllowed; }

    int sleepsAllowed = 0;
};

} // namespace voxlet::test
