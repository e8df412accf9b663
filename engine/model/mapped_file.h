// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace voxlet::engine {

// A whole file mapped read-only into memory. For a model, its pages are read in up front so
// that the first transcription does not pay for page faults; a file read once, front to back,
// is read as it is touched and its pages released when done with.
class MappedFile
{
public:
    enum class Reading
    {
        upFront,
        onceThrough,
    };

    // Throws Error(io) naming the path when the file cannot be opened or mapped.
    explicit MappedFile(const std::string& path, Reading reading = Reading::upFront);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(m_data), m_size}; }
    const std::string& path() const { return m_path; }

    // Gives back the memory of the whole pages within `range` (of bytes()); touching them again
    // reads them again.
    void release(std::span<const std::byte> range) const;

private:
    std::string m_path;
    void* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace voxlet::engine
