// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/open_at_login_row.h"

namespace voxlet {

// Builds the login row around a switch instead of buttons; the one flag picks the state, the
// sentence and the switch's position, and off counts as optional, not as a problem.
StepRow::Content openAtLoginRow(bool openAtLogin, const SetupActions& actions)
{
    StepRow::Content row {.title = QStringLiteral("Open at login")};
    row.state = openAtLogin ? StepRow::State::done : StepRow::State::optional;
    row.detail = openAtLogin ? QStringLiteral("Starts with your Mac, so recordings always arrive.")
                             : QStringLiteral("Off. Recordings only arrive while Voxlet is running.");
    row.toggle = StepSwitch {openAtLogin, actions.setOpenAtLogin};
    return row;
}

} // namespace voxlet
