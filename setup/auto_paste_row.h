// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "setup/setup_actions.h"
#include "setup/step_row.h"

namespace voxlet {

// Maps the setting and the Accessibility trust to the row's state and text.
StepRow::Content autoPasteRow(bool autoPasteOn, bool isTrusted, const SetupActions& actions);

} // namespace voxlet
