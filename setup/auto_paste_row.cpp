// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/auto_paste_row.h"

namespace voxlet {

// Builds the auto-paste row, testing the setting before the permission: while auto-paste is off
// the row is optional whatever isTrusted says, and only a setting that is on without trust becomes
// a problem, with a button to ask for access.
StepRow::Content autoPasteRow(bool autoPasteOn, bool isTrusted, const SetupActions& actions)
{
    using State = StepRow::State;
    StepRow::Content row {.title = QStringLiteral("Auto-paste")};
    if (!autoPasteOn) {
        row.state = State::optional;
        row.detail = QStringLiteral("Off. Text is copied and you paste it yourself.");
        row.buttons = {{QStringLiteral("Turn On"), actions.enableAutoPaste}};
    } else if (isTrusted) {
        row.state = State::done;
        row.detail = QStringLiteral("On. Text is pasted where your cursor is.");
    } else {
        row.state = State::problem;
        row.detail = QStringLiteral(
            "Turn on Voxlet in Accessibility so it can press ⌘V for you. Until then, text is only copied.");
        row.buttons = {{QStringLiteral("Allow…"), actions.requestAccessibility}};
    }
    return row;
}

} // namespace voxlet
