// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pasteboard/wayland/wl_copy_pasteboard.h"

#include "platform/clock/cancellation.h"
#include "platform/tasks/spawn.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QProcess>

namespace voxlet {

namespace {

// Stops `process` once `limit` has passed, unless it ended first.
QCoro::Task<> stopWhenOverdue(Clock& clock, Milliseconds limit, QPointer<QProcess> process)
{
    auto ended = CancellationSource::create();
    QObject::connect(process, &QProcess::finished, ended.get(), [ended] { ended->cancel(); });
    co_await clock.sleep(limit, ended->token());
    if (process && process->state() != QProcess::NotRunning)
        process->kill();
}

} // namespace

WlCopyPasteboard::WlCopyPasteboard(Clock& clock, QString program, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_program(std::move(program))
{
}

void WlCopyPasteboard::clear()
{
    enqueue({QStringLiteral("--clear")}, {});
}

void WlCopyPasteboard::setPlainText(const QString& text)
{
    // The text goes through standard input: as an argument, one starting with "-" would be
    // read as an option. The type is fixed so wl-copy never guesses one from the content.
    enqueue({QStringLiteral("--type"), QStringLiteral("text/plain;charset=utf-8")}, text.toUtf8());
}

QCoro::Task<bool> WlCopyPasteboard::written()
{
    const std::shared_ptr<Outcome> last = m_lastAsked;
    if (!last)
        co_return true;
    while (!last->ended)
        co_await qCoro(this, &WlCopyPasteboard::runEnded);
    co_return last->succeeded;
}

void WlCopyPasteboard::enqueue(QStringList arguments, QByteArray input)
{
    m_lastAsked = std::make_shared<Outcome>();
    m_pending.enqueue({std::move(arguments), std::move(input), m_lastAsked});
    if (!m_running)
        startNext();
}

void WlCopyPasteboard::startNext()
{
    if (m_running || m_pending.isEmpty())
        return;
    const Run run = m_pending.dequeue();
    auto* process = new QProcess(this);
    m_running = process;
    m_runningOutcome = run.outcome;
    // wl-copy leaves a child behind that serves the selection; it must not hold our pipes.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        finished(process, status == QProcess::NormalExit && exitCode == 0);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finished(process, false);
    });
    process->start(m_program, run.arguments);
    if (m_running != process)
        return;
    process->write(run.input);
    process->closeWriteChannel();
    spawn(stopWhenOverdue(m_clock, runLimit, process));
}

void WlCopyPasteboard::finished(QProcess* process, bool succeeded)
{
    process->deleteLater();
    if (m_running != process)
        return;
    m_running = nullptr;
    m_runningOutcome->ended = true;
    m_runningOutcome->succeeded = succeeded;
    m_runningOutcome.reset();
    Q_EMIT runEnded();
    QMetaObject::invokeMethod(this, &WlCopyPasteboard::startNext, Qt::QueuedConnection);
}

} // namespace voxlet
