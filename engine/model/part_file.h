// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/model/hparams.h"
#include "engine/model/tensor.h"
#include "engine/model/weights_layout.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace voxlet::engine {

// The engine's own form of one model part, made to be memory-mapped and used in place:
//
//   header (128 bytes): magic "VXLPART\0", u32 format version, u32 part, 11 × i32 hyper-parameters,
//     u32 tensor count, u64 table offset, u64 data offset, u64 data size, u64 file size,
//     u64 checksum of every byte after the header, u64 checksum of the header bytes before it
//   table: one 128-byte entry per tensor: name (64 bytes, NUL-padded), u32 element type,
//     u32 dimension count, 4 × i64 dimensions (outermost first), u64 offset in the data, u64 size
//   data: each tensor starts on a 64-byte boundary.
//
// Everything is little-endian. A new layout gets a new version; readers refuse versions they
// do not know.
namespace part_format {
inline constexpr char magic[8] = {'V', 'X', 'L', 'P', 'A', 'R', 'T', '\0'};
inline constexpr uint32_t version = 1;
inline constexpr std::size_t headerSize = 128;
inline constexpr std::size_t entrySize = 128;
inline constexpr std::size_t entryUsed = 120;
inline constexpr std::size_t nameSize = 64;
inline constexpr std::size_t maxDims = 4;
inline constexpr std::size_t alignment = 64;
} // namespace part_format

// A tensor to write. Its bytes are made only when the writer reaches it, so that a part is
// never in memory whole: fill writes exactly `size` bytes into the span it is given.
struct PartTensor
{
    std::string name;
    DType type = DType::f32;
    std::vector<int64_t> shape;
    std::size_t size = 0;
    std::function<void(std::span<std::byte>)> fill;

    // A tensor whose bytes exist already; they are borrowed until it is written.
    static PartTensor borrowing(std::string name, DType type, std::vector<int64_t> shape,
                                std::span<const std::byte> bytes);
};

// Writes a part file at path, one tensor at a time. Throws Error(io) when it cannot be written.
void writePartFile(const std::string& path, ModelPart part, const HyperParams& hp,
                   const std::vector<PartTensor>& tensors);

// A part file's checked contents; views point into the given bytes.
struct PartContents
{
    ModelPart part = ModelPart::melSpectrogram;
    HyperParams hparams;
    std::vector<TensorView> tensors;

    // Throws Error(corrupt) naming the part when the tensor is missing.
    const TensorView& tensor(const std::string& name) const;
};

enum class ChecksumCheck
{
    verify,
    skip, // for fuzzing, so that damaged structure reaches the checks behind the checksum
};

// Checks everything (magic, version, checksums, every shape and offset against the size) and
// throws Error (format, unsupported or corrupt) with a clear message on any fault.
PartContents readPartFile(std::span<const std::byte> bytes, const std::string& what,
                          ChecksumCheck checksums = ChecksumCheck::verify);

} // namespace voxlet::engine
