// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clock/clock.h"

#include <coroutine>
#include <exception>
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
    int owners = 0;

    void settle()
    {
        settled = true;
        if (auto w = std::exchange(waiter, {}))
            w.resume();
    }

    struct Awaiter
    {
        RaceState* state;
        bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        void await_resume() const noexcept { }
    };
};

// WORKAROUND: GCC 12 drops a reference of a std::shared_ptr passed by value to a coroutine
// started from another coroutine, so the race state went away under a pending timer (a
// use-after-free once the loser finished). Each coroutine holds the state as a local instead.
template <typename T> class RaceOwner
{
public:
    explicit RaceOwner(RaceState<T>* state)
        : m_state(state)
    {
        ++m_state->owners;
    }
    RaceOwner(const RaceOwner&) = delete;
    RaceOwner& operator=(const RaceOwner&) = delete;
    ~RaceOwner()
    {
        if (--m_state->owners == 0)
            delete m_state;
    }
    RaceState<T>* operator->() const { return m_state; }
    RaceState<T>* get() const { return m_state; }

private:
    RaceState<T>* m_state;
};

struct Done
{
};

template <typename T> QCoro::Task<> runRacer(RaceState<T>* raw, QCoro::Task<T> task)
{
    RaceOwner<T> state(raw);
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

template <typename T> QCoro::Task<> runTimer(RaceState<T>* raw, Clock& clock, Milliseconds limit)
{
    RaceOwner<T> state(raw);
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
    detail::RaceOwner<T> state(new detail::RaceState<T>);
    detail::runRacer<T>(state.get(), std::move(task));
    if (!state->settled)
        detail::runTimer<T>(state.get(), clock, limit);
    co_await typename detail::RaceState<T>::Awaiter {state.get()};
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
