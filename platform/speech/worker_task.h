// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/speech_error.h"
#include "platform/tasks/on_pool.h"

#include <functional>

namespace voxlet {

// Runs `job` on the general thread pool and resumes with its value, or throws its error here as a
// SpeechError: its own, or one of `otherwise` with the exception's text.
template <typename T> QCoro::Task<T> onWorker(std::function<T()> job, SpeechErrorKind otherwise, QString context)
{
    return onPool<T>(
        *QThreadPool::globalInstance(), [job = std::move(job), otherwise, context = std::move(context)]() -> T {
            try {
                return job();
            } catch (const SpeechError&) {
                throw;
            } catch (const std::exception& e) {
                throw SpeechError(otherwise, context + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
            }
        });
}

} // namespace voxlet
