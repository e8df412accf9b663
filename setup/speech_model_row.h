// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "setup/setup_actions.h"
#include "setup/step_row.h"
#include "transcription/transcriber_state.h"

namespace voxlet {

// Builds the content afresh from the model's state; the Retry Now button holds its own copy of
// actions.retryModel.
StepRow::Content speechModelRow(const TranscriberState& model, const SetupActions& actions);

} // namespace voxlet
