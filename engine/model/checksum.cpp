// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/checksum.h"

#include <bit>
#include <cstring>

namespace voxlet::engine {

namespace {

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

uint64_t checksum64(std::span<const std::byte> bytes)
{
    uint64_t lanes[4] = {prime1 + prime2, prime2, 0, 0 - prime1};
    const std::byte* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 32; left -= 32, p += 32) {
        for (int i = 0; i < 4; ++i) {
            lanes[i] = mixIn(lanes[i], word(p + 8 * i));
        }
    }
    uint64_t h = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) + std::rotl(lanes[3], 18);
    h ^= bytes.size();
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

} // namespace voxlet::engine
