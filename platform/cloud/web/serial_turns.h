// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <coroutine>
#include <deque>

namespace voxlet::cloud::web {

// Lets one coroutine at a time through, the others in arrival order: every web request waits
// for the one before it to end, so each answer's rotated token is kept before the next request.
class SerialTurns
{
public:
    // Held while it lives; the next waiter goes on when it is destroyed.
    class Turn
    {
    public:
        explicit Turn(SerialTurns* turns)
            : m_turns(turns)
        {
        }
        Turn(Turn&& other) noexcept
            : m_turns(std::exchange(other.m_turns, nullptr))
        {
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn()
        {
            if (m_turns)
                m_turns->release();
        }

    private:
        SerialTurns* m_turns;
    };

    struct Awaiter
    {
        SerialTurns& turns;
        bool await_ready()
        {
            if (turns.m_busy)
                return false;
            turns.m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { turns.m_waiting.push_back(handle); }
        Turn await_resume() { return Turn(&turns); }
    };

    Awaiter take() { return Awaiter {*this}; }

private:
    void release()
    {
        if (m_waiting.empty()) {
            m_busy = false;
            return;
        }
        // The next one resumes from the event loop, not inside the previous one's unwinding.
        const auto next = m_waiting.front();
        m_waiting.pop_front();
        QMetaObject::invokeMethod(
            &m_context, [next] { next.resume(); }, Qt::QueuedConnection);
    }

    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
    QObject m_context;
};

} // namespace voxlet::cloud::web
