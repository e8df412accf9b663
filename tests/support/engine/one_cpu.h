// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sched.h>

namespace voxlet::test {

// Keeps the calling thread, and the processes it starts, on the first CPU it may run on (as a
// container's CPU set or taskset would) for as long as it lives.
class OneCpu
{
public:
    OneCpu()
    {
        m_pinned = ::sched_getaffinity(0, sizeof(m_all), &m_all) == 0;
        if (!m_pinned)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_all)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        m_pinned = ::sched_setaffinity(0, sizeof(one), &one) == 0;
    }
    ~OneCpu()
    {
        if (m_pinned)
            ::sched_setaffinity(0, sizeof(m_all), &m_all);
    }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

    bool pinned() const { return m_pinned; }

private:
    cpu_set_t m_all {};
    bool m_pinned = false;
};

} // namespace voxlet::test
