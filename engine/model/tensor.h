// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace voxlet::engine {

// Element types the engine stores. The numbers are written to variant files: never reuse one.
enum class DType : uint32_t
{
    f32 = 0,
    f16 = 1,
    u8 = 2,
    u32 = 3,
};

std::size_t elementSize(DType type);
const char* dtypeName(DType type);

// A named, read-only view of a tensor's elements in memory owned elsewhere (a mapped file).
// The shape is outermost dimension first, as NumPy and PyTorch write it.
struct TensorView
{
    std::string name;
    DType type = DType::f32;
    std::vector<int64_t> shape;
    std::span<const std::byte> bytes;

    int64_t elementCount() const;
    const float* f32() const { return reinterpret_cast<const float*>(bytes.data()); }
    const uint16_t* f16() const { return reinterpret_cast<const uint16_t*>(bytes.data()); }
};

// "(384, 80, 3)" for messages.
std::string shapeText(const std::vector<int64_t>& shape);

} // namespace voxlet::engine
