// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <coroutine>
#include <utility>
#include <vector>

namespace voxlet::test {

// Holds awaiting coroutines until a test opens it.
class Gate
{
public:
    bool isOpen() const { return m_open; }
    void open()
    {
        m_open = true;
        // Emptying the list before resuming lets a coroutine that closes the gate and waits again
        // queue for the next open() without disturbing this loop.
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            waiter.resume();
    }
    // Affects later waits only; coroutines already resumed run on.
    void close() { m_open = false; }

    struct Awaiter
    {
        Gate& gate;
        bool await_ready() const noexcept { return gate.m_open; }
        void await_suspend(std::coroutine_handle<> handle) { gate.m_waiters.push_back(handle); }
        void await_resume() const noexcept { }
    };
    Awaiter wait() { return Awaiter {*this}; }

private:
    // Starts open, so a wait that no test held completes without suspending.
    bool m_open = true;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace voxlet::test
