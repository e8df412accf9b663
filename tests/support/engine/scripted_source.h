// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/search/token_source.h"

#include <functional>
#include <string>
#include <vector>

namespace voxlet::engine::testing {

// A token source whose logits a test writes. Its vocabulary stores the 256 single bytes, then
// the words of `words` (each with a leading space), then nothing up to the control tokens.
class ScriptedTokenSource final : public TokenSource
{
public:
    // What the search asked for: the window (counted from 0 at each encodeWindow), the attempt
    // within it (counted from 0 at each request for start-of-transcript alone) and the sequence.
    struct Step
    {
        int window = 0;
        int attempt = 0;
        std::span<const TokenId> sequence;
        std::size_t sampled = 0; // tokens after the start sequence
    };
    // Fills in the logits of one step; they start at `base` everywhere.
    using Script = std::function<void(const ScriptedTokenSource&, const Step&, std::vector<float>& logits)>;

    static constexpr float base = -20.0f;

    explicit ScriptedTokenSource(Script script, int32_t windowPositions = 1500, int32_t textContext = 448,
                                 int32_t vocabularySize = 51864);

    const Vocabulary& vocabulary() const override { return m_vocabulary; }
    int32_t textContext() const override { return m_textContext; }
    int32_t windowPositions() const override { return m_windowPositions; }
    void encodeWindow(std::span<const float> samples) override;
    std::span<const float> logits(std::span<const TokenId> sequence) override;

    TokenId word(const std::string& text) const; // " " + text
    TokenId timestamp(int position) const { return m_vocabulary.special().timestampBegin + position; }
    const SpecialTokens& special() const { return m_vocabulary.special(); }

    // Every window encoded, as where its samples start and how many there are.
    struct Window
    {
        const float* data;
        std::size_t size;
    };
    const std::vector<Window>& windows() const { return m_windows; }
    // Every sequence asked about, in order.
    const std::vector<std::vector<TokenId>>& requests() const { return m_requests; }
    int attemptsInWindow(int window) const;

    static const std::vector<std::string> words;

private:
    Script m_script;
    Vocabulary m_vocabulary;
    int32_t m_windowPositions;
    int32_t m_textContext;
    std::vector<float> m_logits;
    std::vector<Window> m_windows;
    std::vector<std::vector<TokenId>> m_requests;
    std::vector<int> m_attempts;
};

// Makes the plan's tokens the confident choices of successive sampling steps, then
// end-of-text.
void followPlan(const std::vector<TokenId>& plan, const ScriptedTokenSource::Step& step, const SpecialTokens& special,
                std::vector<float>& logits);

} // namespace voxlet::engine::testing
