// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/forward/thread_pool.h"

#include "engine/engine_error.h"

#include <algorithm>
#include <string>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace voxlet::engine {

namespace {

constexpr int spinRounds = 20000;
constexpr int64_t chunksPerWorker = 4;

// The claim word holds the job number, its chunk count and the next chunk, so that one atomic
// read tells a late worker whether anything of the job it saw is left.
constexpr uint64_t fieldBits = 20;
constexpr uint64_t fieldMask = (uint64_t {1} << fieldBits) - 1;
constexpr uint64_t jobMask = (uint64_t {1} << (64 - 2 * fieldBits)) - 1;

uint64_t jobOf(uint64_t claim)
{
    return claim >> (2 * fieldBits);
}
int64_t chunksOf(uint64_t claim)
{
    return static_cast<int64_t>((claim >> fieldBits) & fieldMask);
}
int64_t nextOf(uint64_t claim)
{
    return static_cast<int64_t>(claim & fieldMask);
}

// Tells the core that this is a spin-wait, so a sibling thread gets the pipeline meanwhile.
void pause()
{
#if defined(__x86_64__)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

} // namespace

int usableCores()
{
#if defined(__linux__)
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof(cores), &cores) == 0 && CPU_COUNT(&cores) > 0) {
        return CPU_COUNT(&cores);
    }
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

ThreadPool::ThreadPool(int threads)
    : m_size(std::max(1, threads))
{
    try {
        for (int worker = 1; worker < m_size; ++worker) {
            m_threads.emplace_back([this, worker] { workerLoop(worker); });
        }
    } catch (const std::system_error& e) {
        // Out of memory or of threads: the ones started must be joined, or their destruction aborts.
        stop();
        throw Error(ErrorKind::resourceLimit,
                    "cannot start " + std::to_string(m_size) + " compute threads: " + e.code().message());
    } catch (...) {
        stop();
        throw;
    }
}

ThreadPool::~ThreadPool()
{
    stop();
}

void ThreadPool::stop()
{
    m_stop.store(true);
    m_wake.fetch_add(1);
    m_wake.notify_all();
    for (std::thread& t : m_threads) {
        t.join();
    }
}

void ThreadPool::runChunks(int worker, uint64_t job)
{
    uint64_t claim = m_claim.load(std::memory_order_acquire);
    while (jobOf(claim) == job && nextOf(claim) < chunksOf(claim)) {
        if (!m_claim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel)) {
            continue;
        }
        // A claimed chunk is not done, so the job is not finished and its fields are current.
        const int64_t chunk = nextOf(claim);
        const int64_t chunks = chunksOf(claim);
        const int64_t grains = (m_count + m_grain - 1) / m_grain;
        const int64_t begin = std::min(m_count, grains * chunk / chunks * m_grain);
        const int64_t end = std::min(m_count, grains * (chunk + 1) / chunks * m_grain);
        if (begin < end) {
            (*m_body)(begin, end, worker);
        }
        m_done.fetch_add(1, std::memory_order_release);
        claim = m_claim.load(std::memory_order_acquire);
    }
}

void ThreadPool::parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t, int)>& body)
{
    grain = std::max<int64_t>(1, grain);
    if (m_size == 1 || count <= grain) {
        if (count > 0) {
            body(0, count, 0);
        }
        return;
    }
    m_body = &body;
    m_count = count;
    m_grain = grain;
    m_chunks = std::min((count + grain - 1) / grain, m_size * chunksPerWorker);
    m_done.store(0, std::memory_order_relaxed);
    m_job = (m_job + 1) & jobMask;
    m_claim.store(m_job << (2 * fieldBits) | static_cast<uint64_t>(m_chunks) << fieldBits, std::memory_order_release);
    m_wake.fetch_add(1, std::memory_order_release);
    m_wake.notify_all();
    runChunks(0, m_job);
    for (int spins = 0; m_done.load(std::memory_order_acquire) < m_chunks;) {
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
        for (int spins = 0; m_wake.load(std::memory_order_acquire) == seen; ++spins) {
            if (spins < spinRounds) {
                pause();
            } else {
                m_wake.wait(seen);
            }
        }
        seen = m_wake.load(std::memory_order_acquire);
        if (m_stop.load()) {
            return;
        }
        runChunks(worker, jobOf(m_claim.load(std::memory_order_acquire)));
    }
}

} // namespace voxlet::engine
