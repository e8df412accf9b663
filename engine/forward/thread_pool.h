// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace voxlet::engine {

// The cores this process may run on. A container's CPU set or taskset can leave it fewer than
// the machine has, and more threads than cores only take turns spinning on them.
int usableCores();

// A fixed set of worker threads for the forward pass; the caller's thread is worker 0. Work is
// cut into a few chunks per worker that any worker may take, so a worker the system has not
// scheduled yet (a busy machine) delays nothing: the others take its chunks. Which worker runs
// a chunk never changes its result. Workers spin briefly before sleeping: a decoder step is
// many short parallel loops, and waking a sleeping thread costs more than one of them.
class ThreadPool
{
public:
    // Throws an Error of kind resourceLimit when the system cannot start that many threads.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return m_size; }

    // Calls body(begin, end, worker) on contiguous chunks covering [0, count), chunk edges on
    // multiples of grain; returns when all are done.
    void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t, int)>& body);

private:
    void stop();
    void workerLoop(int worker);
    void runChunks(int worker, uint64_t job);

    int m_size;
    std::vector<std::thread> m_threads;
    const std::function<void(int64_t, int64_t, int)>* m_body = nullptr;
    int64_t m_count = 0;
    int64_t m_grain = 1;
    int64_t m_chunks = 0;
    std::atomic<uint64_t> m_claim {0}; // job number << 32 | next chunk
    std::atomic<int64_t> m_done {0};
    std::atomic<uint32_t> m_wake {0};
    std::atomic<bool> m_stop {false};
    uint64_t m_job = 0;
};

} // namespace voxlet::engine
