// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "setup/setup_actions.h"
#include "setup/step_row.h"

namespace voxlet {

// Describes the open-at-login step as a row with a switch.
StepRow::Content openAtLoginRow(bool openAtLogin, const SetupActions& actions);

} // namespace voxlet
