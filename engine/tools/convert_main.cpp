// SPDX-License-Identifier: GPL-3.0-or-later
// voxlet-convert-model <ggml-model.bin> <variant folder>: lays a downloaded model out for loading.
#include "engine/engine_error.h"
#include "engine/model/variant_converter.h"

#include <cstdio>
#include <new>

// Passes the model file and the target folder to the converter and turns the outcome into an exit
// code: 0 when it returns, 1 when it throws a standard exception, 2 when the argument count is
// wrong.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: voxlet-convert-model <ggml-model.bin> <variant folder>\n");
        return 2;
    }
    try {
        voxlet::engine::convertGgmlToVariant(argv[1], argv[2]);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "voxlet-convert-model: not enough memory\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "voxlet-convert-model: %s\n", e.what());
        return 1;
    }
    return 0;
}
