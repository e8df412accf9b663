// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/pipeline/transcript_text.h"

#include <cstdint>

namespace voxlet::engine {

namespace {

// The length in bytes of the white-space character at `at`, or 0. ASCII white space and the
// Unicode space separators and line breaks a transcript can carry.
std::size_t whiteSpaceAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<uint8_t>(text[i]) : 0; };
    const uint8_t first = byte(at);
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return 1;
    if (first == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) // next line, no-break space
        return 2;
    if (first == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) // ogham space mark
        return 3;
    if (first == 0xE2 && byte(at + 1) == 0x80) {
        const uint8_t third = byte(at + 2);
        // en quad to hair space, line and paragraph separators, narrow no-break space
        if ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF)
            return 3;
    }
    if (first == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) // medium mathematical space
        return 3;
    if (first == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) // ideographic space
        return 3;
    return 0;
}

std::string withoutAnnotations(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('[', at);
        const std::size_t close = open == std::string_view::npos ? open : text.find(']', open + 1);
        if (close == std::string_view::npos) {
            kept.append(text.substr(at));
            break;
        }
        kept.append(text.substr(at, open - at));
        at = close + 1;
    }
    return kept;
}

} // namespace

std::string joinPieces(const std::vector<std::string>& pieces)
{
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += pieces[i];
    }
    return text;
}

std::string cleanTranscript(std::string_view text)
{
    const std::string kept = withoutAnnotations(text);
    std::string collapsed;
    collapsed.reserve(kept.size());
    std::size_t at = 0;
    while (at < kept.size()) {
        std::size_t runEnd = at;
        int runLength = 0;
        while (const std::size_t width = whiteSpaceAt(kept, runEnd)) {
            runEnd += width;
            ++runLength;
        }
        if (runLength >= 2) {
            collapsed += ' ';
            at = runEnd;
        } else if (runLength == 1) {
            collapsed.append(kept, at, runEnd - at);
            at = runEnd;
        } else {
            collapsed += kept[at++];
        }
    }
    std::size_t begin = 0;
    std::size_t end = collapsed.size();
    while (begin < end) {
        const std::size_t width = whiteSpaceAt(collapsed, begin);
        if (width == 0)
            break;
        begin += width;
    }
    // Trailing white space: step back over whole characters found from the front.
    std::size_t lastNonSpace = begin;
    for (std::size_t i = begin; i < end;) {
        const std::size_t width = whiteSpaceAt(collapsed, i);
        if (width == 0) {
            ++i;
            lastNonSpace = i;
        } else {
            i += width;
        }
    }
    return collapsed.substr(begin, lastNonSpace - begin);
}

} // namespace voxlet::engine
