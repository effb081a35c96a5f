#include "record/RecordingWriter.h"

#include "camera/LibavLog.h"
#include "camera/PixelConverter.h"
#include "record/EncoderInput.h"
#include "record/Ticks.h"

#include <QLoggingCategory>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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

// Lets go of a file: its muxer, its place in the syncs (synced once more) and its descriptor.
void ReleaseOpenFile(AVFormatContext*& format, std::shared_ptr<DiskSync::Handle>& sync, FileOutput& output)
{
    if (format != nullptr) {
        avformat_free_context(format);
        format = nullptr;
    }
    if (sync) {
        DiskSync::Instance().Finish(std::move(sync));
    }
    output.Close();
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
    const OpenResult encoder = OpenEncoder(fourcc, framesPerSecond, width, height);
    if (encoder != OpenResult::Opened) {
        return encoder;
    }
    const OpenResult file = StartFile(path);
    if (file != OpenResult::Opened) {
        const int error = m_errno;
        Release();
        m_errno = error;
    }
    return file;
}

RecordingWriter::OpenResult RecordingWriter::OpenInMemory(const std::string& fourcc, double framesPerSecond,
                                                          int width, int height, int64_t keepMs)
{
    const OpenResult encoder = OpenEncoder(fourcc, framesPerSecond, width, height);
    if (encoder == OpenResult::Opened) {
        m_keepMs = std::max<int64_t>(0, keepMs);
    }
    return encoder;
}

RecordingWriter::OpenResult RecordingWriter::OpenEncoder(const std::string& fourcc, double framesPerSecond,
                                                         int width, int height)
{
    Close();
    m_errno = 0;
    m_frames = 0;
    m_framesScaled = 0;
    m_encoded = 0;
    m_keepMs = -1;
    m_keyFrameNext = false;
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
    // What the pixels are, said in the file: a player that reads a range
    // from it shows the levels as they were.
    m_encoder->color_range = m_encoder->pix_fmt == AV_PIX_FMT_YUVJ420P ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    QuietLibav();
    if (avcodec_open2(m_encoder, codec, nullptr) < 0) {
        Release();
        return OpenResult::CodecUnusable;
    }
    m_fourcc = fourcc;
    m_picture = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_picture == nullptr || m_packet == nullptr) {
        Release();
        m_errno = ENOMEM;
        return OpenResult::CannotCreate;
    }
    m_converter = std::make_unique<PixelConverter>();
    return OpenResult::Opened;
}

RecordingWriter::OpenResult RecordingWriter::AbandonFile(int error, OpenResult result)
{
    if (m_errno == 0) {
        m_errno = error;
    }
    ReleaseFile();
    return result;
}

RecordingWriter::OpenResult RecordingWriter::StartFile(const std::string& path)
{
    if (m_encoder == nullptr || m_format != nullptr) {
        return OpenResult::CannotCreate;
    }
    m_errno = 0;
    const int created = m_output->Create(path);
    if (created != 0) {
        m_errno = created;
        return created == EEXIST ? OpenResult::NameTaken : OpenResult::CannotCreate;
    }
    m_path = path;
    m_frames = 0;
    m_framesOnDisk = 0;
    if (avformat_alloc_output_context2(&m_format, nullptr, "avi", nullptr) < 0 || m_format == nullptr) {
        m_output->Discard();
        return AbandonFile(ENOMEM, OpenResult::CannotCreate);
    }
    m_format->pb = m_output->Io();
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* stream = avformat_new_stream(m_format, nullptr);
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, m_encoder) < 0) {
        m_output->Discard();
        return AbandonFile(ENOMEM, OpenResult::CannotCreate);
    }
    stream->codecpar->codec_tag = Tag(m_fourcc);
    stream->time_base = m_encoder->time_base;
    stream->avg_frame_rate = m_encoder->framerate;
    stream->r_frame_rate = m_encoder->framerate;
    if (avformat_write_header(m_format, nullptr) < 0 || !m_output->Flush()) {
        // Nothing but a header could be in it: the empty file goes.
        const int error = m_output->Error() != 0 ? m_output->Error() : EIO;
        m_output->Discard();
        return AbandonFile(error, error == EINVAL ? OpenResult::CodecUnusable : OpenResult::CannotCreate);
    }
    m_sync = DiskSync::Instance().Add(m_output->Fd(), m_path);

    // What memory kept goes first, stamped from the file's start. Seconds of
    // frames at once would hold the camera's thread up on a slow disk or a
    // network share (one write a frame), so what the time allows is written
    // now and the rest with the next frames.
    m_firstPts = m_kept.empty() ? m_encoded : m_kept.front().packet->pts;
    while (!m_kept.empty()) {
        KeptPacket kept = m_kept.front();
        m_kept.pop_front();
        m_keptBytes -= static_cast<uint64_t>(kept.packet->size);
        Stamp(kept.packet);
        m_backlog.push_back(kept.packet);
        ++m_frames;
    }
    if (!WriteBacklog(0, CatchUpBudgetUs()) || !m_output->Flush()) {
        Failed(m_output->Error() != 0 ? m_output->Error() : EIO);
        return OpenResult::CannotCreate;
    }
    return OpenResult::Opened;
}

int64_t RecordingWriter::CatchUpBudgetUs() const
{
    if (m_catchUpBudgetUs >= 0 || m_encoder == nullptr || m_encoder->framerate.num <= 0) {
        return std::max<int64_t>(0, m_catchUpBudgetUs);
    }
    return av_rescale(1000000, m_encoder->framerate.den, m_encoder->framerate.num) / 3;
}

void RecordingWriter::Stamp(AVPacket* packet) const
{
    packet->pts -= m_firstPts;
    packet->dts -= m_firstPts;
    av_packet_rescale_ts(packet, m_encoder->time_base, m_format->streams[0]->time_base);
    packet->stream_index = 0;
}

bool RecordingWriter::WriteBacklog(size_t least, int64_t budgetUs)
{
    const int64_t started = MonotonicUs();
    size_t written = 0;
    while (!m_backlog.empty() && (written < least || MonotonicUs() - started < budgetUs)) {
        AVPacket* packet = m_backlog.front();
        m_backlog.pop_front();
        const bool done = av_write_frame(m_format, packet) >= 0 && m_output->Error() == 0;
        av_packet_free(&packet);
        if (!done) {
            return false;
        }
        ++written;
        ++m_framesOnDisk;
    }
    return true;
}

void RecordingWriter::ReleaseBacklog(std::deque<AVPacket*>& backlog)
{
    for (AVPacket*& packet : backlog) {
        av_packet_free(&packet);
    }
    backlog.clear();
}

bool RecordingWriter::EndFile()
{
    std::unique_ptr<EndedFile> ended = EndFileAside();
    if (!ended) {
        return m_errno == 0;
    }
    const bool complete = ended->Finish();
    if (!complete && m_errno == 0) {
        m_errno = ended->Error();
    }
    return complete;
}

std::unique_ptr<EndedFile> RecordingWriter::EndFileAside()
{
    if (m_format == nullptr) {
        return nullptr;
    }
    auto ended = std::unique_ptr<EndedFile>(new EndedFile);
    ended->m_path = m_path;
    ended->m_format = m_format;
    ended->m_output = std::move(m_output);
    ended->m_sync = std::move(m_sync);
    ended->m_backlog = std::move(m_backlog);
    m_backlog.clear();
    m_format = nullptr;
    m_sync.reset();
    m_output = std::make_unique<FileOutput>();
    // The next file must begin with a picture that stands on its own.
    m_keyFrameNext = true;
    m_frames = 0;
    return ended;
}

EndedFile::~EndedFile()
{
    Finish();
}

bool EndedFile::Finish()
{
    if (m_format == nullptr) {
        return m_errno == 0;
    }
    // What memory kept and the camera's thread had no time for.
    bool complete = true;
    while (!m_backlog.empty() && complete) {
        complete = av_write_frame(m_format, m_backlog.front()) >= 0 && m_output->Error() == 0;
        av_packet_free(&m_backlog.front());
        m_backlog.pop_front();
    }
    RecordingWriter::ReleaseBacklog(m_backlog);
    complete = complete && av_write_trailer(m_format) >= 0;
    complete = m_output->Flush() && complete;
    if (!complete && m_errno == 0) {
        m_errno = m_output->Error() != 0 ? m_output->Error() : EIO;
    }
    ReleaseOpenFile(m_format, m_sync, *m_output);
    return complete;
}

std::vector<int64_t> RecordingWriter::KeptFrameTimes() const
{
    std::vector<int64_t> times;
    times.reserve(m_kept.size());
    for (const KeptPacket& kept : m_kept) {
        times.push_back(kept.wallMs);
    }
    return times;
}

void RecordingWriter::Keep(AVPacket* packet, int64_t wallMs)
{
    AVPacket* copy = av_packet_clone(packet);
    if (copy == nullptr) {
        return;
    }
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    if (m_kept.empty() && !key) {
        // A file cannot begin with a picture that needs the one before.
        av_packet_free(&copy);
        m_keyFrameNext = true;
        return;
    }
    m_kept.push_back({copy, wallMs, key});
    m_keptBytes += static_cast<uint64_t>(copy->size);
    // Whole groups of pictures go once the next one alone reaches back far enough.
    for (;;) {
        size_t next = 1;
        while (next < m_kept.size() && !m_kept[next].key) {
            ++next;
        }
        if (next >= m_kept.size() || m_kept[next].wallMs > wallMs - m_keepMs) {
            break;
        }
        for (size_t dropped = 0; dropped < next; ++dropped) {
            m_keptBytes -= static_cast<uint64_t>(m_kept.front().packet->size);
            av_packet_free(&m_kept.front().packet);
            m_kept.pop_front();
        }
    }
}

void RecordingWriter::ReleaseKept()
{
    for (KeptPacket& kept : m_kept) {
        av_packet_free(&kept.packet);
    }
    m_kept.clear();
    m_keptBytes = 0;
}

bool RecordingWriter::WriteToFile(AVPacket* packet)
{
    Stamp(packet);
    if (!m_backlog.empty()) {
        // Behind what memory kept: in order, after it.
        AVPacket* queued = av_packet_clone(packet);
        if (queued == nullptr) {
            return false;
        }
        m_backlog.push_back(queued);
        return true;
    }
    const bool written = av_write_frame(m_format, packet) >= 0 && m_output->Error() == 0;
    m_framesOnDisk += written ? 1 : 0;
    return written;
}

int RecordingWriter::Width() const
{
    return m_encoder != nullptr ? m_encoder->width : 0;
}

int RecordingWriter::Height() const
{
    return m_encoder != nullptr ? m_encoder->height : 0;
}

bool RecordingWriter::Lends(const YuvFrame& frame) const
{
    return frame.Width() == m_encoder->width && frame.Height() == m_encoder->height &&
           m_encoder->pix_fmt == AV_PIX_FMT_YUV420P;
}

bool RecordingWriter::Prepare(const YuvFrame& frame)
{
    if (Lends(frame)) {
        if (!LendFrame(frame, m_picture)) {
            return false;
        }
        m_picture->color_range = AVCOL_RANGE_MPEG;
        return true;
    }
    const bool sameSize = frame.Width() == m_encoder->width && frame.Height() == m_encoder->height;
    if (!sameSize && m_framesScaled++ == 0) {
        qCWarning(lcRecord, "%s: a picture of %dx%d for a file of %dx%d is scaled to it", m_path.c_str(), frame.Width(),
                  frame.Height(), m_encoder->width, m_encoder->height);
    }
    // A picture of our own, in the encoder's layout and range: the lent one
    // was released by the encoder or is still held by it.
    if (m_picture->buf[0] == nullptr || m_picture->format != m_encoder->pix_fmt || m_picture->width != m_encoder->width) {
        av_frame_unref(m_picture);
        m_picture->format = m_encoder->pix_fmt;
        m_picture->width = m_encoder->width;
        m_picture->height = m_encoder->height;
        m_picture->color_range = m_encoder->color_range;
        if (av_frame_get_buffer(m_picture, 0) < 0) {
            return false;
        }
    }
    return av_frame_make_writable(m_picture) >= 0 && m_converter->ToAvFrame(frame, m_picture);
}

bool RecordingWriter::Write(const YuvFrame& frame)
{
    if (m_encoder == nullptr) {
        return false;
    }
    if (frame.Empty()) {
        m_errno = EINVAL;
        return false;
    }
    if (m_sync && m_sync->Error() != 0) {
        // The disk refused what it had taken: lost like a refused write.
        return Failed(m_sync->Error());
    }
    if (!Prepare(frame)) {
        return Failed(ENOMEM);
    }
    m_picture->pts = m_encoded;
    m_picture->quality = m_encoder->global_quality;
    m_picture->pict_type = m_keyFrameNext ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    m_wallMs = frame.wallMs;
    const bool sent = avcodec_send_frame(m_encoder, m_picture) >= 0;
    if (Lends(frame)) {
        // The encoder copies it into a picture of its own (its pictures carry
        // margins for the motion search, ours none) and lets it go once that
        // is encoded: after Drain nothing here holds the camera's frame.
        av_frame_unref(m_picture);
    }
    if (!sent) {
        return Failed(EINVAL);
    }
    m_keyFrameNext = false;
    if (!Drain()) {
        return false;
    }
    ++m_encoded;
    if (m_format != nullptr) {
        ++m_frames;
    }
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
        if (m_format == nullptr) {
            if (m_keepMs >= 0) {
                Keep(m_packet, m_wallMs);
            }
            av_packet_unref(m_packet);
            continue;
        }
        const bool written = WriteToFile(m_packet);
        av_packet_unref(m_packet);
        if (!written) {
            return Failed(m_output->Error() != 0 ? m_output->Error() : EIO);
        }
    }
    if (m_format == nullptr) {
        return true;
    }
    // Two at least, so that what memory kept is written before long, more
    // while the time allows.
    if (!WriteBacklog(2, CatchUpBudgetUs())) {
        return Failed(m_output->Error() != 0 ? m_output->Error() : EIO);
    }
    // Into the system now, not when the buffer happens to fill: a quiet
    // picture would otherwise wait minutes in memory.
    if (!m_output->Flush()) {
        return Failed(m_output->Error() != 0 ? m_output->Error() : EIO);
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
    if (complete && !WriteBacklog(m_backlog.size(), 0)) {
        complete = false;
        if (m_errno == 0) {
            m_errno = m_output->Error() != 0 ? m_output->Error() : EIO;
        }
    }
    if (complete) {
        complete = av_write_trailer(m_format) >= 0;
        complete = m_output->Flush() && complete;
        if (!complete && m_errno == 0) {
            m_errno = m_output->Error() != 0 ? m_output->Error() : EIO;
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
    const bool fileOpen = m_output->Fd() >= 0;
    const int64_t inFile = m_framesOnDisk;
    qCWarning(lcRecord, "%s: writing failed: %s", fileOpen ? m_path.c_str() : "(memory)", std::strerror(m_errno));
    Release();
    if (fileOpen && inFile <= 0) {
        // Not one frame made it: the file holds nothing worth keeping.
        ::unlink(m_path.c_str());
    }
    return false;
}

void RecordingWriter::ReleaseFile()
{
    ReleaseBacklog(m_backlog);
    ReleaseOpenFile(m_format, m_sync, *m_output);
}

void RecordingWriter::Release()
{
    ReleaseFile();
    ReleaseKept();
    avcodec_free_context(&m_encoder);
    av_frame_free(&m_picture);
    av_packet_free(&m_packet);
    m_converter.reset();
    m_keepMs = -1;
}
