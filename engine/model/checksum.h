// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace voxlet::engine {

// A fast 64-bit checksum (four independent multiply-rotate lanes) for detecting damaged
// model files; not a cryptographic hash.
uint64_t checksum64(std::span<const std::byte> bytes);

// The same checksum over bytes given piece by piece, so that a file can be checked as it is
// written: add() the pieces in order, then finish().
class Checksum64
{
public:
    Checksum64();
    void add(std::span<const std::byte> bytes);
    uint64_t finish() const;

private:
    uint64_t m_lanes[4];
    std::byte m_pending[32]; // bytes short of a whole block
    std::size_t m_pendingSize = 0;
    uint64_t m_size = 0;
};

} // namespace voxlet::engine
