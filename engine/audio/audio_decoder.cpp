// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/audio/audio_decoder.h"

#include "engine/audio/ffmpeg_input.h"
#include "engine/audio/resampler.h"
#include "engine/engine_error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace voxlet::engine {

namespace {

// Container lengths and decoded lengths differ by encoder priming and padding (tens of
// milliseconds); a file that stops this much short of its declared length was cut off.
constexpr double truncationMarginSeconds = 0.5;

struct CodecDeleter
{
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketDeleter
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

void silenceFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string formatSeconds(double seconds)
{
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%g hours", seconds / 3600);
    else
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Decodes the best audio stream of an opened container, packet by packet.
class StreamDecoder
{
public:
    StreamDecoder(const FfmpegInput& input, const DecodeLimits& limits)
        : m_input(input)
        , m_maxSamples(static_cast<std::size_t>(std::max(0.0, limits.maxSeconds) * kSampleRate))
        , m_maxSeconds(limits.maxSeconds)
    {
    }

    std::vector<float> run()
    {
        openStream();
        readPackets();
        feed(nullptr);
        append(converted([&] { return m_resampler.flush(); }));
        checkComplete();
        return std::move(m_samples);
    }

private:
    [[noreturn]] void fail(ErrorKind kind, const std::string& what) const
    {
        throw Error(kind, "Audio file " + m_input.label() + " " + what);
    }

    void openStream()
    {
        AVFormatContext* format = m_input.format();
        const AVCodec* decoder = nullptr;
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (index == AVERROR_STREAM_NOT_FOUND)
            throw Error(ErrorKind::format, m_input.label() + " holds no audio");
        if (index == AVERROR_DECODER_NOT_FOUND)
            fail(ErrorKind::unsupported, "uses an audio codec that cannot be decoded here");
        if (index < 0)
            fail(ErrorKind::corrupt, "is damaged: " + ffmpegErrorText(index));
        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        m_stream = format->streams[index];

        m_codec.reset(avcodec_alloc_context3(decoder));
        if (!m_codec)
            throw std::bad_alloc();
        int status = avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar);
        m_codec->thread_count = 1;
        m_codec->pkt_timebase = m_stream->time_base;
        if (status >= 0)
            status = avcodec_open2(m_codec.get(), decoder, nullptr);
        if (status < 0)
            fail(ErrorKind::corrupt,
                 "has an audio stream that cannot be decoded (" + std::string(decoder->name)
                     + "): " + ffmpegErrorText(status));
        prepareOutput();
    }

    void prepareOutput()
    {
        const auto declared = declaredSeconds();
        if (!declared)
            return;
        if (*declared > m_maxSeconds)
            tooLong();
        m_samples.reserve(std::min(m_maxSamples, static_cast<std::size_t>(*declared * kSampleRate) + kSampleRate));
    }

    // The stream's length as the container states it, when it is stated rather than guessed.
    std::optional<double> declaredSeconds() const
    {
        if (m_stream->duration == AV_NOPTS_VALUE || m_stream->duration <= 0
            || m_input.format()->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return std::nullopt;
        const double seconds = static_cast<double>(m_stream->duration) * av_q2d(m_stream->time_base);
        return std::isfinite(seconds) ? std::optional(seconds) : std::nullopt;
    }

    void readPackets()
    {
        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        m_frame.reset(av_frame_alloc());
        if (!packet || !m_frame)
            throw std::bad_alloc();
        int status = 0;
        while ((status = av_read_frame(m_input.format(), packet.get())) >= 0) {
            if (packet->stream_index == m_stream->index) {
                noteReach(*packet);
                feed(packet.get());
            }
            av_packet_unref(packet.get());
        }
        if (status != AVERROR_EOF)
            fail(status == AVERROR(EIO) ? ErrorKind::io : ErrorKind::corrupt,
                 "could not be read to the end: " + ffmpegErrorText(status));
    }

    // A stream with gaps in its timestamps decodes to fewer samples than it states though nothing
    // is missing, so whether a file was cut short is judged by how far its packets reach.
    void noteReach(const AVPacket& packet)
    {
        if (packet.pts != AV_NOPTS_VALUE)
            m_reach = std::max(m_reach.value_or(packet.pts), packet.pts + std::max<int64_t>(packet.duration, 0));
    }

    double secondsReached() const
    {
        const double decoded = static_cast<double>(m_samples.size()) / kSampleRate;
        if (!m_reach)
            return decoded;
        const int64_t start = m_stream->start_time == AV_NOPTS_VALUE ? 0 : m_stream->start_time;
        return std::max(decoded, static_cast<double>(*m_reach - start) * av_q2d(m_stream->time_base));
    }

    // Sends one packet (nullptr drains the decoder) and converts every frame it completes.
    void feed(const AVPacket* packet)
    {
        if (packet)
            ++m_packets;
        int status = avcodec_send_packet(m_codec.get(), packet);
        if (status >= 0 || status == AVERROR(EAGAIN)) {
            while ((status = avcodec_receive_frame(m_codec.get(), m_frame.get())) >= 0) {
                append(converted([&] { return m_resampler.convert(*m_frame); }));
                av_frame_unref(m_frame.get());
            }
        }
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return;
        if (status == AVERROR(ENOMEM))
            throw std::bad_alloc();
        // A damaged packet: FFmpeg conceals it and goes on, as players do; too many fail the file.
        ++m_badPackets;
    }

    template <typename Step> std::span<const float> converted(Step step) const
    {
        try {
            return step();
        } catch (const Error& error) {
            fail(error.kind(), error.what());
        }
    }

    void append(std::span<const float> samples)
    {
        const std::size_t needed = m_samples.size() + samples.size();
        if (needed > m_maxSamples)
            tooLong();
        if (needed > m_samples.capacity()) {
            // Growing copies the samples while the old buffer still holds them: doubling up to the
            // limit would hold half again the limit. Past a sixteenth of it, the buffer grows
            // once, to the limit; memory not yet written is only reserved.
            const std::size_t doubled = std::max(needed, 2 * m_samples.capacity());
            m_samples.reserve(doubled > m_maxSamples / 16 ? m_maxSamples : doubled);
        }
        // Float formats can carry NaN, infinities and huge values, which would poison every later
        // stage; Whisper's own loading goes through 16-bit samples and so is bounded the same way.
        for (const float s : samples)
            m_samples.push_back(std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f);
    }

    [[noreturn]] void tooLong() const
    {
        fail(ErrorKind::resourceLimit, "is longer than the limit of " + formatSeconds(m_maxSeconds));
    }

    void checkComplete() const
    {
        if (m_badPackets > 0 && (m_samples.empty() || 2 * m_badPackets > m_packets))
            fail(ErrorKind::corrupt,
                 "is damaged: " + std::to_string(m_badPackets) + " of its " + std::to_string(m_packets)
                     + " audio packets could not be decoded");
        const auto declared = declaredSeconds();
        const double reached = secondsReached();
        if (declared && reached + truncationMarginSeconds < *declared)
            fail(ErrorKind::corrupt,
                 "ends early (a partial copy?): " + formatSeconds(reached) + " of its " + formatSeconds(*declared)
                     + " could be read");
    }

    const FfmpegInput& m_input;
    const std::size_t m_maxSamples;
    const double m_maxSeconds;
    AVStream* m_stream = nullptr;
    std::unique_ptr<AVCodecContext, CodecDeleter> m_codec;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
    Resampler m_resampler;
    std::vector<float> m_samples;
    long m_packets = 0;
    long m_badPackets = 0;
    std::optional<int64_t> m_reach; // in the stream's time base
};

std::vector<float> decode(const FfmpegInput& input, const DecodeLimits& limits)
{
    try {
        return StreamDecoder(input, limits).run();
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::resourceLimit, "Audio file " + input.label() + " needs more memory than is available");
    }
}

} // namespace

std::vector<float> decodeAudioFile(const std::string& path, const DecodeLimits& limits)
{
    silenceFfmpegLog();
    return decode(FfmpegInput::openFile(path), limits);
}

std::vector<float> decodeAudioBytes(std::span<const std::byte> bytes, const std::string& name,
                                    const DecodeLimits& limits)
{
    silenceFfmpegLog();
    return decode(FfmpegInput::openBytes(bytes, name), limits);
}

} // namespace voxlet::engine
