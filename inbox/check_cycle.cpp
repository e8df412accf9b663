// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/inbox.h"

namespace voxlet {

QCoro::Task<> Inbox::check()
{
    co_return;
}

void Inbox::resetAndCheck()
{
}

void Inbox::restartICloud()
{
}

} // namespace voxlet
