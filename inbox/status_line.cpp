// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/status_line.h"

#include "inbox/inbox.h"

namespace voxlet {

// Builds the line afresh from the inbox's current state on each call and changes nothing.
QString statusLine(const Inbox& inbox)
{
    if (const auto problem = inbox.problemText())
        return QStringLiteral("⚠︎ ") + *problem + QStringLiteral("…");
    if (inbox.model().kind() == TranscriberState::Kind::downloading) {
        // The cast drops the fraction, so 0.999 shows as 99%.
        const auto percent = static_cast<qint64>(inbox.model().fraction() * 100.0);
        return QStringLiteral("Downloading speech model… ") + QString::number(percent) + QStringLiteral("%");
    }
    return inbox.status();
}

} // namespace voxlet
