// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/search/token_source.h"

namespace voxlet::engine {

// The language token the model finds likeliest right after start-of-transcript, for the window
// last encoded on the source. Throws Error(invalidArgument) for an English-only model.
TokenId detectLanguage(TokenSource& source);

} // namespace voxlet::engine
