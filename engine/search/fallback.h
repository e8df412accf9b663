// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/search/window_decoder.h"

namespace voxlet::engine {

// Whether an attempt is too poor to keep: too repetitive (compression ratio), too unlikely
// (average log-probability), or unlikely from its first token. A silent window never is: a
// higher temperature would only make up words for it.
bool needsFallback(const DecodedWindow& attempt, const DecodingOptions& options);

// Decodes the current window at the options' temperature, then again at each increment while
// the attempt needs a fallback, at most temperatureFallbackCount times; returns the last attempt.
DecodedWindow decodeWithFallback(WindowDecoder& decoder, std::optional<TokenId> language, TokenSampler& sampler,
                                 const DecodingOptions& options);

} // namespace voxlet::engine
