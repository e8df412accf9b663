// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace voxlet::engine {

// The length of a text in UTF-8 over the length of its zlib compression (default level), with
// white space at both ends left out: high for repetitive text, the decoder's typical failure.
// 0 for an empty text.
double compressionRatio(std::string_view text);

} // namespace voxlet::engine
