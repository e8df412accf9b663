// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/special_tokens.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace voxlet::engine {

// The tokenizer: token ids to the bytes they stand for and back. The model file stores the
// byte-level pieces; the control tokens after them are made up from the vocabulary size.
class Vocabulary
{
public:
    Vocabulary() = default;
    // pieces[i] is the bytes of token i. Throws Error when nVocab has no special-token layout or
    // the stored pieces run into the control tokens.
    Vocabulary(std::vector<std::string> pieces, int32_t nVocab);

    int32_t size() const { return m_nVocab; }
    int32_t storedCount() const { return static_cast<int32_t>(m_pieces.size()); }
    const SpecialTokens& special() const { return m_special; }

    // The bytes of a stored token; a readable name such as "[_SOT_]" for a control token.
    std::string tokenBytes(TokenId id) const;
    // The id of a stored piece with exactly these bytes.
    std::optional<TokenId> find(std::string_view bytes) const;

    // The text of a token sequence: control tokens dropped, the pieces' bytes joined, and any
    // byte sequence that is not valid UTF-8 (a character cut between tokens) replaced by U+FFFD.
    std::string decode(std::span<const TokenId> ids) const;

    const std::vector<std::string>& pieces() const { return m_pieces; }

private:
    std::vector<std::string> m_pieces;
    std::unordered_map<std::string, TokenId> m_ids;
    int32_t m_nVocab = 0;
    SpecialTokens m_special;
};

// Replaces every invalid UTF-8 sequence of bytes with U+FFFD.
std::string toValidUtf8(std::string_view bytes);

} // namespace voxlet::engine
