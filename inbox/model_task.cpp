// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/model_task.h"

#include "core/telemetry.h"
#include "inbox/inbox.h"
#include "platform/clock/clock.h"
#include "platform/tasks/spawn.h"
#include "transcription/transcriber.h"

#include <QThread>
#include <atomic>
#include <cmath>

namespace voxlet {

using namespace std::chrono_literals;

namespace {

constexpr auto modelRetryDelay = 30s;

// Writes each reported state into the Inbox on its thread, in the order reported: at once when
// reported there, else queued behind the states before it. A download reports each piece that
// arrives; only a change the progress bar can show (a thousandth) goes on, as every change
// redraws the menu and the setup window.
Transcriber::StateCallback mirrorInto(QPointer<Inbox> inbox, std::shared_ptr<std::atomic<bool>> downloaded)
{
    auto shownThousandths = std::make_shared<std::atomic<int>>(-1);
    return [inbox, downloaded, shownThousandths](const TranscriberState& state) {
        if (state.kind() == TranscriberState::Kind::downloading) {
            downloaded->store(true);
            const int thousandths = static_cast<int>(std::floor(state.fraction() * 1000));
            if (shownThousandths->exchange(thousandths) == thousandths)
                return;
        } else {
            shownThousandths->store(-1);
        }
        Inbox* target = inbox.data();
        if (!target)
            return;
        if (QThread::currentThread() == target->thread())
            target->setModel(state);
        else
            QMetaObject::invokeMethod(
                target,
                [inbox, state] {
                    if (inbox)
                        inbox->setModel(state);
                },
                Qt::QueuedConnection);
    };
}

} // namespace

ModelTask::ModelTask(Inbox& inbox, Transcriber& transcriber, Clock& clock, Telemetry& telemetry)
    : m_inbox(inbox)
    , m_transcriber(transcriber)
    , m_clock(clock)
    , m_telemetry(telemetry)
{
}

void ModelTask::ensureModel(bool force)
{
    if (m_modelTask && !force)
        return;
    if (m_modelTask)
        m_modelTask->cancel();
    m_modelTask = CancellationSource::create();
    spawn(runModelLoop(m_modelTask->token()));
}

QCoro::Task<> ModelTask::runModelLoop(Cancellation cancel)
{
    // The Inbox owns this object: while the Inbox lives, so does `this`.
    const QPointer<Inbox> inbox(&m_inbox);
    const MonotonicTime started = m_clock.monotonicNow();
    const auto downloaded = std::make_shared<std::atomic<bool>>(false);
    for (;;) {
        if (cancel.isCancelled())
            co_return;
        std::exception_ptr failure;
        try {
            co_await m_transcriber.prepare(mirrorInto(inbox, downloaded));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!inbox)
            co_return;
        if (!failure) {
            const qint64 seconds = static_cast<qint64>(std::floor(m_clock.secondsSince(started)));
            m_telemetry.logEvent(QStringLiteral("model_ready"),
                                 {{QStringLiteral("seconds"), seconds},
                                  {QStringLiteral("downloaded"), qint64(downloaded->load() ? 1 : 0)}});
            m_modelTask.reset();
            // Recordings that waited for the model are picked up at once.
            QMetaObject::invokeMethod(
                inbox,
                [inbox] {
                    if (inbox)
                        spawn(inbox->check());
                },
                Qt::QueuedConnection);
            if (inbox->zoneReady())
                co_await inbox->publishPresence(true);
            co_return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            m_telemetry.reportError(error, QStringLiteral("model_download"));
        } catch (...) {
        }
        co_await m_clock.sleep(modelRetryDelay, cancel);
        if (!inbox)
            co_return;
    }
}

} // namespace voxlet
