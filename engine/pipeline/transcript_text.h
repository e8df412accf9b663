// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace voxlet::engine {

// The pieces of a recording as one text: neighbours joined by one space, nothing trimmed or
// dropped (an empty piece still adds its separator).
std::string joinPieces(const std::vector<std::string>& pieces);

// The text as it is delivered: every bracketed annotation ("[noise]", up to the first closing
// bracket; brackets do not nest) removed, each run of two or more white-space characters
// (line breaks included) made one space, and white space trimmed at both ends. A single line
// break between words stays. UTF-8 in and out; Unicode spaces count as white space.
std::string cleanTranscript(std::string_view text);

} // namespace voxlet::engine
