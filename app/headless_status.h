// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "transcription/transcriber_state.h"

#include <QObject>
#include <QString>
#include <functional>

namespace voxlet {

class Inbox;

// Without a desktop, the status line goes to a stream instead of a menu: one line each
// time it changes, and a line when the speech model fails (saying that it retries) or is ready.
class HeadlessStatus : public QObject
{
    Q_OBJECT
public:
    HeadlessStatus(const Inbox& inbox, std::function<void(const QString&)> writeLine, QObject* parent = nullptr);

private:
    void refresh();
    static QString modelLine(const TranscriberState& model);

    const Inbox& m_inbox;
    std::function<void(const QString&)> m_writeLine;
    QString m_lastLine;
    QString m_lastModelLine;
};

} // namespace voxlet
