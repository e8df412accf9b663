// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/speech_error.h"
#include "tests/support/virtual_clock.h"

#include <QCoro/QCoroTask>
#include <optional>

namespace voxlet::test {

template <typename T> struct TaskOutcome
{
    bool finished = false;
    std::optional<T> value;
    std::optional<SpeechError> error;
};

template <typename T> QCoro::Task<> collect(QCoro::Task<T> task, TaskOutcome<T>& outcome)
{
    try {
        outcome.value = co_await task;
    } catch (const SpeechError& e) {
        outcome.error = e;
    }
    outcome.finished = true;
}

// Runs the event loop until the task ends (it waits on real I/O: a loopback server, a worker
// thread), with what it returned or threw.
template <typename T> TaskOutcome<T> finish(QCoro::Task<T> task)
{
    TaskOutcome<T> outcome;
    collect(std::move(task), outcome);
    VirtualClock::settleUntil([&] { return outcome.finished; }, 60'000);
    return outcome;
}

} // namespace voxlet::test
