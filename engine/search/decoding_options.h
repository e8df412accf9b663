// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/special_tokens.h"

#include <cstdint>
#include <string>
#include <vector>

namespace voxlet::engine {

enum class DecodingTask
{
    transcribe,
    translate, // to English; multilingual models only
};

// How windows are decoded. The defaults are the settings the program always uses. The start
// sequence (start-of-transcript, language, task) is always given to the decoder before
// sampling, and control and timestamp tokens never reach the text.
struct DecodingOptions
{
    DecodingTask task = DecodingTask::transcribe;
    std::string language; // a code such as "en"; empty: none given
    bool detectLanguage = true; // from the first window, when no language is given

    // The first attempt's temperature; each fallback adds the increment, at most count times.
    double temperature = 0.0;
    double temperatureIncrementOnFallback = 0.2;
    int temperatureFallbackCount = 5;

    int sampleLength = 224; // most tokens sampled per window (also bounded by the text context)
    int topK = 5; // candidates sampled from at a non-zero temperature
    uint64_t seed = 0; // of the sampling generator, so that runs repeat exactly

    bool withoutTimestamps = false;
    // A window that ends with a single timestamp moves on to at most this many seconds before
    // the window's end.
    double windowClipTime = 1.0;

    bool suppressBlank = false; // no blank or end-of-text as the first text token
    std::vector<TokenId> suppressTokens; // never sampled

    // An attempt falls back to the next temperature when its text compresses better than this
    // (zlib), its average log-probability is below this, or its first token's is below this.
    double compressionRatioThreshold = 2.4;
    double logProbThreshold = -1.0;
    double firstTokenLogProbThreshold = -1.5;
    // A window whose no-speech probability is above this, and whose average log-probability
    // is below logProbThreshold, is silent: it gives no text.
    double noSpeechThreshold = 0.6;
};

} // namespace voxlet::engine
