// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/pasteboard/pasteboard.h"

#include <QObject>
#include <QQueue>
#include <QStringList>

class QProcess;

namespace voxlet {

// The Wayland clipboard through wl-copy. A program without a focused window cannot set the
// selection through Qt: the compositor ignores it while Qt believes it owns it. wl-copy
// sets it through the data-control protocol and serves it on its own. Its runs are queued
// so they happen in the order asked, and nothing here waits for them.
class WlCopyPasteboard final : public QObject, public Pasteboard
{
    Q_OBJECT
public:
    explicit WlCopyPasteboard(QString program = QStringLiteral("wl-copy"), QObject* parent = nullptr);

    void clear() override;
    void setPlainText(const QString& text) override;

private:
    struct Run
    {
        QStringList arguments;
        QByteArray input;
    };

    void enqueue(Run run);
    void startNext();
    void finished(QProcess* process);

    QString m_program;
    QQueue<Run> m_pending;
    QProcess* m_running = nullptr;
};

} // namespace voxlet
