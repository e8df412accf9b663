// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFrame;
struct SwrContext;

namespace voxlet::engine {

// Turns decoded frames into 16 kHz mono float, mixing channels down as `ffmpeg -ac 1` does.
// A stream may change its rate, sample format or channel layout between frames: the
// converter is rebuilt then, after draining what the old one still holds.
class Resampler
{
public:
    Resampler();
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // The samples that this frame completes; valid until the next call.
    std::span<const float> convert(const AVFrame& frame);
    // What the converter still holds at the end of the stream.
    std::span<const float> flush();

private:
    struct SwrDeleter
    {
        void operator()(SwrContext* swr) const;
    };

    void configure(const AVFrame& frame);
    std::span<const float> run(const std::uint8_t** input, int inputSamples);

    std::unique_ptr<SwrContext, SwrDeleter> m_swr;
    AVChannelLayout m_inLayout {};
    int m_inFormat = -1;
    int m_inRate = 0;
    std::vector<float> m_output;
    std::vector<float> m_drained;
};

} // namespace voxlet::engine
