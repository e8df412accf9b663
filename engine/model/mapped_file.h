// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace voxlet::engine {

// A whole file mapped read-only into memory, its pages read in up front so that the first
// transcription does not pay for page faults.
class MappedFile
{
public:
    // Throws Error(io) naming the path when the file cannot be opened or mapped.
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(m_data), m_size}; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    void* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace voxlet::engine
