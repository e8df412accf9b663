// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/mapped_file.h"

#include "engine/engine_error.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxlet::engine {

namespace {

// Maps a regular file read-only for the lifetime of the object and turns system failures into
// Error(io) with the path and the system's message. The descriptor is closed as soon as the
// mapping exists, since a mapping does not need it. release can give pages back early, and the
// destructor unmaps the rest.
[[noreturn]] void fail(const std::string& path, const char* what, int error)
{
    throw Error(ErrorKind::io, "cannot " + std::string(what) + " " + path + ": " + std::strerror(error));
}

} // namespace

MappedFile::MappedFile(const std::string& path, Reading reading)
    : m_path(path)
{
    // Non-blocking, so that a FIFO in place of a file is refused below instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fail(path, "open", errno);
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISREG(info.st_mode) ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        fail(path, "read", error);
    }
    m_size = static_cast<std::size_t>(info.st_size);
    // An empty file is left unmapped, because mmap refuses a length of zero; bytes() is then an
    // empty span.
    if (m_size > 0) {
        const int populate = reading == Reading::upFront ? MAP_POPULATE : 0;
        m_data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | populate, fd, 0);
        if (m_data == MAP_FAILED) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            m_data = nullptr;
            fail(path, "map", error);
        }
    }
    ::close(fd);
}

void MappedFile::release(std::span<const std::byte> range) const
{
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down, so pages shared with neighbouring bytes stay. With
    // 4096-byte pages, bytes 5000 to 13000 release only 8192 to 12288.
    const auto begin = (reinterpret_cast<uintptr_t>(range.data()) + page - 1) / page * page;
    const auto end = reinterpret_cast<uintptr_t>(range.data() + range.size()) / page * page;
    if (end > begin) {
        // Advice only: a failure leaves the pages in memory, which is still correct.
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
}

MappedFile::~MappedFile()
{
    if (m_data) {
        ::munmap(m_data, m_size);
    }
}

} // namespace voxlet::engine
