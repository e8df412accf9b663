// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/part_file.h"

#include "engine/engine_error.h"
#include "engine/model/byte_cursor.h"
#include "engine/model/checksum.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace voxlet::engine {

namespace pf = part_format;

namespace {

// Writes and reads the binary form of a model part. On the way out, tensor sizes alone fix the
// table and the data offsets, the bytes are then streamed one tensor after another, and the header
// with its checksums is written last. On the way in, the header, the section layout, the body
// checksum and the table entries are checked in that order, each step relying on bounds the
// earlier ones proved. The result holds views into the caller's bytes, so those must outlive it.
// The field order in the writing helpers must match the reading ones exactly.
std::size_t alignUp(std::size_t n)
{
    // Integer division rounds down, so adding 63 first rounds up: 0 stays 0, 1 becomes 64, 64
    // stays 64 and 65 becomes 128.
    return (n + pf::alignment - 1) / pf::alignment * pf::alignment;
}

class ByteWriter
{
public:
    std::vector<std::byte> bytes;

    // Appends the value's in-memory bytes in host order with no padding between calls, so T must
    // be trivially copyable and the width of each argument is part of the format. That is why
    // callers cast explicitly.
    template <typename T> void put(const T& value)
    {
        const auto* p = reinterpret_cast<const std::byte*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    void putRaw(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const std::byte*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    // Takes the total size to reach, not the number of bytes to add; a size below the current one
    // would cut bytes off.
    void padTo(std::size_t size) { bytes.resize(size, std::byte {0}); }
};

// Builds the table and fills offsets with one entry per tensor, using only declared sizes; fill is
// not called here. Tensors of 100 and 10 bytes get offsets 0 and 128.
ByteWriter tensorTable(const std::vector<PartTensor>& tensors, std::vector<std::size_t>& offsets)
{
    ByteWriter table;
    std::size_t offset = 0;
    for (const PartTensor& t : tensors) {
        // A name may have at most 63 bytes, so its field keeps at least one NUL; the reader
        // refuses a name that fills all 64.
        if (t.name.size() >= pf::nameSize || t.shape.empty() || t.shape.size() > pf::maxDims) {
            throw Error(ErrorKind::invalidArgument, "tensor '" + t.name + "' cannot be stored");
        }
        const std::size_t start = table.bytes.size();
        table.putRaw(t.name.data(), t.name.size());
        table.padTo(start + pf::nameSize);
        table.put(static_cast<uint32_t>(t.type));
        table.put(static_cast<uint32_t>(t.shape.size()));
        // All four dimension slots are written, with 0 in the unused ones, to keep the later
        // fields at fixed positions.
        for (std::size_t d = 0; d < pf::maxDims; ++d) {
            table.put(d < t.shape.size() ? t.shape[d] : int64_t {0});
        }
        offsets.push_back(offset);
        // Offsets count from the start of the data section, not from the start of the file.
        table.put(static_cast<uint64_t>(offset));
        table.put(static_cast<uint64_t>(t.size));
        table.padTo(start + pf::entrySize);
        offset = alignUp(offset + t.size);
    }
    return table;
}

// Lays out the fields in the order readHeader consumes them. Both checksums come at the end
// because the last one covers everything before it, including the body checksum.
ByteWriter header(ModelPart part, const HyperParams& hp, std::size_t tensorCount, std::size_t dataOffset,
                  std::size_t dataSize, uint64_t bodyChecksum)
{
    ByteWriter h;
    h.putRaw(pf::magic, sizeof pf::magic);
    h.put(pf::version);
    h.put(static_cast<uint32_t>(part));
    for (int32_t v : hp.toArray()) {
        h.put(v);
    }
    h.put(static_cast<uint32_t>(tensorCount));
    h.put(static_cast<uint64_t>(pf::headerSize));
    h.put(static_cast<uint64_t>(dataOffset));
    h.put(static_cast<uint64_t>(dataSize));
    h.put(static_cast<uint64_t>(dataOffset + dataSize));
    h.put(bodyChecksum);
    // The argument is computed before put appends, so the checksum covers exactly the bytes
    // written so far and not itself or the padding that follows.
    h.put(checksum64(h.bytes));
    h.padTo(pf::headerSize);
    return h;
}

} // namespace

PartTensor PartTensor::borrowing(std::string name, DType type, std::vector<int64_t> shape,
                                 std::span<const std::byte> bytes)
{
    // The lambda copies the span, not the bytes behind it, so the source must stay alive and
    // unmoved until fill has run.
    return {std::move(name), type, std::move(shape), bytes.size(),
            [bytes](std::span<std::byte> out) { std::memcpy(out.data(), bytes.data(), bytes.size()); }};
}

void writePartFile(const std::string& path, ModelPart part, const HyperParams& hp,
                   const std::vector<PartTensor>& tensors)
{
    std::vector<std::size_t> offsets;
    ByteWriter table = tensorTable(tensors, offsets);
    const std::size_t dataOffset = alignUp(pf::headerSize + table.bytes.size());
    // The last tensor gets no trailing padding, so the data ends with its final byte. For sizes
    // 100 and 10 that makes 128 + 10 = 138.
    const std::size_t dataSize = tensors.empty() ? 0 : offsets.back() + tensors.back().size;
    table.padTo(dataOffset - pf::headerSize);

    // Tensors are made and written one at a time and checksummed on the way out; the header,
    // which holds the checksum, goes last. The part takes its own name only once whole, so a
    // folder left by a conversion cut short never holds all three parts.
    const std::string partial = path + ".partial";
    // Cleared so that the failure message below cannot pick up an error left by some earlier call.
    errno = 0;
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    // Serves both as the placeholder header and as the source of the gaps between tensors, which
    // are shorter than one alignment step.
    const std::vector<std::byte> zeros(pf::headerSize + pf::alignment);
    Checksum64 body;
    const auto write = [&](std::span<const std::byte> bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        body.add(bytes);
    };
    // Reserves the header's space. It bypasses the write lambda because the body checksum must
    // start after the header.
    out.write(reinterpret_cast<const char*>(zeros.data()), pf::headerSize);
    write(table.bytes);
    std::vector<std::byte> buffer;
    // Testing the stream here stops the loop after a failed write, so no further tensors are
    // produced for nothing.
    for (std::size_t i = 0; i < tensors.size() && out; ++i) {
        const std::size_t end = offsets[i] + tensors[i].size;
        // The next tensor's offset tells how much padding follows: a 100-byte tensor at 0 with the
        // next at 128 gets 28 zero bytes. These are checksummed too.
        const std::size_t next = i + 1 < tensors.size() ? offsets[i + 1] : end;
        buffer.resize(tensors[i].size);
        tensors[i].fill(buffer);
        write(buffer);
        write(std::span(zeros).first(next - end));
    }
    ByteWriter head = header(part, hp, tensors.size(), dataOffset, dataSize, body.finish());
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(head.bytes.data()), static_cast<std::streamsize>(head.bytes.size()));
    // Closing flushes what is still buffered and can itself fail, so the stream is tested only
    // afterwards.
    out.close();
    std::error_code renamed;
    if (out) {
        std::filesystem::rename(partial, path, renamed);
    }
    if (!out || renamed) {
        // A rename error is the most specific reason, then errno from the stream's system calls,
        // then a generic text when neither is set.
        const std::string reason = renamed ? renamed.message() : errno != 0 ? std::strerror(errno) : "write failed";
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw Error(ErrorKind::io, "cannot write " + path + ": " + reason);
    }
}

// Scans linearly and returns a reference into tensors, valid only while that vector is left
// unchanged.
const TensorView& PartContents::tensor(const std::string& name) const
{
    for (const TensorView& t : tensors) {
        if (t.name == name) {
            return t;
        }
    }
    throw Error(ErrorKind::corrupt, std::string(partFileName(part)) + " has no tensor '" + name + "'");
}

namespace {

struct PartHeader
{
    ModelPart part;
    HyperParams hparams;
    uint32_t tensorCount;
    uint64_t tableOffset, dataOffset, dataSize, fileSize, bodyChecksum;
};

PartHeader readHeader(std::span<const std::byte> bytes, const std::string& what, ChecksumCheck checksums)
{
    if (bytes.size() < pf::headerSize || std::memcmp(bytes.data(), pf::magic, sizeof pf::magic) != 0) {
        throw Error(ErrorKind::format, what + " is not a model part of this engine");
    }
    ByteCursor in(bytes.first(pf::headerSize), what);
    in.take(sizeof pf::magic, "magic");
    const auto version = in.read<uint32_t>("version");
    // Checked before the header checksum, so a part with another format version is reported as
    // unsupported rather than damaged.
    if (version != pf::version) {
        throw Error(ErrorKind::unsupported,
                    what + " has format version " + std::to_string(version) + "; this engine reads version "
                        + std::to_string(pf::version));
    }
    const auto part = in.read<uint32_t>("part");
    std::array<int32_t, HyperParams::count> values {};
    for (int32_t& v : values) {
        v = in.read<int32_t>("hyper-parameters");
    }
    // Braced initialisation evaluates its items left to right, which makes these reads follow the
    // file order. With parentheses the order would not be guaranteed.
    PartHeader h {static_cast<ModelPart>(part),      HyperParams::fromArray(values),
                  in.read<uint32_t>("tensor count"), in.read<uint64_t>("table offset"),
                  in.read<uint64_t>("data offset"),  in.read<uint64_t>("data size"),
                  in.read<uint64_t>("file size"),    in.read<uint64_t>("checksum")};
    // Taken before the stored checksum is read, so it marks the end of the bytes that checksum
    // covers.
    const std::size_t checked = in.offset();
    if (in.read<uint64_t>("header checksum") != checksum64(bytes.first(checked))
        && checksums == ChecksumCheck::verify) {
        throw Error(ErrorKind::corrupt, what + " has a damaged header (checksum mismatch)");
    }
    if (part > static_cast<uint32_t>(ModelPart::textDecoder)) {
        throw Error(ErrorKind::corrupt, what + " names the unknown part " + std::to_string(part));
    }
    return h;
}

// Proves that the table and data sections lie inside the file, so readPartFile can slice them
// without further checks. Two tensors of 100 and 10 bytes give a table of 256 bytes, data at 384,
// 138 data bytes and a file of 522.
void checkLayout(const PartHeader& h, std::size_t fileSize, const std::string& what)
{
    // Widened to 64 bits first; even the largest 32-bit count times 128 stays below 2^39.
    const auto tableSize = static_cast<uint64_t>(h.tensorCount) * pf::entrySize;
    // The order matters: dataOffset is compared with the file size before it is subtracted from
    // it, which would otherwise wrap around.
    const bool fits = h.fileSize == fileSize && h.tableOffset == pf::headerSize
        && h.tableOffset + tableSize <= h.dataOffset && h.dataOffset % pf::alignment == 0 && h.dataOffset <= fileSize
        && h.dataSize == fileSize - h.dataOffset;
    if (!fits) {
        throw Error(ErrorKind::corrupt,
                    what + " is truncated or its layout does not fit its size (" + std::to_string(fileSize)
                        + " bytes, header says " + std::to_string(h.fileSize) + ")");
    }
}

// Consumes exactly one table entry, leaving the cursor at the next. The returned view copies the
// name and shape but points into data for the elements.
TensorView readEntry(ByteCursor& in, std::span<const std::byte> data, const std::string& what)
{
    auto nameBytes = in.take(pf::nameSize, "tensor name");
    const auto* name = reinterpret_cast<const char*>(nameBytes.data());
    TensorView t;
    // The length is bounded because a damaged name field may hold no NUL at all.
    t.name.assign(name, strnlen(name, pf::nameSize));
    const auto type = in.read<uint32_t>("tensor type");
    const auto nDims = in.read<uint32_t>("dimension count");
    int64_t dims[pf::maxDims];
    for (int64_t& d : dims) {
        d = in.read<int64_t>("dimensions");
    }
    const auto offset = in.read<uint64_t>("tensor offset");
    const auto size = in.read<uint64_t>("tensor size");
    in.take(pf::entrySize - pf::entryUsed, "entry padding");
    const std::string label = what + ": tensor '" + t.name + "'";
    if (t.name.empty() || t.name.size() == pf::nameSize || type > static_cast<uint32_t>(DType::u32) || nDims < 1
        || nDims > pf::maxDims) {
        throw Error(ErrorKind::corrupt, label + " has a damaged entry");
    }
    t.type = static_cast<DType>(type);
    // Grows from the element size to the full byte count: f16 with shape (384, 80, 3) gives 2 ×
    // 384 × 80 × 3 = 184320, which must equal the stored size.
    uint64_t expected = elementSize(t.type);
    for (uint32_t d = 0; d < nDims; ++d) {
        // Each factor is checked against the data size first, so the product never overflows.
        if (dims[d] < 1 || static_cast<uint64_t>(dims[d]) > data.size() || expected > data.size()) {
            throw Error(ErrorKind::corrupt, label + " has an impossible shape");
        }
        expected *= static_cast<uint64_t>(dims[d]);
        t.shape.push_back(dims[d]);
    }
    // The offset is bounded before the subtraction, so the remaining length cannot wrap around.
    if (expected != size || offset % pf::alignment != 0 || offset > data.size() || size > data.size() - offset) {
        throw Error(ErrorKind::corrupt, label + " of shape " + shapeText(t.shape) + " overruns the file");
    }
    t.bytes = data.subspan(offset, size);
    return t;
}

} // namespace

PartContents readPartFile(std::span<const std::byte> bytes, const std::string& what, ChecksumCheck checksums)
{
    const PartHeader h = readHeader(bytes, what, checksums);
    checkLayout(h, bytes.size(), what);
    // Hashes the whole body, so it runs only after the cheap header and layout checks, and not at
    // all when checksums are skipped.
    if (checksums == ChecksumCheck::verify && checksum64(bytes.subspan(pf::headerSize)) != h.bodyChecksum) {
        throw Error(ErrorKind::corrupt, what + " is damaged (checksum mismatch)");
    }
    PartContents contents {h.part, h.hparams, {}};
    ByteCursor table(bytes.subspan(h.tableOffset, static_cast<std::size_t>(h.tensorCount) * pf::entrySize), what);
    const auto data = bytes.subspan(h.dataOffset);
    std::set<std::string> names;
    for (uint32_t i = 0; i < h.tensorCount; ++i) {
        TensorView t = readEntry(table, data, what);
        // Lookup by name returns the first match, so a repeated name would leave the second tensor
        // unreachable.
        if (!names.insert(t.name).second) {
            throw Error(ErrorKind::corrupt, what + ": tensor '" + t.name + "' appears twice");
        }
        contents.tensors.push_back(std::move(t));
    }
    return contents;
}

} // namespace voxlet::engine
