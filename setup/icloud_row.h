// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "inbox/cloud_state.h"
#include "setup/setup_actions.h"
#include "setup/step_row.h"

namespace voxlet {

// Builds the setup row that shows how iCloud stands and what helps.
StepRow::Content iCloudRow(const CloudState& cloud, const SetupActions& actions);

} // namespace voxlet
