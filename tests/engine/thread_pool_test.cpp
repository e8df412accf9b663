// SPDX-License-Identifier: GPL-3.0-or-later
// The compute thread pool where the system has no room for its threads. Kept out of the reference
// tests that run under qemu-user, where an address-space limit does not reach thread stacks.
#include "engine/engine_error.h"
#include "engine/forward/thread_pool.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace voxlet::engine {
namespace {

// Short of memory for thread stacks, a pool is refused with an error the caller reports, and the
// threads it had started are stopped rather than aborting the program.
[[noreturn]] void startPoolWithoutRoomForItsThreads()
{
    // Room for a few thread stacks beyond what the process has mapped, not for 64.
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (24 << 20);
    const rlimit space {limit, limit};
    ::setrlimit(RLIMIT_AS, &space);
    try {
        ThreadPool pool(64);
        std::_Exit(2);
    } catch (const Error& e) {
        std::_Exit(e.kind() == ErrorKind::resourceLimit ? 0 : 3);
    }
}

TEST(ThreadPool, ThreadsThatCannotStartAreAnError)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address space limit";
#endif
#endif
    EXPECT_EXIT(startPoolWithoutRoomForItsThreads(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace voxlet::engine
