// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/vocabulary.h"

#include "engine/engine_error.h"

namespace voxlet::engine {

// Maps token ids to bytes and back, and turns id sequences into valid UTF-8. The constructor
// derives the control tokens from the vocabulary size and indexes the stored pieces in m_ids;
// tokenBytes and decode then read m_pieces by id, while find goes through m_ids. A single piece
// may end in the middle of a character, so decode joins the bytes of the whole sequence before
// toValidUtf8 walks them with nextSequence.
Vocabulary::Vocabulary(std::vector<std::string> pieces, int32_t nVocab)
    : m_pieces(std::move(pieces))
    , m_nVocab(nVocab)
    , m_special(SpecialTokens::forVocabularySize(nVocab))
{
    // English-only files store the end-of-text token itself; nothing after it may be stored.
    if (static_cast<int64_t>(m_pieces.size()) > m_special.endOfText + 1) {
        throw Error(ErrorKind::corrupt,
                    "the vocabulary stores " + std::to_string(m_pieces.size())
                        + " tokens, more than its layout allows");
    }
    m_ids.reserve(m_pieces.size());
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        // try_emplace keeps the entry already there, so of two equal pieces the lower id is found:
        // with pieces a, b, a, looking up "a" gives 0.
        m_ids.try_emplace(m_pieces[i], static_cast<TokenId>(i));
    }
}

std::string Vocabulary::tokenBytes(TokenId id) const
{
    // Stored pieces win over the names below, so an end-of-text token that the file stores gives
    // its stored bytes, not "[_EOT_]".
    if (id >= 0 && id < storedCount()) {
        return m_pieces[static_cast<std::size_t>(id)];
    }
    const SpecialTokens& s = m_special;
    if (id == s.endOfText) {
        return "[_EOT_]";
    }
    if (id == s.startOfTranscript) {
        return "[_SOT_]";
    }
    if (auto code = s.languageCode(id); !code.empty()) {
        return "[_LANG_" + std::string(code) + "]";
    }
    if (id == s.translate) {
        return "[_TRANSLATE_]";
    }
    if (id == s.transcribe) {
        return "[_TRANSCRIBE_]";
    }
    if (id == s.startOfLm) {
        return "[_SOLM_]";
    }
    if (id == s.startOfPrevious) {
        return "[_PREV_]";
    }
    if (id == s.noSpeech) {
        return "[_NOSP_]";
    }
    if (id == s.noTimestamps) {
        return "[_NOT_]";
    }
    // The number is the offset from the first timestamp token: if timestampBegin is 50364, id
    // 50414 gives "[_TT_50]".
    if (id >= s.timestampBegin && id < m_nVocab) {
        return "[_TT_" + std::to_string(id - s.timestampBegin) + "]";
    }
    return "[_extra_token_" + std::to_string(id) + "]";
}

std::optional<TokenId> Vocabulary::find(std::string_view bytes) const
{
    auto found = m_ids.find(std::string(bytes));
    if (found == m_ids.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string Vocabulary::decode(std::span<const TokenId> ids) const
{
    std::string bytes;
    for (TokenId id : ids) {
        if (id >= 0 && id < storedCount() && !m_special.isSpecial(id)) {
            bytes += m_pieces[static_cast<std::size_t>(id)];
        }
    }
    return toValidUtf8(bytes);
}

namespace {

// How many bytes the UTF-8 sequence at the start of s takes, and whether it is valid. An
// invalid one spans its longest valid prefix (at least one byte), which becomes one U+FFFD, as
// Unicode recommends and as Python's "replace" does.
struct Sequence
{
    std::size_t length;
    bool valid;
};

Sequence nextSequence(std::string_view s)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        // Continuation bytes, 0xC0, 0xC1 and everything from 0xF5 up can start no sequence.
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char first = i == 1 ? low : 0x80;
        const unsigned char last = i == 1 ? high : 0xBF;
        // For the bytes E2 82 41 the loop stops at i = 2 and returns length 2: one U+FFFD replaces
        // E2 82, and 41 is read next as a letter.
        if (i >= s.size() || byte(i) < first || byte(i) > last) {
            return {i, false};
        }
    }
    return {length, true};
}

} // namespace

std::string toValidUtf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Sequence next = nextSequence(bytes);
        text += next.valid ? bytes.substr(0, next.length) : "\xEF\xBF\xBD";
        // The length is at least 1 even for an invalid sequence, so each round shortens bytes, and
        // nextSequence is not called on an empty view.
        bytes.remove_prefix(next.length);
    }
    return text;
}

} // namespace voxlet::engine
