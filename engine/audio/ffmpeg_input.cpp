// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/audio/ffmpeg_input.h"

#include "engine/engine_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace voxlet::engine {

// Where a container's bytes come from; the interface FFmpeg's read and seek callbacks call.
class ByteSource
{
public:
    // FfmpegInput deletes its source through this base, so the destructor must be virtual for
    // FileSource to close its descriptor.
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`: the count read, AVERROR_EOF at the end, or an error.
    virtual int read(std::uint8_t* buffer, int size) = 0;
    // The new position, or a negative error. whence is SEEK_SET, SEEK_CUR or SEEK_END.
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
    virtual std::int64_t size() const = 0;
};

namespace {

constexpr int ioBufferSize = 64 * 1024;

// Turns the three seek forms into an absolute offset: with size 1000, SEEK_END and -100 give 900.
// An unknown whence gives -1, which both sources reject together with any other negative target.
std::int64_t resolveSeek(std::int64_t offset, int whence, std::int64_t position, std::int64_t size)
{
    switch (whence) {
    case SEEK_SET:
        return offset;
    case SEEK_CUR:
        return position + offset;
    case SEEK_END:
        return size + offset;
    default:
        return -1;
    }
}

// Owns the descriptor and closes it on destruction, so it must not be copied. The kernel's file
// offset serves as the read position; the size is the one found at opening.
class FileSource : public ByteSource
{
public:
    FileSource(int fd, std::int64_t size)
        : m_fd(fd)
        , m_size(size)
    {
    }
    ~FileSource() override { ::close(m_fd); }

    int read(std::uint8_t* buffer, int size) override
    {
        ssize_t got = 0;
        // A signal can interrupt a read before any byte arrives; that is retried instead of
        // reaching FFmpeg as a failure.
        do {
            got = ::read(m_fd, buffer, static_cast<std::size_t>(size));
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            return AVERROR(errno);
        // POSIX marks the end of a file with 0, whereas FFmpeg expects AVERROR_EOF. A short count
        // is passed on as it is.
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    }

    std::int64_t seek(std::int64_t offset, int whence) override
    {
        const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
        const std::int64_t target = resolveSeek(offset, whence, position, m_size);
        if (target < 0)
            return AVERROR(EINVAL);
        // lseek accepts a target past the end of a regular file; the next read then reports the
        // end. MemorySource refuses such a target instead.
        const off_t moved = ::lseek(m_fd, static_cast<off_t>(target), SEEK_SET);
        return moved < 0 ? AVERROR(errno) : moved;
    }

    std::int64_t size() const override { return m_size; }

private:
    int m_fd;
    std::int64_t m_size;
};

// Borrows the bytes without copying them, so the buffer given to openBytes must outlive the
// FfmpegInput.
class MemorySource : public ByteSource
{
public:
    explicit MemorySource(std::span<const std::byte> bytes)
        : m_bytes(bytes)
    {
    }

    int read(std::uint8_t* buffer, int size) override
    {
        // Cannot wrap, because m_position never exceeds the size: reads advance by at most what is
        // left, and seek rejects targets beyond the end. With 10 bytes and position 8, a request
        // for 64 copies 2, and the next one reports the end.
        const std::size_t left = m_bytes.size() - m_position;
        const std::size_t count = std::min(left, static_cast<std::size_t>(size));
        if (count == 0)
            return AVERROR_EOF;
        std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        return static_cast<int>(count);
    }

    std::int64_t seek(std::int64_t offset, int whence) override
    {
        const std::int64_t target = resolveSeek(offset, whence, static_cast<std::int64_t>(m_position), size());
        // A target equal to the size is valid and makes the next read report the end.
        if (target < 0 || target > size())
            return AVERROR(EINVAL);
        m_position = static_cast<std::size_t>(target);
        return target;
    }

    std::int64_t size() const override { return static_cast<std::int64_t>(m_bytes.size()); }

private:
    std::span<const std::byte> m_bytes;
    std::size_t m_position = 0;
};

int readCallback(void* opaque, std::uint8_t* buffer, int size)
{
    // opaque is the ByteSource pointer that open() registered. It must be cast back to that same
    // type, since a void pointer carries no information for adjusting it.
    return static_cast<ByteSource*>(opaque)->read(buffer, size);
}

std::int64_t seekCallback(void* opaque, std::int64_t offset, int whence)
{
    auto* source = static_cast<ByteSource*>(opaque);
    // With AVSEEK_SIZE FFmpeg asks for the total size and expects no movement. AVSEEK_FORCE is
    // masked out below because resolveSeek compares whence with the plain SEEK_ values.
    if (whence & AVSEEK_SIZE)
        return source->size();
    return source->seek(offset, whence & ~AVSEEK_FORCE);
}

int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    // open() looks for this very code to tell a refused reference from a damaged container, so the
    // two must change together.
    return AVERROR(EPERM);
}

std::string quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

[[noreturn]] void failToRead(const std::string& path, const std::string& why)
{
    throw Error(ErrorKind::io, "Cannot read audio file " + quoted(path) + ": " + why);
}

std::unique_ptr<ByteSource> openRegularFile(const std::string& path)
{
    // O_NONBLOCK so that a FIFO given as the path cannot hang us before fstat refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        failToRead(path, errno == ENOENT ? "no such file" : std::strerror(errno));
    struct stat info
    {
    };
    // Checks the opened descriptor rather than the path, so the file examined is the one that will
    // be read. Nothing owns the descriptor yet, hence the close by hand.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        failToRead(path, "not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<FileSource>(fd, static_cast<std::int64_t>(info.st_size));
}

} // namespace

std::string ffmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0)
        return "error " + std::to_string(code);
    return text;
}

void FfmpegInput::IoDeleter::operator()(AVIOContext* io) const
{
    // avio_context_free leaves the buffer alone, so it goes first, while io can still be read. It
    // is taken from the context because FFmpeg may have replaced the one open() allocated.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

void FfmpegInput::FormatDeleter::operator()(AVFormatContext* format) const
{
    avformat_close_input(&format);
}

FfmpegInput FfmpegInput::openFile(const std::string& path)
{
    return FfmpegInput(openRegularFile(path), path);
}

FfmpegInput FfmpegInput::openBytes(std::span<const std::byte> bytes, const std::string& name)
{
    return FfmpegInput(std::make_unique<MemorySource>(bytes), name);
}

FfmpegInput::FfmpegInput(std::unique_ptr<ByteSource> source, const std::string& name)
    : m_label(quoted(name))
    , m_source(std::move(source))
{
    if (m_source->size() == 0)
        throw Error(ErrorKind::format, "Audio file " + m_label + " is empty");
    // If this throws, the members built so far are still destroyed, so open() needs no cleanup for
    // anything a member already owns.
    open(name);
}

// Defaulted here, where ByteSource is complete; the header only declares it. The source stays at
// its heap address when moved, so the pointer held by the I/O context remains valid.
FfmpegInput::FfmpegInput(FfmpegInput&&) noexcept = default;
FfmpegInput& FfmpegInput::operator=(FfmpegInput&&) noexcept = default;
// Members go in reverse order of declaration: the format context closes while its I/O context and
// source still exist.
FfmpegInput::~FfmpegInput() = default;

void FfmpegInput::open(const std::string& name)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    if (!buffer)
        throw std::bad_alloc();
    m_io.reset(avio_alloc_context(buffer, ioBufferSize, 0, m_source.get(), readCallback, nullptr, seekCallback));
    // Without a context the buffer is still ours to free; once there is one, IoDeleter takes care
    // of it.
    if (!m_io) {
        av_free(buffer);
        throw std::bad_alloc();
    }

    const AVInputFormat* container = nullptr;
    int status = av_probe_input_buffer2(m_io.get(), &container, name.c_str(), nullptr, 0, 0);
    // AVERROR_INVALIDDATA means that no container format was recognised. Other codes are reported
    // as a failure to read.
    if (status < 0 && status != AVERROR_INVALIDDATA)
        failToRead(name, ffmpegErrorText(status));
    if (status < 0)
        throw Error(ErrorKind::format, m_label + " is not an audio file FFmpeg can read");

    // Allocated in advance because the I/O context and the refusal of nested opens must be in
    // place before FFmpeg starts parsing.
    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        throw std::bad_alloc();
    format->pb = m_io.get();
    format->io_open = refuseNestedOpen;
    // On failure avformat_open_input frees the context, but never our I/O context.
    status = avformat_open_input(&format, name.c_str(), container, nullptr);
    if (status == AVERROR(EPERM))
        throw Error(ErrorKind::format,
                    m_label + " refers to other files (" + container->name + "), which are not read");
    if (status < 0)
        throw Error(ErrorKind::corrupt,
                    "Audio file " + m_label + " is damaged or incomplete (" + container->name
                        + "): " + ffmpegErrorText(status));
    // Ownership is taken only now: after a failed open the context is already freed, and a deleter
    // would free it again.
    m_format.reset(format);

    // Reads some of the stream to fill in parameters that the headers may lack, so damage behind
    // an intact header can surface here.
    status = avformat_find_stream_info(format, nullptr);
    if (status < 0)
        throw Error(ErrorKind::corrupt, "Audio file " + m_label + " is damaged: " + ffmpegErrorText(status));
}

} // namespace voxlet::engine
