// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace voxlet::engine {

// A fast 64-bit checksum (four independent multiply-rotate lanes) for detecting damaged
// model files; not a cryptographic hash.
uint64_t checksum64(std::span<const std::byte> bytes);

} // namespace voxlet::engine
