// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/random_model.h"

#include "engine/audio/mel_filters.h"
#include "engine/model/half.h"
#include "engine/model/weights_layout.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace voxlet::bench {

using engine::HyperParams;

// Values are positional, so they must stay in the order HyperParams takes them. An unknown name
// throws instead of falling back to a default.
HyperParams modelShape(const std::string& name)
{
    if (name == "tiny") {
        return {51864, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1};
    }
    if (name == "base") {
        return {51864, 1500, 512, 8, 6, 448, 512, 8, 6, 80, 1};
    }
    if (name == "large-v3-turbo") {
        return {51866, 1500, 1280, 20, 32, 448, 1280, 20, 4, 128, 1};
    }
    throw std::invalid_argument("unknown model shape " + name);
}

namespace {

// Writes raw values in the machine's own byte order, with no padding between them. Errors stay in
// the stream's state, so callers can write without checking and ask ok() later.
class Writer
{
public:
    explicit Writer(const std::string& path)
        : m_out(path, std::ios::binary | std::ios::trunc)
    {
    }
    // Copies the object's bytes, so T must be a plain value such as an integer; strings go through
    // bytes().
    template <typename T> void put(const T& v) { m_out.write(reinterpret_cast<const char*>(&v), sizeof v); }
    void bytes(const void* p, std::size_t n)
    {
        m_out.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
    }
    bool ok() const { return static_cast<bool>(m_out); }

private:
    std::ofstream m_out;
};

// Writes one tensor record: dimension count, name length, type (1 for f16, 0 for f32), dimensions,
// name, values. The lengths come first because a reader needs them to find where the name and the
// values end.
void writeTensor(Writer& w, const engine::ExpectedTensor& t, std::mt19937& random)
{
    std::vector<int64_t> shape = t.ggmlShape;
    w.put(static_cast<int32_t>(shape.size()));
    w.put(static_cast<int32_t>(t.name.size()));
    w.put(static_cast<int32_t>(t.matrix() ? 1 : 0));
    // Dimensions go out last to first: a shape held as {2, 3} is written as 3, 2. The values are
    // random, so they need no reordering.
    for (auto d = shape.rbegin(); d != shape.rend(); ++d) {
        w.put(static_cast<int32_t>(*d));
    }
    w.bytes(t.name.data(), t.name.size());
    int64_t count = 1;
    for (int64_t d : shape) {
        count *= d;
    }
    std::normal_distribution<float> normal(0.0f, 0.05f);
    if (t.matrix()) {
        std::vector<uint16_t> values(static_cast<std::size_t>(count));
        for (auto& v : values) {
            v = engine::floatToHalf(normal(random));
        }
        w.bytes(values.data(), values.size() * 2);
    } else {
        std::vector<float> values(static_cast<std::size_t>(count));
        // Layer-norm scales are drawn around 1, as a scale near 0 would all but wipe out the
        // activations passing through. Other vectors are centred on 0.
        const bool norm = t.name.ends_with("ln.weight") || t.name.ends_with("ln_post.weight");
        for (auto& v : values) {
            v = (norm ? 1.0f : 0.0f) + normal(random);
        }
        w.bytes(values.data(), values.size() * 4);
    }
}

} // namespace

void writeRandomGgml(const std::string& path, const HyperParams& hp, unsigned seed)
{
    Writer w(path);
    w.put(uint32_t {0x67676d6c});
    for (int32_t v : hp.toArray()) {
        w.put(v);
    }
    // The filters are real, not random, because the engine's log-mel stage uses those stored in
    // the model.
    const std::vector<float> filters = engine::slaneyMelFilters(hp.nMels).weights;
    w.put(hp.nMels);
    // put writes as many bytes as its argument's type has, so the literals name their type.
    w.put(int32_t {201});
    w.bytes(filters.data(), filters.size() * 4);

    std::mt19937 random(seed);
    w.put(int32_t {50257});
    // Pieces 0 to 255 are the single bytes, and later ones are made unique by their number: 300
    // becomes " w300", written as length 5 and five bytes. The length prefix is needed because
    // piece 0 is itself a zero byte.
    for (int32_t i = 0; i < 50257; ++i) {
        std::string piece = i < 256 ? std::string(1, static_cast<char>(i))
                                    : (i == 50256 ? "<|endoftext|>" : " w" + std::to_string(i));
        w.put(static_cast<int32_t>(piece.size()));
        w.bytes(piece.data(), piece.size());
    }
    // One generator runs through all tensors, so changing their order changes the values for a
    // given seed.
    for (auto part : {engine::ModelPart::audioEncoder, engine::ModelPart::textDecoder}) {
        for (const engine::ExpectedTensor& t : engine::expectedTensors(hp, part)) {
            writeTensor(w, t, random);
        }
    }
    // Catches a path that could not be opened, as the writes after a failed open do nothing.
    if (!w.ok()) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace voxlet::bench
