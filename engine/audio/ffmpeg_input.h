// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

struct AVFormatContext;
struct AVIOContext;

namespace voxlet::engine {

class ByteSource;

// A container opened for demuxing from bytes we read ourselves. FFmpeg never sees a path
// (so nothing in it is taken for a protocol or URL), and any attempt of the container to
// open a further resource (playlists, concat lists, external references) is refused.
class FfmpegInput
{
public:
    // Throws Error: io for a missing or unreadable path or one that is not a regular file,
    // format for an empty or unrecognised file, corrupt when the container cannot be parsed.
    static FfmpegInput openFile(const std::string& path);
    static FfmpegInput openBytes(std::span<const std::byte> bytes, const std::string& name);

    FfmpegInput(FfmpegInput&&) noexcept;
    FfmpegInput& operator=(FfmpegInput&&) noexcept;
    ~FfmpegInput();

    AVFormatContext* format() const { return m_format.get(); }
    // The file's name quoted for messages.
    const std::string& label() const { return m_label; }

private:
    struct IoDeleter
    {
        void operator()(AVIOContext* io) const;
    };
    struct FormatDeleter
    {
        void operator()(AVFormatContext* format) const;
    };

    FfmpegInput(std::unique_ptr<ByteSource> source, const std::string& name);
    void open(const std::string& name);

    std::string m_label;
    std::unique_ptr<ByteSource> m_source;
    std::unique_ptr<AVIOContext, IoDeleter> m_io;
    std::unique_ptr<AVFormatContext, FormatDeleter> m_format;
};

// FFmpeg's text for an error code.
std::string ffmpegErrorText(int code);

} // namespace voxlet::engine
