// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/engine/scripted_source.h"

#include <algorithm>
#include <stdexcept>

namespace voxlet::engine::testing {

namespace {

// Plays the part of a speech model for the search code, with a test's script deciding the logits.
// encodeWindow opens a window, then each logits call logs the sequence, works out how far sampling
// has got and hands that to the script as a Step. The order matters: a window must come first, and
// a one-token request starts each attempt within it.
std::vector<std::string> scriptedPieces()
{
    std::vector<std::string> pieces;
    // The count-and-character constructor keeps byte 0 as a string of length one. The bytes take
    // positions 0 to 255, so " the" lands at 256 and " w0" at 265.
    for (int byte = 0; byte < 256; ++byte)
        pieces.emplace_back(1, static_cast<char>(byte));
    for (const std::string& word : ScriptedTokenSource::words)
        pieces.push_back(" " + word);
    return pieces;
}

} // namespace

const std::vector<std::string> ScriptedTokenSource::words = [] {
    std::vector<std::string> list {"the", "hello", "world", "quiet", "again", "a", "b", "c", "d"};
    for (int i = 0; i < 64; ++i)
        list.push_back("w" + std::to_string(i));
    return list;
}();

ScriptedTokenSource::ScriptedTokenSource(Script script, int32_t windowPositions, int32_t textContext,
                                         int32_t vocabularySize)
    : m_script(std::move(script))
    , m_vocabulary(scriptedPieces(), vocabularySize)
    , m_windowPositions(windowPositions)
    , m_textContext(textContext)
    , m_logits(static_cast<std::size_t>(vocabularySize))
{
}

void ScriptedTokenSource::encodeWindow(std::span<const float> samples)
{
    // Keeps the pointer, not the samples, so a test can tell where in its own audio the window
    // began; that audio must still be alive when it looks.
    m_windows.push_back({samples.data(), samples.size()});
    m_attempts.push_back(0);
}

std::span<const float> ScriptedTokenSource::logits(std::span<const TokenId> sequence)
{
    if (m_windows.empty())
        throw std::logic_error("logits asked for before a window was encoded");
    if (sequence.size() == 1)
        ++m_attempts.back();
    m_requests.emplace_back(sequence.begin(), sequence.end());
    // The start sequence ends at the first token that is not start-of-transcript, a language,
    // a task or no-timestamps.
    const SpecialTokens& s = special();
    // The sequence must not be empty, as the search starts at its second token. For start,
    // language, transcribe, timestamp, word it stops at the timestamp, giving sampled = 2.
    const auto sampledFrom = std::find_if(sequence.begin() + 1, sequence.end(), [&](TokenId t) {
        const bool language = t >= s.firstLanguage && t < s.firstLanguage + s.languageCount;
        return !language && t != s.transcribe && t != s.translate && t != s.noTimestamps;
    });
    std::fill(m_logits.begin(), m_logits.end(), base);
    const Step step {static_cast<int>(m_windows.size()) - 1, m_attempts.back() - 1, sequence,
                     static_cast<std::size_t>(sequence.end() - sampledFrom)};
    m_script(*this, step, m_logits);
    // The span views a buffer that the next call overwrites.
    return m_logits;
}

TokenId ScriptedTokenSource::word(const std::string& text) const
{
    const auto id = m_vocabulary.find(" " + text);
    if (!id)
        throw std::invalid_argument("no scripted word " + text);
    return *id;
}

int ScriptedTokenSource::attemptsInWindow(int window) const
{
    return m_attempts.at(static_cast<std::size_t>(window));
}

void followPlan(const std::vector<TokenId>& plan, const ScriptedTokenSource::Step& step, const SpecialTokens& special,
                std::vector<float>& logits)
{
    // A plan of two tokens answers sampled 0 and 1, then end-of-text from 2 on; an empty plan ends
    // at once.
    const TokenId next = step.sampled < plan.size() ? plan[step.sampled] : special.endOfText;
    logits[static_cast<std::size_t>(next)] = 20.0f;
}

} // namespace voxlet::engine::testing
