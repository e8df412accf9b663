// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/pipeline/transcription.h"

#include "engine/audio/audio_decoder.h"
#include "engine/audio/chunking.h"
#include "engine/engine_error.h"
#include "engine/search/fallback.h"
#include "engine/search/language_detection.h"
#include "engine/search/no_speech.h"
#include "engine/search/window_progress.h"

#include <cmath>
#include <optional>

namespace voxlet::engine {

namespace {

// Cuts a recording into chunks and decodes each into one text. Within a chunk, ChunkDecoder moves
// a window along the samples: it encodes, decodes with fallback, then either skips the window as
// silent or keeps tokens and advances as windowProgress says. One ChunkDecoder serves the whole
// recording, so the settled language and the sampler carry over from chunk to chunk. It holds the
// source and the options by reference, so both must outlive it.
class ChunkDecoder
{
public:
    ChunkDecoder(TokenSource& source, const DecodingOptions& options)
        : m_source(source)
        , m_options(options)
        , m_decoder(source, options)
        , m_sampler(options.seed, options.topK)
        , m_clipSamples(static_cast<std::size_t>(std::max(0.0, options.windowClipTime) * kSampleRate))
    {
        const SpecialTokens& special = source.vocabulary().special();
        // A model that is not multilingual ignores a requested language instead of throwing.
        if (special.multilingual && !options.language.empty()) {
            m_language = special.languageToken(options.language);
            if (!m_language)
                throw Error(ErrorKind::invalidArgument, "the model has no language '" + options.language + "'");
        }
    }

    std::string decode(std::span<const float> chunk)
    {
        const SpecialTokens& special = m_source.vocabulary().special();
        std::vector<TokenId> kept;
        for (std::size_t seek = 0; seek < chunk.size();) {
            const auto window = chunk.subspan(seek, std::min(m_source.windowSamples(), chunk.size() - seek));
            m_source.encodeWindow(window);
            const DecodedWindow result = decodeWithFallback(m_decoder, language(), m_sampler, m_options);
            if (isSilent(result.noSpeechProb, result.averageLogProb, m_options)) {
                seek += window.size();
                continue;
            }
            // Looks at this chunk alone: false for the window that reaches its end, even when more
            // chunks follow.
            const bool audioContinues = seek + window.size() < chunk.size();
            const WindowProgress progress
                = windowProgress(result.tokens, special, window.size(), audioContinues, m_clipSamples);
            kept.insert(kept.end(), result.tokens.begin(),
                        result.tokens.begin() + static_cast<std::ptrdiff_t>(progress.keptTokens));
            // advance must be above 0 for the loop to move on. In a chunk of 400000 samples, a
            // first advance of 300000 leaves at most 100000 for the next window.
            seek += progress.advance;
        }
        // Decoding the tokens of all windows together lets a character whose bytes are split
        // between two windows come out whole.
        return m_source.vocabulary().decode(kept);
    }

private:
    // Settled at the first window, which was just encoded.
    std::optional<TokenId> language()
    {
        const SpecialTokens& special = m_source.vocabulary().special();
        // Without detection a multilingual model falls back to English; for other models the
        // result stays empty.
        if (!m_language && special.multilingual)
            m_language = m_options.detectLanguage ? detectLanguage(m_source) : special.languageToken("en");
        return m_language;
    }

    TokenSource& m_source;
    const DecodingOptions& m_options;
    WindowDecoder m_decoder;
    TokenSampler m_sampler;
    std::size_t m_clipSamples;
    std::optional<TokenId> m_language;
};

} // namespace

std::vector<std::string> transcribe(TokenSource& source, std::span<const float> samples, const DecodingOptions& options,
                                    const ChunkProgress& progress)
{
    ChunkDecoder decoder(source, options);
    const std::vector<SampleRange> chunks = chunkAtPauses(samples, source.windowSamples());
    std::vector<std::string> texts;
    for (const SampleRange& chunk : chunks) {
        texts.push_back(decoder.decode(samples.subspan(chunk.begin, chunk.size())));
        // Calling an empty std::function would throw. The text is already added, so the first
        // report says 1 done.
        if (progress)
            progress(texts.size(), chunks.size());
    }
    return texts;
}

} // namespace voxlet::engine
