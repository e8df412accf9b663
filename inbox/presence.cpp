// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/inbox.h"

namespace voxlet {

// WORKAROUND: the presence record is not published yet; the check cycle already calls this
// at the moment it must be written.
QCoro::Task<> Inbox::publishPresence(bool)
{
    co_return;
}

} // namespace voxlet
