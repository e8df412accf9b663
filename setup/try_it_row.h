// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "setup/step_row.h"

namespace voxlet {

// Done once a recording arrived after the window came on screen.
StepRow::Content tryItRow(qint64 receivedAtOpen, qint64 receivedCount);

} // namespace voxlet
