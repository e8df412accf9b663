// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a ggml model file: an Error or a checked model, never a crash.
#include "engine/engine_error.h"
#include "engine/model/ggml_reader.h"
#include "engine/model/vocabulary.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace voxlet::engine;
    try {
        const GgmlModelFile file = readGgmlModel({reinterpret_cast<const std::byte*>(data), size});
        const Vocabulary vocabulary(file.tokens, file.hparams.nVocab);
        std::vector<TokenId> ids;
        for (TokenId id = 0; id < vocabulary.storedCount() && id < 64; ++id) {
            ids.push_back(id);
        }
        vocabulary.decode(ids);
    } catch (const Error&) {
    }
    return 0;
}
