// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <functional>
#include <optional>

namespace voxlet {

namespace detail {

// What a job came to, carried from the pool's thread back to the caller's.
template <typename T> struct PoolOutcome
{
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<T> awaitOutcome(QFuture<PoolOutcome<T>> future)
{
    PoolOutcome<T> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

} // namespace detail

// Starts `job` on `pool` at once and resumes the awaiting coroutine on the calling thread's event
// loop with its value, or rethrows there whatever it threw. The coroutine resumes even when the
// object it works for is gone by then: it checks before touching it.
// GCC12-COROUTINES: the job's lambda is built here, in an ordinary function, never in a coroutine;
// callers build `job` the same way.
template <typename T> QCoro::Task<T> onPool(QThreadPool& pool, std::function<T()> job)
{
    return detail::awaitOutcome<T>(QtConcurrent::run(&pool, [job = std::move(job)] {
        detail::PoolOutcome<T> outcome;
        try {
            outcome.value.emplace(job());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }));
}

} // namespace voxlet
