// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/checksum.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace voxlet::engine {

namespace {

// Hashes input in 32-byte blocks, eight bytes to each of four lanes, then folds lanes, total
// length and leftover bytes into one value. Bytes short of a block wait in m_pending, so the
// result does not depend on how the input was cut into pieces.
constexpr uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t prime3 = 0x165667B19E3779F9ull;

uint64_t word(const std::byte* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

uint64_t mixIn(uint64_t lane, uint64_t w)
{
    return std::rotl(lane + w * prime2, 31) * prime1;
}

} // namespace

Checksum64::Checksum64()
    : m_lanes {prime1 + prime2, prime2, 0, 0 - prime1}
    , m_pending {}
{
}

void Checksum64::add(std::span<const std::byte> bytes)
{
    // An empty span may carry no pointer at all, which memcpy must not be given.
    if (bytes.empty())
        return;
    m_size += bytes.size();
    const std::byte* p = bytes.data();
    std::size_t left = bytes.size();
    if (m_pendingSize > 0) {
        // With 20 bytes pending, a 50-byte piece gives 12 to fill the block, then one whole block
        // of 32, and leaves 6 pending.
        const std::size_t taken = std::min(left, sizeof m_pending - m_pendingSize);
        std::memcpy(m_pending + m_pendingSize, p, taken);
        m_pendingSize += taken;
        p += taken;
        left -= taken;
        // Without this return the last lines would set m_pendingSize to zero and lose the buffered
        // bytes.
        if (m_pendingSize < sizeof m_pending) {
            return;
        }
        for (int i = 0; i < 4; ++i) {
            m_lanes[i] = mixIn(m_lanes[i], word(m_pending + 8 * i));
        }
        m_pendingSize = 0;
    }
    for (; left >= 32; left -= 32, p += 32) {
        for (int i = 0; i < 4; ++i) {
            m_lanes[i] = mixIn(m_lanes[i], word(p + 8 * i));
        }
    }
    std::memcpy(m_pending, p, left);
    m_pendingSize = left;
}

uint64_t Checksum64::finish() const
{
    uint64_t h
        = std::rotl(m_lanes[0], 1) + std::rotl(m_lanes[1], 7) + std::rotl(m_lanes[2], 12) + std::rotl(m_lanes[3], 18);
    h ^= m_size;
    const std::byte* p = m_pending;
    std::size_t left = m_pendingSize;
    // Up to 31 bytes are left here: 29 are taken as three words and five single bytes.
    for (; left >= 8; left -= 8, p += 8) {
        h = std::rotl(h ^ mixIn(0, word(p)), 27) * prime1 + prime3;
    }
    for (; left > 0; --left, ++p) {
        h = std::rotl(h ^ (static_cast<uint64_t>(*p) * prime3), 11) * prime1;
    }
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    h ^= h >> 32;
    return h;
}

uint64_t checksum64(std::span<const std::byte> bytes)
{
    Checksum64 sum;
    sum.add(bytes);
    return sum.finish();
}

} // namespace voxlet::engine
