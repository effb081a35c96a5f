#include "record/MatroskaWriter.h"

#include "camera/LibavLog.h"

#include <QLoggingCategory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

Q_LOGGING_CATEGORY(lcMatroska, "lumvex.record")

namespace {

constexpr int kIoBufferBytes = 64 * 1024;
// What was written waits at most this long before it is handed to the system.
constexpr int64_t kHandOverUs = 250000;
constexpr AVRational kMicroseconds{1, 1000000};

constexpr AVCodecID kKeptVideo[] = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MJPEG, AV_CODEC_ID_MPEG4};
constexpr AVCodecID kKeptAudio[] = {AV_CODEC_ID_AAC, AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_PCM_ALAW, AV_CODEC_ID_OPUS};

template <size_t N>
bool Among(AVCodecID id, const AVCodecID (&list)[N])
{
    for (const AVCodecID kept : list) {
        if (kept == id) {
            return true;
        }
    }
    return false;
}

// Matroska's "YYYY-MM-DDTHH:MM:SS.mmmZ" for the file's date (DateUTC).
std::string IsoTime(int64_t wallMs)
{
    const time_t seconds = static_cast<time_t>(wallMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof(text) - length, ".%03dZ", static_cast<int>(wallMs % 1000));
    return text;
}

// A stream whose sender never described its Opus setup (RTP may carry none)
// still needs the setup block a Matroska player reads first; for one or two
// channels it holds nothing a decoder does not already assume.
bool AddOpusHead(AVCodecParameters* parameters)
{
    if (parameters->codec_id != AV_CODEC_ID_OPUS || parameters->extradata_size > 0) {
        return true;
    }
    const int channels = parameters->ch_layout.nb_channels > 0 ? parameters->ch_layout.nb_channels : 1;
    if (channels > 2) {
        return false;
    }
    auto* head = static_cast<uint8_t*>(av_mallocz(19 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (head == nullptr) {
        return false;
    }
    std::memcpy(head, "OpusHead", 8);
    head[8] = 1;  // version
    head[9] = static_cast<uint8_t>(channels);
    AV_WL16(head + 10, 0);  // pre-skip: a live stream is joined in the middle
    AV_WL32(head + 12, 48000);
    AV_WL16(head + 16, 0);  // gain
    head[18] = 0;           // one or two channels, no mapping table
    parameters->extradata = head;
    parameters->extradata_size = 19;
    return true;
}

// The muxer's settings: no space reserved at the start for an index that a
// cut-off file would never get, and no checksum over each cluster. With a
// cluster for every packet the checksums cost a tenth of what copying a
// camera costs; players do not check them, and neither does the repair,
// which finds where a cut-off file ends by the clusters' own sizes.
AVDictionary* MuxerOptions()
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "reserve_index_space", "0", 0);
    av_dict_set(&options, "cues_to_front", "0", 0);
    av_dict_set(&options, "write_crc32", "0", 0);
    return options;
}

int WriteAll(int fd, const uint8_t* data, int size, int& error)
{
    int done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            return AVERROR(error);
        }
        done += static_cast<int>(written);
    }
    return size;
}

int64_t SteadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t SeekFd(int fd, int64_t offset, int whence)
{
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
    }
    const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
}

}  // namespace

MatroskaWriter::MatroskaWriter() = default;

MatroskaWriter::~MatroskaWriter()
{
    Close();
}

bool MatroskaWriter::Keeps(const MediaTrack& track)
{
    if (!track.parameters) {
        return false;
    }
    const AVCodecID id = track.parameters->codec_id;
    return track.kind == MediaTrack::Kind::Video ? Among(id, kKeptVideo) : Among(id, kKeptAudio);
}

MatroskaWriter::OpenResult MatroskaWriter::Create(const std::string& path, int& fd)
{
    // Never a file or link that is there already: a name is ours only if we made it.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        return OpenResult::Opened;
    }
    m_errno = errno;
    return m_errno == EEXIST || m_errno == ELOOP ? OpenResult::NameTaken : OpenResult::CannotCreate;
}

MatroskaWriter::OpenResult MatroskaWriter::Open(const std::string& path, const std::vector<MediaTrack>& tracks)
{
    Close();
    m_errno = 0;
    bool video = false;
    for (const MediaTrack& track : tracks) {
        video = video || (track.kind == MediaTrack::Kind::Video && Keeps(track));
    }
    if (!video) {
        return OpenResult::NoVideo;
    }
    int fd = -1;
    const OpenResult created = Create(path, fd);
    if (created != OpenResult::Opened) {
        return created;
    }
    return Prepare(fd, path, tracks);
}

MatroskaWriter::OpenResult MatroskaWriter::Prepare(int fd, const std::string& path,
                                                   const std::vector<MediaTrack>& tracks)
{
    RouteLibavLog();
    m_fd = fd;
    m_path = path;
    m_tracks = tracks;
    m_started = false;
    m_hasVideo = false;
    m_startWallMs = 0;
    m_videoPackets = 0;
    m_audioPackets = 0;
    m_videoHandedOver = 0;
    m_pending.clear();
    m_pendingSinceUs = -1;
    m_handOverNext = false;
    m_bytes = 0;
    m_errno = 0;
    m_cutAtMs = kNoCut;
    m_streamOfTrack.assign(tracks.size(), -1);
    m_lastDts.assign(tracks.size(), AV_NOPTS_VALUE);
    m_shift.assign(tracks.size(), 0);
    m_step.assign(tracks.size(), 0);
    m_resuming.assign(tracks.size(), false);
    m_resumeAtKeyFrame = false;
    m_lastVideoPositionMs = 0;

    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    m_io = buffer != nullptr ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &TakeBytes, &Seek)
                             : nullptr;
    m_packet = av_packet_alloc();
    if (m_io == nullptr || m_packet == nullptr) {
        if (m_io == nullptr) {
            av_free(buffer);
        }
        return Failed(ENOMEM), OpenResult::CannotCreate;
    }
    if (avformat_alloc_output_context2(&m_format, nullptr, "matroska", nullptr) < 0 || m_format == nullptr) {
        return Failed(ENOMEM), OpenResult::CannotCreate;
    }
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    for (size_t index = 0; index < tracks.size(); ++index) {
        const MediaTrack& track = tracks[index];
        if (!Keeps(track)) {
            continue;
        }
        AVStream* stream = avformat_new_stream(m_format, nullptr);
        if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, track.parameters.get()) < 0) {
            return Failed(ENOMEM), OpenResult::CannotCreate;
        }
        // Tags belong to the container the packets came in.
        stream->codecpar->codec_tag = 0;
        stream->time_base = track.timeBase;
        if (!AddOpusHead(stream->codecpar)) {
            return Failed(ENOMEM), OpenResult::CannotCreate;
        }
        m_streamOfTrack[index] = stream->index;
        m_hasVideo = m_hasVideo || track.kind == MediaTrack::Kind::Video;
    }
    m_sync = DiskSync::Instance().Add(m_fd, m_path);
    return OpenResult::Opened;
}

bool MatroskaWriter::Start(const MediaPacket& first)
{
    m_startWallMs = first.wallMs != 0 ? first.wallMs
                                      : std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count();
    av_dict_set(&m_format->metadata, "creation_time", IsoTime(m_startWallMs).c_str(), 0);
    AVDictionary* options = MuxerOptions();
    const int written = avformat_write_header(m_format, &options);
    av_dict_free(&options);
    if (written < 0) {
        return Failed(m_errno != 0 ? m_errno : EINVAL);
    }
    avio_flush(m_io);
    if (m_errno != 0 || m_io->error < 0) {
        return Failed(m_errno != 0 ? m_errno : EIO);
    }
    m_originUs = av_rescale_q(first.packet->dts, m_tracks[first.track].timeBase, kMicroseconds);
    m_started = true;
    // The file's start and its first key frame reach the system at once: a file is never left empty.
    m_handOverNext = true;
    return true;
}

void MatroskaWriter::Resume()
{
    if (!m_started) {
        return;  // nothing written yet: the file simply starts with the new connection
    }
    m_resuming.assign(m_tracks.size(), true);
    m_resumeAtKeyFrame = true;
}

void MatroskaWriter::CutAt(int64_t wallMs)
{
    m_cutAtMs = wallMs;
}

MatroskaWriter::WriteResult MatroskaWriter::Write(const MediaPacket& packet)
{
    if (!IsOpen() || !packet.packet) {
        return WriteResult::Failed;
    }
    if (packet.track < 0 || packet.track >= static_cast<int>(m_streamOfTrack.size()) ||
        m_streamOfTrack[packet.track] < 0) {
        return WriteResult::NotKept;
    }
    const bool keyPicture = packet.kind == MediaTrack::Kind::Video && packet.key;
    if (keyPicture && m_cutAtMs != kNoCut && packet.wallMs >= m_cutAtMs) {
        return WriteResult::CutDue;
    }
    if (!m_started) {
        if (!keyPicture) {
            return WriteResult::WaitingForKeyFrame;
        }
        if (!Start(packet)) {
            return WriteResult::Failed;
        }
    }
    if (m_resumeAtKeyFrame) {
        // What came before the new connection's first key frame cannot be decoded after the old one's pictures.
        if (!keyPicture) {
            return WriteResult::WaitingForKeyFrame;
        }
        m_resumeAtKeyFrame = false;
    }

    if (m_sync && m_sync->Error() != 0) {
        // The disk refused what it had taken: lost like a refused write.
        return Failed(m_sync->Error()), WriteResult::Failed;
    }
    AVStream* stream = m_format->streams[m_streamOfTrack[packet.track]];
    av_packet_unref(m_packet);
    if (av_packet_ref(m_packet, packet.packet.get()) < 0) {
        return Failed(ENOMEM), WriteResult::Failed;
    }
    const AVRational timeBase = m_tracks[packet.track].timeBase;
    const int64_t origin = av_rescale_q(m_originUs, kMicroseconds, timeBase);
    m_packet->pts -= origin;
    m_packet->dts -= origin;
    m_packet->stream_index = stream->index;
    m_packet->pos = -1;
    av_packet_rescale_ts(m_packet, timeBase, stream->time_base);
    if (m_resuming[packet.track]) {
        m_resuming[packet.track] = false;
        if (m_lastDts[packet.track] != AV_NOPTS_VALUE) {
            m_shift[packet.track] = m_lastDts[packet.track] + std::max<int64_t>(m_step[packet.track], 1) - m_packet->dts;
        }
    }
    m_packet->dts += m_shift[packet.track];
    m_packet->pts += m_shift[packet.track];
    // The muxer refuses time that runs backwards. Sound sent just before the
    // first key frame but received after it, or a camera whose timestamps
    // step back, is kept at the last time instead of being lost.
    int64_t& last = m_lastDts[packet.track];
    if (m_packet->dts < 0) {
        m_packet->dts = 0;
    }
    if (last != AV_NOPTS_VALUE && m_packet->dts < last) {
        m_packet->dts = last;
    }
    if (last != AV_NOPTS_VALUE && m_packet->dts > last) {
        m_step[packet.track] = m_packet->dts - last;
    }
    if (m_packet->pts < m_packet->dts) {
        m_packet->pts = m_packet->dts;
    }
    last = m_packet->dts;
    const int64_t positionMs = av_rescale_q(m_packet->pts, stream->time_base, AVRational{1, 1000});

    const int written = av_write_frame(m_format, m_packet);
    av_packet_unref(m_packet);
    if (written < 0 || m_errno != 0 || m_io->error < 0) {
        return Failed(m_errno != 0 ? m_errno : EIO), WriteResult::Failed;
    }
    (packet.kind == MediaTrack::Kind::Video ? m_videoPackets : m_audioPackets) += 1;
    if (packet.kind == MediaTrack::Kind::Video) {
        m_lastVideoPositionMs = positionMs;
    }
    const int64_t nowUs = SteadyUs();
    if (m_pendingSinceUs < 0) {
        m_pendingSinceUs = nowUs;
    }
    if ((m_handOverNext || nowUs - m_pendingSinceUs >= kHandOverUs) && !HandOver()) {
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

bool MatroskaWriter::HandOver()
{
    if (!IsOpen()) {
        return false;
    }
    if (!m_started) {
        return true;
    }
    // The cluster being filled ends here: the system gets whole clusters only,
    // so a file cut off after this write reads to its end.
    const int ended = av_write_frame(m_format, nullptr);
    avio_flush(m_io);
    if (ended < 0 || m_errno != 0 || m_io->error < 0 || !WritePending()) {
        return Failed(m_errno != 0 ? m_errno : EIO);
    }
    m_videoHandedOver = m_videoPackets;
    m_pendingSinceUs = -1;
    m_handOverNext = false;
    return true;
}

bool MatroskaWriter::WritePending()
{
    if (m_pending.empty()) {
        return m_errno == 0;
    }
    if (m_errno != 0 || WriteAll(m_fd, m_pending.data(), static_cast<int>(m_pending.size()), m_errno) < 0) {
        return false;
    }
    m_bytes += m_pending.size();
    m_pending.clear();
    return true;
}

MatroskaWriter::OpenResult MatroskaWriter::ContinueIn(const std::string& path)
{
    if (!IsOpen()) {
        return OpenResult::CannotCreate;
    }
    int fd = -1;
    const OpenResult created = Create(path, fd);
    if (created != OpenResult::Opened) {
        return created;
    }
    const std::vector<MediaTrack> tracks = m_tracks;
    if (!Close()) {
        qCWarning(lcMatroska, "%s could not be finished: %s", m_path.c_str(), std::strerror(m_errno));
    }
    return Prepare(fd, path, tracks);
}

bool MatroskaWriter::Close()
{
    if (!IsOpen()) {
        Release();
        return m_errno == 0;
    }
    if (!m_started) {
        // Not one packet came: the file holds nothing worth keeping.
        ::unlink(m_path.c_str());
        Release();
        return true;
    }
    bool complete = av_write_trailer(m_format) >= 0;
    avio_flush(m_io);
    complete = complete && m_io->error >= 0 && WritePending();
    if (!complete && m_errno == 0) {
        m_errno = EIO;
    }
    Release();
    return complete;
}

bool MatroskaWriter::Failed(int error)
{
    if (m_errno == 0) {
        m_errno = error;
    }
    qCWarning(lcMatroska, "%s: writing failed: %s", m_path.c_str(), std::strerror(m_errno));
    const bool empty = m_videoPackets == 0 && m_audioPackets == 0;
    const std::string path = m_path;
    Release();
    if (empty && !path.empty()) {
        ::unlink(path.c_str());
    }
    return false;
}

void MatroskaWriter::Release()
{
    if (m_format != nullptr) {
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    if (m_io != nullptr) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    av_packet_free(&m_packet);
    m_pending.clear();
    m_pendingSinceUs = -1;
    if (m_sync) {
        DiskSync::Instance().Finish(std::move(m_sync));
        m_sync.reset();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_started = false;
    m_cutAtMs = kNoCut;
}

int MatroskaWriter::TakeBytes(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<MatroskaWriter*>(opaque);
    if (self->m_errno != 0) {
        return AVERROR(self->m_errno);
    }
    // Kept until HandOver: the muxer hands its buffer on in pieces that need not end on a cluster.
    self->m_pending.insert(self->m_pending.end(), data, data + size);
    return size;
}

int64_t MatroskaWriter::Seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<MatroskaWriter*>(opaque);
    // The muxer goes back to fill in sizes (or asks the file's size): what it wrote before is in the file first.
    if (!self->WritePending()) {
        return AVERROR(self->m_errno != 0 ? self->m_errno : EIO);
    }
    return SeekFd(self->m_fd, offset, whence);
}


