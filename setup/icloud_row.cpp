// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/icloud_row.h"

namespace voxlet {

// Translates the state of the iCloud connection into a row: a state, a sentence and the buttons
// that may help. Two buttons are made up front because several cases share them, and the switch
// then fills in the rest. Checking and ready set no buttons, since they ask nothing of the user.
StepRow::Content iCloudRow(const CloudState& cloud, const SetupActions& actions)
{
    using State = StepRow::State;
    StepRow::Content row {.title = QStringLiteral("iCloud")};
    const StepButton openSettings {QStringLiteral("Open Settings"), actions.openAccountSettings};
    const StepButton checkAgain {QStringLiteral("Check Again"), actions.checkAgain};
    // Each kind needs its own case here: one without a case would give a row with only its title.
    switch (cloud.kind()) {
    case CloudState::Kind::checking:
        row.state = State::working;
        row.detail = QStringLiteral("Checking your iCloud account…");
        break;
    case CloudState::Kind::ready:
        row.state = State::done;
        row.detail = QStringLiteral("Connected. Recordings travel through your own private iCloud; we never see them.");
        break;
    case CloudState::Kind::noAccount:
        row.state = State::problem;
        row.detail = QStringLiteral(
            "Sign in to iCloud on this Mac with the same Apple Account as your iPhone and Apple Watch.");
        // The user signs in outside the app, so the row offers both the way there and a fresh
        // check afterwards.
        row.buttons = {openSettings, checkAgain};
        break;
    case CloudState::Kind::needsAttention:
        row.state = State::problem;
        row.detail = QStringLiteral("You're signed in, but macOS needs something before apps can use iCloud: open "
                                    "Apple Account in System Settings and follow what it asks.");
        row.buttons = {openSettings, checkAgain};
        break;
    case CloudState::Kind::stuck:
        row.state = State::problem;
        row.detail = QStringLiteral("You're signed in, but iCloud on this Mac isn't responding. Restarting it usually "
                                    "fixes this in a few seconds; if not, restart your Mac.");
        // Only this case offers the restart; the check stays beside it for a user who has
        // restarted the Mac or waited.
        row.buttons = {{QStringLiteral("Restart iCloud"), actions.restartICloud}, checkAgain};
        break;
    case CloudState::Kind::unavailable:
        row.state = State::problem;
        // A busy store or service answered: the internet connection is not what to check.
        row.detail = cloud.isBusy()
            ? QStringLiteral("iCloud is busy (") + cloud.text() + QStringLiteral("). It tries again on its own.")
            : QStringLiteral("Couldn't reach iCloud (") + cloud.text()
                + QStringLiteral("). Check your internet connection.");
        // Runs the same action as Check Again under another label, and is offered even while
        // iCloud is busy and retrying by itself.
        row.buttons = {{QStringLiteral("Try Again"), actions.checkAgain}};
        break;
    }
    return row;
}

} // namespace voxlet
