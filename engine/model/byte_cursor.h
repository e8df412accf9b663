// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/engine_error.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

namespace voxlet::engine {

// Walks a byte range front to back with one offset; read copies out a fixed-size value and take
// hands out a view, both through the one bounds check in take. Values are copied without byte
// swapping, hence the demand on the host. Views borrow the caller's memory.
static_assert(std::endian::native == std::endian::little, "model files are little-endian");

// Reads little-endian values from a byte range; running past its end is a corrupt file.
class ByteCursor
{
public:
    ByteCursor(std::span<const std::byte> bytes, std::string what)
        : m_bytes(bytes)
        , m_what(std::move(what))
    {
    }

    template <typename T>
    requires std::is_trivially_copyable_v<T> T read(const char* field)
    {
        T value;
        // Copied rather than cast, because variable-length fields can leave the offset unaligned
        // for T.
        std::memcpy(&value, take(sizeof(T), field).data(), sizeof(T));
        return value;
    }

    std::span<const std::byte> take(std::size_t count, const char* field)
    {
        // Comparing with what remains, not adding to the offset, keeps a huge count from wrapping
        // around.
        if (count > remaining()) {
            throw Error(ErrorKind::corrupt,
                        m_what + " is truncated: " + field + " needs " + std::to_string(count) + " bytes at offset "
                            + std::to_string(m_offset) + ", " + std::to_string(remaining()) + " remain");
        }
        auto part = m_bytes.subspan(m_offset, count);
        m_offset += count;
        return part;
    }

    std::size_t offset() const { return m_offset; }
    std::size_t remaining() const { return m_bytes.size() - m_offset; }
    bool atEnd() const { return remaining() == 0; }
    const std::string& what() const { return m_what; }

private:
    std::span<const std::byte> m_bytes;
    std::size_t m_offset = 0;
    std::string m_what;
};

} // namespace voxlet::engine
