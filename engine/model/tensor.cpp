// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/tensor.h"

namespace voxlet::engine {

// Gives the byte size and printable name of element types, and the element count and printable
// shape of tensors.
std::size_t elementSize(DType type)
{
    switch (type) {
    case DType::f32:
    case DType::u32:
        return 4;
    case DType::f16:
        return 2;
    case DType::u8:
        return 1;
    }
    // Reached only by a number outside the enum, which a cast can produce.
    return 0;
}

const char* dtypeName(DType type)
{
    switch (type) {
    case DType::f32:
        return "f32";
    case DType::f16:
        return "f16";
    case DType::u8:
        return "u8";
    case DType::u32:
        return "u32";
    }
    return "unknown";
}

int64_t TensorView::elementCount() const
{
    // Starting at 1 makes an empty shape count as one element, and a zero dimension gives 0.
    int64_t count = 1;
    for (int64_t d : shape) {
        count *= d;
    }
    return count;
}

std::string shapeText(const std::vector<int64_t>& shape)
{
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return text + ")";
}

} // namespace voxlet::engine
