// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace voxlet::engine {

// A zero-filled, 64-byte aligned float array. Allocating it touches every page, so a run never
// pays page faults in the middle of a forward pass.
class FloatBuffer
{
public:
    FloatBuffer() = default;
    explicit FloatBuffer(int64_t count)
        : m_size(count)
    {
        const auto bytes = (static_cast<std::size_t>(count) * sizeof(float) + 63) / 64 * 64;
        m_data.reset(static_cast<float*>(std::aligned_alloc(64, bytes == 0 ? 64 : bytes)));
        if (!m_data) {
            throw std::bad_alloc();
        }
        std::memset(m_data.get(), 0, bytes);
    }

    float* data() { return m_data.get(); }
    const float* data() const { return m_data.get(); }
    int64_t size() const { return m_size; }

private:
    struct Free
    {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float, Free> m_data;
    int64_t m_size = 0;
};

} // namespace voxlet::engine
