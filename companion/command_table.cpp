// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/commands.h"

namespace voxlet::phone {

// Maps each command's name to its summary and handler. main prints the usage text from this list
// in the order given here, and looks up the typed name by exact match, so a new command needs a
// row here to be reachable. The table is built on the first call and lives until exit.
const QList<Command>& commands()
{
    static const QList<Command> table = {
        {"send", "Send an audio file as a new recording", &sendCommand},
        {"ping", "Tell Voxlet the phone app is open (a ClientPing)", &pingCommand},
        {"request-paste", "Ask for a recording's text to be pasted again", &requestPasteCommand},
        {"list", "List recordings with their transcript and outcome", &listCommand},
        {"presence", "Show each computer's presence record", &presenceCommand},
        {"delete", "Delete a recording", &deleteCommand},
        {"sign-in", "Sign the embedded cloud store in with the local account", &signInCommand},
        {"sign-out", "Sign the embedded cloud store out", &signOutCommand},
        {"fault", "Make the embedded store's next calls fail, hang or report an account status", &faultCommand},
    };
    return table;
}

} // namespace voxlet::phone
