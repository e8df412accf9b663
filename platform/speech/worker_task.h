// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/speech_error.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <optional>

namespace voxlet {

template <typename T> struct WorkerOutcome
{
    std::optional<T> value;
    std::optional<SpeechError> error;
};

// Starts `job` on the general thread pool. Any exception it throws ends up as a SpeechError:
// its own, or one of `otherwise` with the exception's text. Built outside a coroutine, so that
// nothing of the coroutine's frame is captured.
template <typename T>
QFuture<WorkerOutcome<T>> startOnWorker(std::function<T()> job, SpeechErrorKind otherwise, QString context)
{
    return QtConcurrent::run([job = std::move(job), otherwise, context = std::move(context)] {
        WorkerOutcome<T> outcome;
        try {
            outcome.value = job();
        } catch (const SpeechError& e) {
            outcome.error = e;
        } catch (const std::exception& e) {
            outcome.error = SpeechError(otherwise, context + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
        }
        return outcome;
    });
}

// Runs `job` off the calling thread and resumes with its value, or throws its error here.
template <typename T> QCoro::Task<T> onWorker(std::function<T()> job, SpeechErrorKind otherwise, QString context)
{
    QFuture<WorkerOutcome<T>> future = startOnWorker<T>(std::move(job), otherwise, std::move(context));
    WorkerOutcome<T> outcome = co_await future;
    if (outcome.error)
        throw *outcome.error;
    co_return std::move(*outcome.value);
}

} // namespace voxlet
