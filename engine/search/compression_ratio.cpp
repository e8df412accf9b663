// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/search/compression_ratio.h"

#include "engine/engine_error.h"

#include <vector>
#include <zlib.h>

namespace voxlet::engine {

namespace {

// Measures how repetitive a text is by compressing its trimmed bytes in memory and dividing the
// two lengths.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace

double compressionRatio(std::string_view text)
{
    text = trimmed(text);
    // Also reached by text that is only white space. zlib's output for no input still has a few
    // bytes, so this case is settled without it.
    if (text.empty())
        return 0.0;
    // size goes in as the buffer's capacity, the worst case for this input, and compress2 replaces
    // it with the bytes written. 300 bytes packed into 100 give 3.0.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> compressed(size);
    const int status = compress2(compressed.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                                 static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
    if (status != Z_OK)
        throw Error(ErrorKind::resourceLimit, "zlib could not compress a decoded text");
    return static_cast<double>(text.size()) / static_cast<double>(size);
}

} // namespace voxlet::engine
