// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/mapped_file.h"

#include "engine/engine_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxlet::engine {

namespace {

[[noreturn]] void fail(const std::string& path, const char* what, int error)
{
    throw Error(ErrorKind::io, "cannot " + std::string(what) + " " + path + ": " + std::strerror(error));
}

} // namespace

MappedFile::MappedFile(const std::string& path)
    : m_path(path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(path, "open", errno);
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        fail(path, "read", error);
    }
    m_size = static_cast<std::size_t>(info.st_size);
    if (m_size > 0) {
        m_data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (m_data == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            m_data = nullptr;
            fail(path, "map", error);
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    if (m_data) {
        ::munmap(m_data, m_size);
    }
}

} // namespace voxlet::engine
