// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as one part of a variant folder: an Error or a checked part, never a crash.
// Checksums are skipped so that mutations reach the structural checks behind them.
#include "engine/engine_error.h"
#include "engine/model/model.h"
#include "engine/model/part_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace voxlet::engine;
    try {
        const PartContents part
            = readPartFile({reinterpret_cast<const std::byte*>(data), size}, "fuzz input", ChecksumCheck::skip);
        checkPart(part);
    } catch (const Error&) {
    }
    return 0;
}
