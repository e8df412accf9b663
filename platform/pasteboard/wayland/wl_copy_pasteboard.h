// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"
#include "platform/pasteboard/pasteboard.h"

#include <QObject>
#include <QQueue>
#include <QStringList>
#include <memory>

class QProcess;

namespace voxlet {

// The Wayland clipboard through wl-copy. A program without a focused window cannot set the
// selection through Qt: the compositor ignores it while Qt believes it owns it. wl-copy
// sets it through the data-control protocol and serves it on its own. Its runs are queued
// so they happen in the order asked, and the writes return at once. wl-copy leaves only once
// the selection is set, so `written` waits for the last run asked and reads its exit. A run
// still going after `runLimit` is stopped, so one wl-copy that hangs does not hold up every
// later copy.
class WlCopyPasteboard final : public QObject, public Pasteboard
{
    Q_OBJECT
public:
    static constexpr Milliseconds runLimit {3000};

    explicit WlCopyPasteboard(Clock& clock, QString program = QStringLiteral("wl-copy"), QObject* parent = nullptr);

    void clear() override;
    void setPlainText(const QString& text) override;
    QCoro::Task<bool> written() override;

Q_SIGNALS:
    void runEnded();

private:
    struct Outcome
    {
        bool ended = false;
        bool succeeded = false;
    };
    struct Run
    {
        QStringList arguments;
        QByteArray input;
        std::shared_ptr<Outcome> outcome;
    };

    void enqueue(QStringList arguments, QByteArray input);
    void startNext();
    void finished(QProcess* process, bool succeeded);

    Clock& m_clock;
    QString m_program;
    QQueue<Run> m_pending;
    QProcess* m_running = nullptr;
    std::shared_ptr<Outcome> m_runningOutcome;
    std::shared_ptr<Outcome> m_lastAsked; // null before the first run
};

} // namespace voxlet
