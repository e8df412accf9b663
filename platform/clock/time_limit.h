// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"
#include "platform/tasks/spawn.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

namespace voxlet {

namespace detail {

// Shared by the two racers and the waiter; whoever finishes first settles it.
template <typename T> struct RaceState
{
    bool settled = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    void settle()
    {
        settled = true;
        if (auto w = std::exchange(waiter, {}))
            w.resume();
    }

    struct Awaiter
    {
        std::shared_ptr<RaceState> state;
        bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        void await_resume() const noexcept { }
    };
};

struct Done
{
};

template <typename T> QCoro::Task<> runRacer(std::shared_ptr<RaceState<T>> state, QCoro::Task<T> task)
{
    try {
        if constexpr (std::is_same_v<T, Done>) {
            co_await task;
            if (!state->settled)
                state->value = Done {};
        } else {
            auto value = co_await task;
            if (!state->settled)
                state->value = std::move(value);
        }
    } catch (...) {
        if (!state->settled)
            state->error = std::current_exception();
    }
    if (!state->settled)
        state->settle();
}

template <typename T> QCoro::Task<> runTimer(std::shared_ptr<RaceState<T>> state, Clock& clock, Milliseconds limit)
{
    co_await clock.sleep(limit);
    if (!state->settled)
        state->settle();
}

inline QCoro::Task<Done> asDone(QCoro::Task<> task)
{
    co_await task;
    co_return Done {};
}

} // namespace detail

// Races `task` against `limit`. Returns the task's value when it finishes first, rethrows its
// error when it fails first, and returns nothing when the limit passes first. The loser is
// abandoned: it keeps running on its own and its late result is dropped.
template <typename T> QCoro::Task<std::optional<T>> withTimeLimit(Clock& clock, Milliseconds limit, QCoro::Task<T> task)
{
    auto state = std::make_shared<detail::RaceState<T>>();
    spawn(detail::runRacer<T>(state, std::move(task)));
    if (!state->settled)
        spawn(detail::runTimer<T>(state, clock, limit));
    // GCC12-COROUTINES: the awaiter is a named local.
    typename detail::RaceState<T>::Awaiter awaiter {state};
    co_await awaiter;
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(state->value);
}

// The same for a task without a value: true when it finished within the limit.
inline QCoro::Task<bool> withTimeLimit(Clock& clock, Milliseconds limit, QCoro::Task<> task)
{
    auto result = co_await withTimeLimit<detail::Done>(clock, limit, detail::asDone(std::move(task)));
    co_return result.has_value();
}

} // namespace voxlet
