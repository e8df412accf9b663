// SPDX-License-Identifier: GPL-3.0-or-later
#include "thread_pool.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace voxlet::engine {

namespace {

// Splits a loop between the calling thread and m_size - 1 workers. parallelFor stores the loop in
// plain members and then raises m_generation, which the workers watch; they run their slices and
// lower m_pending, on which the caller waits. These members are shared, so one split loop at a
// time may run on a pool.
constexpr int spinRounds = 20000;

void pause()
{
#if defined(__x86_64__)
    _mm_pause();
#endif
}

} // namespace

ThreadPool::ThreadPool(int threads)
    : m_size(std::max(1, threads))
{
    for (int worker = 1; worker < m_size; ++worker) {
        m_threads.emplace_back([this, worker] { workerLoop(worker); });
    }
}

ThreadPool::~ThreadPool()
{
    // Set before the generation is raised, so that a woken worker sees it and returns instead of
    // running a slice.
    m_stop.store(true);
    m_generation.fetch_add(1);
    m_generation.notify_all();
    for (std::thread& t : m_threads) {
        t.join();
    }
}

void ThreadPool::runSlice(int worker)
{
    const int64_t grains = (m_count + m_grain - 1) / m_grain;
    // Whole grains are shared out, then capped at the count: 10 items in grains of 4 make 3
    // grains, which two workers take as [0, 4) and [4, 10).
    const int64_t begin = std::min(m_count, grains * worker / m_size * m_grain);
    const int64_t end = std::min(m_count, grains * (worker + 1) / m_size * m_grain);
    if (begin < end) {
        (*m_body)(begin, end, worker);
    }
}

void ThreadPool::parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t, int)>& body)
{
    if (m_size == 1 || count <= grain) {
        if (count > 0) {
            body(0, count, 0);
        }
        return;
    }
    m_body = &body;
    m_count = count;
    m_grain = std::max<int64_t>(1, grain);
    // Must precede the new generation: a fast worker could otherwise count itself off before the
    // count is set, and the caller would wait forever.
    m_pending.store(m_size - 1);
    m_generation.fetch_add(1, std::memory_order_release);
    m_generation.notify_all();
    runSlice(0);
    for (int spins = 0; m_pending.load(std::memory_order_acquire) != 0;) {
        if (++spins < spinRounds) {
            pause();
        } else {
            std::this_thread::yield();
        }
    }
}

void ThreadPool::workerLoop(int worker)
{
    uint32_t seen = 0;
    while (true) {
        for (int spins = 0; m_generation.load(std::memory_order_acquire) == seen; ++spins) {
            if (spins < spinRounds) {
                pause();
            } else {
                m_generation.wait(seen);
            }
        }
        seen = m_generation.load(std::memory_order_acquire);
        if (m_stop.load()) {
            return;
        }
        runSlice(worker);
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
    }
}

} // namespace voxlet::engine
