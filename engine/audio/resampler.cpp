// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/audio/resampler.h"

#include "engine/audio/audio_decoder.h"
#include "engine/audio/ffmpeg_input.h"
#include "engine/engine_error.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace voxlet::engine {

namespace {

// Above the fastest studio converters.
constexpr int kHighestSampleRate = 768000;

// The result can own memory, as a custom layout has an allocated channel map, so the caller must
// uninit it.
AVChannelLayout usableLayout(const AVChannelLayout& layout)
{
    AVChannelLayout result {};
    // A layout without channel positions cannot be mixed down; assume the usual one for its count.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&result, layout.nb_channels);
    else
        av_channel_layout_copy(&result, &layout);
    return result;
}

} // namespace

// swr_free also nulls the pointer it is given, here just the local parameter.
void Resampler::SwrDeleter::operator()(SwrContext* swr) const
{
    swr_free(&swr);
}

Resampler::Resampler() = default;

// m_swr frees itself, but the layout is a plain C struct whose possible channel map needs an
// explicit release.
Resampler::~Resampler()
{
    av_channel_layout_uninit(&m_inLayout);
}

// Returns a view of m_output in the usual case, or of m_drained when a format change left older
// samples to deliver first.
std::span<const float> Resampler::convert(const AVFrame& frame)
{
    m_drained.clear();
    // The comparison gives 0 only for equal layouts; a negative error also counts as a change and
    // rebuilds the converter.
    const bool changed = !m_swr || frame.format != m_inFormat || frame.sample_rate != m_inRate
        || av_channel_layout_compare(&frame.ch_layout, &m_inLayout) != 0;
    if (changed) {
        if (m_swr) {
            // The tail must be drained before configure replaces the context, and copied because
            // the next run reuses m_output.
            const auto rest = run(nullptr, 0);
            m_drained.assign(rest.begin(), rest.end());
        }
        configure(frame);
    }
    // extended_data reaches the planes of planar audio with more than eight channels, which data
    // alone cannot hold.
    const auto converted = run(const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (m_drained.empty())
        return converted;
    m_drained.insert(m_drained.end(), converted.begin(), converted.end());
    return m_drained;
}

std::span<const float> Resampler::flush()
{
    // With no frame converted there is no context to drain.
    if (!m_swr)
        return {};
    return run(nullptr, 0);
}

void Resampler::configure(const AVFrame& frame)
{
    if (frame.sample_rate <= 0 || frame.ch_layout.nb_channels <= 0)
        throw Error(ErrorKind::corrupt, "has decoded audio with no sample rate or no channels");
    // The resampler's filter grows with the rate: a header claiming gigahertz would take
    // gigabytes before a single sample is read.
    if (frame.sample_rate > kHighestSampleRate)
        throw Error(ErrorKind::unsupported,
                    "has an unsupported sample rate of " + std::to_string(frame.sample_rate) + " Hz");
    AVChannelLayout inLayout = usableLayout(frame.ch_layout);
    AVChannelLayout mono {};
    av_channel_layout_default(&mono, 1);
    SwrContext* swr = nullptr;
    int status = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, kSampleRate, &inLayout,
                                     static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    // Ownership passes to m_swr before the status is checked, so the throw below does not leak the
    // context.
    m_swr.reset(swr);
    if (status >= 0)
        status = swr_init(swr);
    if (status < 0)
        throw Error(ErrorKind::unsupported, "cannot be converted to 16 kHz mono: " + ffmpegErrorText(status));
    av_channel_layout_uninit(&m_inLayout);
    // The frame's own layout is kept, not the substitute from usableLayout. Otherwise a stream
    // without channel positions would differ from the stored layout at each frame and rebuild the
    // converter each time.
    av_channel_layout_copy(&m_inLayout, &frame.ch_layout);
    m_inFormat = frame.format;
    m_inRate = frame.sample_rate;
}

std::span<const float> Resampler::run(const std::uint8_t** input, int inputSamples)
{
    // An upper bound that includes samples buffered inside the converter, so one call can take all
    // that is ready. A 48 kHz frame of 1024 samples yields about 341, give or take the filter's
    // delay.
    const int capacity = swr_get_out_samples(m_swr.get(), inputSamples);
    if (capacity < 0)
        throw Error(ErrorKind::corrupt, "cannot be converted to 16 kHz mono: " + ffmpegErrorText(capacity));
    m_output.resize(static_cast<std::size_t>(capacity));
    auto* out = reinterpret_cast<std::uint8_t*>(m_output.data());
    const int produced = swr_convert(m_swr.get(), &out, capacity, input, inputSamples);
    if (produced < 0)
        throw Error(ErrorKind::corrupt, "cannot be converted to 16 kHz mono: " + ffmpegErrorText(produced));
    // Fewer samples than the capacity, even none, is normal: the filter holds some back until more
    // input or a drain.
    return std::span<const float>(m_output.data(), static_cast<std::size_t>(produced));
}

} // namespace voxlet::engine
