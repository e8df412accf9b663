// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/try_it_row.h"

namespace voxlet {

// Compares the count of received recordings with the one taken at opening: 3 then and 4 now gives
// done, 3 and 3 stays waiting. Recordings from before therefore don't complete the step.
StepRow::Content tryItRow(qint64 receivedAtOpen, qint64 receivedCount)
{
    StepRow::Content row {.title = QStringLiteral("Try it")};
    if (receivedAtOpen < receivedCount) {
        row.state = StepRow::State::done;
        row.detail = QStringLiteral("It works! Your words just arrived on this Mac.");
    } else {
        row.state = StepRow::State::waiting;
        row.detail = QStringLiteral("Open Voxlet on your iPhone or Apple Watch. When its dot turns green, press the "
                                    "button and say something.");
    }
    return row;
}

} // namespace voxlet
