// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/headless_status.h"

#include "inbox/inbox.h"
#include "inbox/status_line.h"

namespace voxlet {

HeadlessStatus::HeadlessStatus(const Inbox& inbox, std::function<void(const QString&)> writeLine, QObject* parent)
    : QObject(parent)
    , m_inbox(inbox)
    , m_writeLine(std::move(writeLine))
{
    for (auto changed : {&Inbox::statusChanged, &Inbox::cloudChanged, &Inbox::modelChanged})
        connect(&inbox, changed, this, &HeadlessStatus::refresh);
    refresh();
}

void HeadlessStatus::refresh()
{
    const QString line = statusLine(m_inbox);
    if (line == m_lastLine)
        return;
    m_lastLine = line;
    m_writeLine(line);
}

} // namespace voxlet
