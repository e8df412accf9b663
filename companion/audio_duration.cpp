// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/audio_duration.h"

#include <QFile>
#include <QScopeGuard>
#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace voxlet::phone {

namespace {

// A stream written as it was recorded, such as WebM from a pipe, has no length in its header:
// its packets' times tell it.
std::optional<double> durationOfPackets(AVFormatContext* format, int index)
{
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return std::nullopt;
    const auto release = qScopeGuard([&] { av_packet_free(&packet); });
    std::optional<int64_t> first;
    int64_t end = 0;
    while (av_read_frame(format, packet) >= 0) {
        // Packets of other streams, and those without a timestamp, cannot be placed on this
        // stream's timeline.
        if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) {
            // Keeps the smallest start and the largest end, since packets need not arrive in order
            // of presentation time.
            first = std::min(first.value_or(packet->pts), packet->pts);
            end = std::max(end, packet->pts + std::max<int64_t>(packet->duration, 0));
        }
        // av_read_frame hands over a new reference each time, so the old one must be dropped
        // before the next read.
        av_packet_unref(packet);
    }
    if (!first || end <= *first)
        return std::nullopt;
    // Timestamps count in the stream's time base: from 0 to 2500 at 1/1000 gives 2.5 seconds.
    return double(end - *first) * av_q2d(format->streams[index]->time_base);
}

} // namespace

// Tries the cheapest source first: the stream's own length, then the container's, and last a read
// through the packets to the end of the file.
std::optional<double> audioDuration(const QString& path)
{
    // This setting holds for the whole process. It keeps FFmpeg's messages about unreadable files
    // out of the command's output.
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    // Set up after the open succeeded, because avformat_open_input frees the context itself when
    // it fails.
    const auto close = qScopeGuard([&] { avformat_close_input(&format); });
    if (avformat_find_stream_info(format, nullptr) < 0)
        return std::nullopt;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return std::nullopt;
    const AVStream* stream = format->streams[index];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return double(stream->duration) * av_q2d(stream->time_base);
    // The container's length is in units of AV_TIME_BASE, a millionth of a second, not in the
    // stream's time base.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return double(format->duration) / AV_TIME_BASE;
    return durationOfPackets(format, index);
}

} // namespace voxlet::phone
