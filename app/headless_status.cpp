// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/headless_status.h"

#include "inbox/inbox.h"
#include "inbox/status_line.h"

namespace voxlet {

// Prints the status and model lines when their text changes. Three Inbox signals lead to one
// refresh, which compares each line with the last one kept, so a signal that alters neither text
// prints nothing.
HeadlessStatus::HeadlessStatus(const Inbox& inbox, std::function<void(const QString&)> writeLine, QObject* parent)
    : QObject(parent)
    , m_inbox(inbox)
    , m_writeLine(std::move(writeLine))
{
    for (auto changed : {&Inbox::statusChanged, &Inbox::cloudChanged, &Inbox::modelChanged})
        connect(&inbox, changed, this, &HeadlessStatus::refresh);
    // Prints the starting state without waiting for a signal.
    refresh();
}

void HeadlessStatus::refresh()
{
    const QString line = statusLine(m_inbox);
    if (line != m_lastLine) {
        m_lastLine = line;
        m_writeLine(line);
    }
    const QString model = modelLine(m_inbox.model());
    // An empty line is remembered but not printed, so a model that goes from ready to another
    // state and back is announced again.
    if (model != m_lastModelLine) {
        m_lastModelLine = model;
        if (!model.isEmpty())
            m_writeLine(model);
    }
}

QString HeadlessStatus::modelLine(const TranscriberState& model)
{
    switch (model.kind()) {
    case TranscriberState::Kind::failed:
        // The setup window's words: the status line alone does not say that it tries again.
        return downloadFailedText(model.message());
    case TranscriberState::Kind::ready:
        return QStringLiteral("Speech model ready");
    default:
        return {};
    }
}

} // namespace voxlet
