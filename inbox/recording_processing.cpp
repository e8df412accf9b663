// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/inbox.h"

namespace voxlet {

// WORKAROUND: until recordings are transcribed and delivered, each one counts as settled so
// that the check cycle can move its change token on.
QCoro::Task<bool> Inbox::processRecording(const cloud::Record&)
{
    co_return true;
}

} // namespace voxlet
