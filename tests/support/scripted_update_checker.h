// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/updates/update_checker.h"

namespace voxlet::test {

// Answers every check with `result` and counts the checks.
class ScriptedUpdateChecker final : public UpdateChecker
{
public:
    QCoro::Task<UpdateCheckResult> checkForUpdates() override
    {
        ++checks;
        co_return result;
    }

    UpdateCheckResult result;
    int checks = 0;
};

} // namespace voxlet::test
