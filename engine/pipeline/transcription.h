// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/search/decoding_options.h"
#include "engine/search/token_source.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace voxlet::engine {

// Called after each chunk with the chunks done and their total.
using ChunkProgress = std::function<void(std::size_t done, std::size_t total)>;

// Transcribes 16 kHz mono samples. Audio longer than one window is cut at pauses into chunks
// of at most one window (chunkAtPauses); each chunk is decoded window by window, each window
// with temperature fallback, silent windows giving no text. Returns one text per chunk, in
// order (an empty one for a chunk that was all silence); the caller joins them.
//
// The language, when none is given, is detected once, from the first window. Throws
// Error(invalidArgument) for a language the model does not have.
std::vector<std::string> transcribe(TokenSource& source, std::span<const float> samples,
                                    const DecodingOptions& options = {}, const ChunkProgress& progress = {});

} // namespace voxlet::engine
