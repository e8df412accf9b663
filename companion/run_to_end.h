// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>

namespace voxlet::phone {

namespace detail {

template <typename T> struct Outcome
{
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
    std::exception_ptr failure;
    bool done = false;
};

template <typename T> QCoro::Task<> settle(QCoro::Task<T> task, Outcome<T>& outcome, QEventLoop& loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    outcome.done = true;
    loop.quit();
}

} // namespace detail

// Runs `task` to its end on a nested event loop and returns its result; what it threw is
// thrown here. (QCoro's own waitFor loses an exception and never returns.)
template <typename T> T runToEnd(QCoro::Task<T> task)
{
    QEventLoop loop;
    detail::Outcome<T> outcome;
    const QCoro::Task<> running = detail::settle(std::move(task), outcome, loop);
    if (!outcome.done)
        loop.exec();
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

} // namespace voxlet::phone
