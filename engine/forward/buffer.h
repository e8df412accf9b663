// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace voxlet::engine {

// A zero-filled, 64-byte aligned array. Allocating it touches every page, so a run never pays
// page faults in the middle of a forward pass.
template <typename T> class AlignedBuffer
{
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(int64_t count)
        : m_size(count)
    {
        const auto bytes = (static_cast<std::size_t>(count) * sizeof(T) + 63) / 64 * 64;
        m_data.reset(static_cast<T*>(std::aligned_alloc(64, bytes == 0 ? 64 : bytes)));
        if (!m_data) {
            throw std::bad_alloc();
        }
        std::memset(static_cast<void*>(m_data.get()), 0, bytes);
    }

    T* data() { return m_data.get(); }
    const T* data() const { return m_data.get(); }
    int64_t size() const { return m_size; }

private:
    struct Free
    {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> m_data;
    int64_t m_size = 0;
};

using FloatBuffer = AlignedBuffer<float>;
using HalfBuffer = AlignedBuffer<uint16_t>; // IEEE half precision, as bits

} // namespace voxlet::engine
