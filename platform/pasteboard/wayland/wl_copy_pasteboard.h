// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"
#include "platform/pasteboard/pasteboard.h"

#include <QObject>
#include <QQueue>
#include <QStringList>

class QProcess;

namespace voxlet {

// The Wayland clipboard through wl-copy. A program without a focused window cannot set the
// selection through Qt: the compositor ignores it while Qt believes it owns it. wl-copy
// sets it through the data-control protocol and serves it on its own. Its runs are queued
// so they happen in the order asked, and the writes return at once. wl-copy leaves only once
// the selection is set, so `written` waits for the runs asked so far. A run still going after
// `runLimit` is stopped, so one wl-copy that hangs does not hold up every later copy.
class WlCopyPasteboard final : public QObject, public Pasteboard
{
    Q_OBJECT
public:
    static constexpr Milliseconds runLimit {3000};

    explicit WlCopyPasteboard(Clock& clock, QString program = QStringLiteral("wl-copy"), QObject* parent = nullptr);

    void clear() override;
    void setPlainText(const QString& text) override;
    QCoro::Task<> written() override;

Q_SIGNALS:
    void runEnded();

private:
    struct Run
    {
        QStringList arguments;
        QByteArray input;
    };

    void enqueue(Run run);
    void startNext();
    void finished(QProcess* process);

    Clock& m_clock;
    QString m_program;
    QQueue<Run> m_pending;
    QProcess* m_running = nullptr;
    quint64 m_runsAsked = 0;
    quint64 m_runsEnded = 0;
};

} // namespace voxlet
