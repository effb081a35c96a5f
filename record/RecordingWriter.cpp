#include "record/RecordingWriter.h"

#include "camera/LibavLog.h"
#include "camera/PixelConverter.h"

#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

Q_LOGGING_CATEGORY(lcRecord, "lumvex.record")

namespace {

struct CodecEntry {
    const char* fourcc;
    AVCodecID id;
};

// Each code of the list with the libavcodec encoder that writes it. I263
// (Intel's H.263) has a decoder only, so it always fails and the next is tried.
constexpr CodecEntry kCodecs[] = {
    {"XVID", AV_CODEC_ID_MPEG4},     {"PIM1", AV_CODEC_ID_MPEG1VIDEO}, {"MJPG", AV_CODEC_ID_MJPEG},
    {"MP42", AV_CODEC_ID_MSMPEG4V2}, {"DIV3", AV_CODEC_ID_MSMPEG4V3},  {"DIVX", AV_CODEC_ID_MPEG4},
    {"U263", AV_CODEC_ID_H263},      {"I263", AV_CODEC_ID_H263I},      {"FLV1", AV_CODEC_ID_FLV1},
};

// Constant quality: the quantiser every frame is coded with (2 best, 31 worst).
// A quiet scene then costs few bytes and a busy one keeps its detail, where a
// fixed bit rate would starve the busy one. See the writer's quality bench.
constexpr int kQuantiser = 3;
// Seconds between key frames: what a player must decode at most to show a
// moment, and what a cut-off file loses at most when its tail is damaged.
constexpr int kKeyFrameSeconds = 2;
constexpr int kIoBufferBytes = 64 * 1024;

AVCodecID CodecFor(const std::string& fourcc)
{
    for (const CodecEntry& entry : kCodecs) {
        if (fourcc == entry.fourcc) {
            return entry.id;
        }
    }
    return AV_CODEC_ID_NONE;
}

uint32_t Tag(const std::string& fourcc)
{
    return MKTAG(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
}

// The encoder's input layout: planar 4:2:0, in full range where the codec
// offers that (JPEG takes limited range only as non-standard), else its first.
AVPixelFormat InputFormat(const AVCodec* codec)
{
    if (codec->pix_fmts == nullptr) {
        return AV_PIX_FMT_YUV420P;
    }
    for (const AVPixelFormat wanted : {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P}) {
        for (const AVPixelFormat* format = codec->pix_fmts; *format != AV_PIX_FMT_NONE; ++format) {
            if (*format == wanted) {
                return *format;
            }
        }
    }
    return codec->pix_fmts[0];
}

AVRational FrameRate(double framesPerSecond)
{
    const double rounded = std::round(framesPerSecond);
    if (std::fabs(framesPerSecond - rounded) < 1e-6) {
        return {static_cast<int>(rounded), 1};
    }
    // MPEG-4 keeps the time base below 2^16.
    return av_d2q(framesPerSecond, 65535);
}

// A plane of a frame lent to the encoder without a copy: the buffer keeps the
// plane's pixels alive until the encoder lets go of them.
AVBufferRef* LendPlane(const cv::Mat& plane)
{
    auto* owner = new cv::Mat(plane);
    AVBufferRef* buffer = av_buffer_create(
        owner->data, static_cast<size_t>(owner->step * owner->rows),
        [](void* opaque, uint8_t*) { delete static_cast<cv::Mat*>(opaque); }, owner, AV_BUFFER_FLAG_READONLY);
    if (buffer == nullptr) {
        delete owner;
    }
    return buffer;
}

}  // namespace

void QuietLibav()
{
    RouteLibavLog();
}

const std::vector<std::string>& RecordingCodecs()
{
    static const std::vector<std::string> codecs = [] {
        std::vector<std::string> list;
        for (const CodecEntry& entry : kCodecs) {
            list.emplace_back(entry.fourcc);
        }
        return list;
    }();
    return codecs;
}

RecordingWriter::RecordingWriter() = default;

RecordingWriter::~RecordingWriter()
{
    Close();
}

RecordingWriter::OpenResult RecordingWriter::Open(const std::string& path, const std::string& fourcc,
                                                  double framesPerSecond, int width, int height)
{
    Close();
    m_errno = 0;
    m_frames = 0;
    m_bytes = 0;
    if (fourcc.size() != 4 || width <= 0 || height <= 0 || !(framesPerSecond > 0)) {
        return OpenResult::CodecUnusable;
    }
    const AVCodec* codec = avcodec_find_encoder(CodecFor(fourcc));
    if (codec == nullptr) {
        return OpenResult::CodecUnusable;
    }

    // The encoder first: a codec that cannot take this size or rate must not
    // leave an empty file behind.
    m_encoder = avcodec_alloc_context3(codec);
    if (m_encoder == nullptr) {
        return OpenResult::CodecUnusable;
    }
    const AVRational rate = FrameRate(framesPerSecond);
    m_encoder->width = width;
    m_encoder->height = height;
    m_encoder->time_base = av_inv_q(rate);
    m_encoder->framerate = rate;
    m_encoder->pix_fmt = InputFormat(codec);
    m_encoder->gop_size = std::max(1, static_cast<int>(std::lround(framesPerSecond * kKeyFrameSeconds)));
    m_encoder->max_b_frames = 0;  // no frame waits for a later one: all reach the file at once
    m_encoder->thread_count = 1;  // cameras encode in parallel, one worker each
    m_encoder->flags |= AV_CODEC_FLAG_QSCALE;
    m_encoder->global_quality = FF_QP2LAMBDA * kQuantiser;
    m_encoder->codec_tag = Tag(fourcc);
    if (m_encoder->pix_fmt == AV_PIX_FMT_YUVJ420P) {
        m_encoder->color_range = AVCOL_RANGE_JPEG;
    }
    QuietLibav();
    if (avcodec_open2(m_encoder, codec, nullptr) < 0) {
        Release();
        return OpenResult::CodecUnusable;
    }

    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        const int error = errno;
        Release();
        m_errno = error;
        return error == EEXIST ? OpenResult::NameTaken : OpenResult::CannotCreate;
    }
    m_path = path;
    m_fourcc = fourcc;

    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    m_io = buffer != nullptr ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &WritePacket, &Seek)
                             : nullptr;
    if (m_io == nullptr) {
        av_free(buffer);
        return Failed(ENOMEM), OpenResult::CannotCreate;
    }
    if (avformat_alloc_output_context2(&m_format, nullptr, "avi", nullptr) < 0 || m_format == nullptr) {
        return Failed(ENOMEM), OpenResult::CannotCreate;
    }
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* stream = avformat_new_stream(m_format, nullptr);
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, m_encoder) < 0) {
        return Failed(ENOMEM), OpenResult::CannotCreate;
    }
    stream->codecpar->codec_tag = Tag(fourcc);
    stream->time_base = m_encoder->time_base;
    stream->avg_frame_rate = rate;
    stream->r_frame_rate = rate;
    if (avformat_write_header(m_format, nullptr) < 0 || (avio_flush(m_io), m_errno != 0 || m_io->error < 0)) {
        // Nothing but a header could be in it: the empty file goes.
        const int error = m_errno != 0 ? m_errno : EIO;
        const std::string created = m_path;
        Failed(error);
        ::unlink(created.c_str());
        return error == EINVAL ? OpenResult::CodecUnusable : OpenResult::CannotCreate;
    }

    m_picture = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_picture == nullptr || m_packet == nullptr) {
        return Failed(ENOMEM), OpenResult::CannotCreate;
    }
    if (m_encoder->pix_fmt != AV_PIX_FMT_YUV420P) {
        m_converter = std::make_unique<PixelConverter>();
        m_picture->format = m_encoder->pix_fmt;
        m_picture->width = width;
        m_picture->height = height;
        m_picture->color_range = m_encoder->color_range;
        if (av_frame_get_buffer(m_picture, 0) < 0) {
            return Failed(ENOMEM), OpenResult::CannotCreate;
        }
    }
    m_sync = DiskSync::Instance().Add(m_fd, m_path);
    return OpenResult::Opened;
}

bool RecordingWriter::Write(const YuvFrame& frame)
{
    if (!IsOpen()) {
        return false;
    }
    if (frame.Width() != m_encoder->width || frame.Height() != m_encoder->height) {
        m_errno = EINVAL;
        return false;
    }
    if (m_converter) {
        if (av_frame_make_writable(m_picture) < 0 || !m_converter->ToAvFrame(frame, m_picture)) {
            return Failed(ENOMEM);
        }
    } else {
        av_frame_unref(m_picture);
        m_picture->format = AV_PIX_FMT_YUV420P;
        m_picture->width = frame.Width();
        m_picture->height = frame.Height();
        const cv::Mat* planes[3] = {&frame.y, &frame.u, &frame.v};
        for (int plane = 0; plane < 3; ++plane) {
            m_picture->buf[plane] = LendPlane(*planes[plane]);
            if (m_picture->buf[plane] == nullptr) {
                return Failed(ENOMEM);
            }
            m_picture->data[plane] = planes[plane]->data;
            m_picture->linesize[plane] = static_cast<int>(planes[plane]->step);
        }
    }
    m_picture->pts = m_frames;
    m_picture->quality = m_encoder->global_quality;
    if (avcodec_send_frame(m_encoder, m_picture) < 0) {
        return Failed(EINVAL);
    }
    if (!Drain()) {
        return false;
    }
    ++m_frames;
    return true;
}

bool RecordingWriter::Drain()
{
    for (;;) {
        const int received = avcodec_receive_packet(m_encoder, m_packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            break;
        }
        if (received < 0) {
            return Failed(EINVAL);
        }
        av_packet_rescale_ts(m_packet, m_encoder->time_base, m_format->streams[0]->time_base);
        m_packet->stream_index = 0;
        const int written = av_write_frame(m_format, m_packet);
        av_packet_unref(m_packet);
        if (written < 0 || m_errno != 0) {
            return Failed(m_errno != 0 ? m_errno : EIO);
        }
    }
    // Into the system now, not when the buffer happens to fill: a quiet
    // picture would otherwise wait minutes in memory.
    avio_flush(m_io);
    if (m_errno != 0 || m_io->error < 0) {
        return Failed(m_errno != 0 ? m_errno : EIO);
    }
    return true;
}

bool RecordingWriter::Close()
{
    if (!IsOpen()) {
        Release();
        return m_errno == 0;
    }
    bool complete = avcodec_send_frame(m_encoder, nullptr) >= 0 && Drain();
    if (complete) {
        complete = av_write_trailer(m_format) >= 0;
        avio_flush(m_io);
        complete = complete && m_errno == 0 && m_io->error >= 0;
        if (!complete && m_errno == 0) {
            m_errno = EIO;
        }
    }
    Release();
    return complete;
}

bool RecordingWriter::Failed(int error)
{
    if (m_errno == 0) {
        m_errno = error;
    }
    qCWarning(lcRecord, "%s: writing failed: %s", m_path.c_str(), std::strerror(m_errno));
    Release();
    if (m_frames == 0) {
        // Not one frame made it: the file holds nothing worth keeping.
        ::unlink(m_path.c_str());
    }
    return false;
}

void RecordingWriter::Release()
{
    if (m_format != nullptr) {
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    if (m_io != nullptr) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    avcodec_free_context(&m_encoder);
    av_frame_free(&m_picture);
    av_packet_free(&m_packet);
    m_converter.reset();
    if (m_sync) {
        DiskSync::Instance().Finish(std::move(m_sync));
        m_sync.reset();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int RecordingWriter::WritePacket(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<RecordingWriter*>(opaque);
    if (self->m_errno != 0) {
        return AVERROR(self->m_errno);
    }
    int done = 0;
    while (done < size) {
        const ssize_t written = ::write(self->m_fd, data + done, static_cast<size_t>(size - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            self->m_errno = written < 0 ? errno : EIO;
            return AVERROR(self->m_errno);
        }
        done += static_cast<int>(written);
    }
    self->m_bytes += static_cast<uint64_t>(size);
    return size;
}

int64_t RecordingWriter::Seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<RecordingWriter*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(self->m_fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
    }
    const off_t position = ::lseek(self->m_fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
}
