// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace voxlet::engine {

// A fixed set of worker threads for the forward pass. The caller's thread takes part as
// worker 0. Workers spin briefly before sleeping: a decoder step is many short parallel
// loops, and waking a sleeping thread costs more than one of them.
class ThreadPool
{
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return m_size; }

    // Calls body(begin, end, worker) on contiguous slices of [0, count), one slice per worker,
    // slice edges rounded to multiples of grain; returns when all are done.
    void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t, int)>& body);

private:
    void workerLoop(int worker);
    void runSlice(int worker);

    int m_size;
    std::vector<std::thread> m_threads;
    const std::function<void(int64_t, int64_t, int)>* m_body = nullptr;
    int64_t m_count = 0;
    int64_t m_grain = 1;
    std::atomic<uint32_t> m_generation {0};
    std::atomic<int> m_pending {0};
    std::atomic<bool> m_stop {false};
};

} // namespace voxlet::engine
