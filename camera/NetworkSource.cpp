#include "camera/NetworkSource.h"

#include "camera/CameraSources.h"
#include "camera/LibavLog.h"
#include "settings/Translate.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

Q_LOGGING_CATEGORY(lcNetwork, "lumvex.camera")

namespace {

constexpr AVRational kMilliseconds{1, 1000};
// The smallest offset between arrival and stream time is looked for over
// windows of this length; the previous window counts too.
constexpr int64_t kClockWindowMs = 10000;
// A change of the offset larger than this is a jump in the stream's
// timestamps, not network delay.
constexpr int64_t kClockJumpMs = 2000;
// A camera clock further than this from ours has not been set (or is set
// wrong): its pictures are timed by their arrival instead.
constexpr int64_t kMaxCameraSkewMs = 30000;
// How far the camera's time for its pictures may move against their arrival
// at once; a larger move is the stream's count jumping, not the camera's clock.
constexpr int64_t kMaxCameraClockStepMs = 1000;
// A packet whose timestamp runs ahead of the previous one by this much more
// than its arrival does is a jump in the count, not a gap in the stream.
constexpr int64_t kMaxTimestampLeadMs = 1000;
// What libavformat may read to learn the tracks before handing on packets:
// enough for a camera's parameters and its rate, not seconds of a large picture.
constexpr int64_t kAnalyseUs = 1000000;
constexpr int64_t kProbeBytes = 512 * 1024;
// The packets read while learning the tracks are handed on afterwards; those
// waiting in memory are read at once, and a read that has to wait is live.
constexpr auto kLiveReadWait = std::chrono::milliseconds(5);
constexpr size_t kMaxReadAhead = 1000;
// How often a read asks the caller whether to stop.
constexpr int64_t kStopAskEveryNs = 5'000'000;
// A stop or a close never waits longer for the network than this.
constexpr auto kCloseWait = std::chrono::milliseconds(500);

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// libavformat asks the interrupt callback at every read: the coarse clock
// (a few ms fine) is plenty for a time-out and costs next to nothing.
int64_t SteadyNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string ErrorText(int error)
{
    // The system's words for an errno follow the desktop's language; the
    // reasons (OpenFailureReason) are found by the English ones.
    if (error < 0 && error > -4096) {
        if (const char* english = ::strerrordesc_np(AVUNERROR(error))) {
            return english;
        }
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return text;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

void ArrivalClock::Observe(int64_t arrivalMs, int64_t mediaMs)
{
    const int64_t offset = arrivalMs - mediaMs;
    const int64_t current = std::min(m_currentMin, m_previousMin);
    if (!m_known || std::abs(offset - current) > kClockJumpMs) {
        m_known = true;
        m_windowStartMs = arrivalMs;
        m_currentMin = offset;
        m_previousMin = offset;
        return;
    }
    if (arrivalMs - m_windowStartMs >= kClockWindowMs) {
        m_previousMin = m_currentMin;
        m_currentMin = offset;
        m_windowStartMs = arrivalMs;
    } else {
        m_currentMin = std::min(m_currentMin, offset);
    }
}

int64_t ArrivalClock::WallAt(int64_t mediaMs) const
{
    return m_known ? mediaMs + std::min(m_currentMin, m_previousMin) : mediaMs;
}

NetworkSource::NetworkSource(std::string address, std::function<bool()> cancelled)
    : NetworkSource(std::move(address), std::move(cancelled), Options{})
{
}

NetworkSource::NetworkSource(std::string address, std::function<bool()> cancelled, Options options)
    : m_address(std::move(address)), m_cancelled(std::move(cancelled)), m_options(options)
{
}

NetworkSource::~NetworkSource()
{
    Close();
}

bool NetworkSource::Handles(const std::string& address)
{
    return StartsWith(address, "rtsp://") || StartsWith(address, "http://") || StartsWith(address, "https://") ||
           StartsWith(address, "rtmp://");
}

std::string NetworkSource::ShownAddress() const
{
    return RedactAddress(m_address);
}

void NetworkSource::RequestStop()
{
    m_stop = true;
}

bool NetworkSource::Stopped() const
{
    return m_stop.load() || (m_cancelled && m_cancelled());
}

int NetworkSource::Interrupt(void* opaque)
{
    auto* self = static_cast<NetworkSource*>(opaque);
    const int64_t now = SteadyNs();
    // libavformat asks at every read, hundreds of times a second: the
    // caller's test of a stop is asked once in a few ms, soon enough for a
    // stop that must take effect within a tenth of a second.
    if (self->m_stop.load() || now - self->m_stopAskedNs >= kStopAskEveryNs) {
        self->m_stopAskedNs = now;
        if (self->Stopped()) {
            self->m_interruption = Interruption::Stop;
            return 1;
        }
    }
    if (now > self->m_deadlineNs.load()) {
        self->m_interruption = Interruption::Deadline;
        return 1;
    }
    return 0;
}

void NetworkSource::ArmDeadline(std::chrono::milliseconds timeout)
{
    m_interruption = Interruption::None;
    m_deadlineNs = SteadyNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
}

bool NetworkSource::Open()
{
    Close();
    m_error.clear();
    m_reason.clear();
    if (!Handles(m_address)) {
        m_error = "not a network address";
        m_reason = OpenFailureReason("No such file");
        return false;
    }
    RouteLibavLog();
    // One time-out for the whole open, a second attempt over UDP included:
    // a camera that answers at all answers a TCP request at once.
    ArmDeadline(m_options.openTimeout);
    OpenWith(StartsWith(m_address, "rtsp://"));
    if (!IsOpen()) {
        return false;
    }
    ReadAhead();
    if (!LearnPictureSize()) {
        Close();
        return false;
    }
    return true;
}

bool NetworkSource::LearnPictureSize()
{
    MediaTrack& track = m_tracks[m_videoTrack];
    if (track.parameters->width > 0 && track.parameters->height > 0) {
        return true;
    }
    // The first key frame tells, whether it came while the tracks were learnt or comes now.
    const auto keyAhead = [this] {
        return std::find_if(m_ahead.begin(), m_ahead.end(), [this](const Waiting& waiting) {
            return waiting.packet.track == m_videoTrack && waiting.packet.key;
        });
    };
    while (keyAhead() == m_ahead.end() && m_pending == ReadResult::Packet && m_ahead.size() < kMaxReadAhead) {
        Waiting waiting;
        ArmDeadline(m_options.openTimeout);
        const ReadResult result = ReadFromNetwork(waiting.packet, waiting.arrivalMs);
        if (result != ReadResult::Packet) {
            m_pending = result;
            break;
        }
        m_ahead.push_back(std::move(waiting));
    }
    const auto key = keyAhead();
    if (key == m_ahead.end()) {
        m_error = m_pending == ReadResult::Stopped ? "stopped" : "no key frame to learn the picture's size from";
        m_reason = m_pending == ReadResult::Stopped ? "" : TrText("NetworkSource", "无法打开（收不到完整的画面）");
        return false;
    }
    std::vector<MediaPacket> one;
    one.push_back(key->packet.Share());
    YuvFrame picture;
    // A large picture's decoder holds megabytes for a moment: cameras that
    // open together learn their sizes one after the other, not all at once.
    static std::mutex learning;
    bool decoded = false;
    {
        std::lock_guard lock(learning);
        decoded = DecodeLast(track, one, picture);
    }
    if (!decoded || picture.Width() <= 0) {
        m_error = "the camera's key frame cannot be decoded";
        m_reason = TrText("NetworkSource", "无法打开（画面无法解码）");
        return false;
    }
    AVCodecParameters* learned = avcodec_parameters_alloc();
    if (learned == nullptr || avcodec_parameters_copy(learned, track.parameters.get()) < 0) {
        avcodec_parameters_free(&learned);
        return false;
    }
    learned->width = picture.Width();
    learned->height = picture.Height();
    if (learned->format < 0) {
        learned->format = AV_PIX_FMT_YUV420P;
    }
    track.parameters = MediaTrack::Copy(learned);
    avcodec_parameters_free(&learned);
    return static_cast<bool>(track.parameters);
}

bool NetworkSource::OpenWith(bool rtsp)
{
    m_format = avformat_alloc_context();
    if (m_format == nullptr) {
        return Fail(AVERROR(ENOMEM));
    }
    m_format->interrupt_callback = {&NetworkSource::Interrupt, this};
    m_format->max_analyze_duration = kAnalyseUs;
    m_format->probesize = kProbeBytes;
    // The rate is taken from what the camera announces or the first pictures' spacing.
    m_format->fps_probe_size = 8;
    AVDictionary* options = nullptr;
    if (rtsp) {
        // TCP first: nothing is lost on the way and no port has to be let
        // through. A camera that answers that it offers only UDP (RTSP's 461)
        // is set up over UDP in the same session.
        av_dict_set(&options, "rtsp_transport", "tcp+udp", 0);
        av_dict_set(&options, "rtsp_flags", "prefer_tcp", 0);
        av_dict_set(&options, "allowed_media_types", m_options.sound ? "video+audio" : "video", 0);
    } else {
        // A live picture has no length; asking for parts of it only confuses some cameras.
        av_dict_set(&options, "seekable", "0", 0);
    }
    const int opened = avformat_open_input(&m_format, m_address.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        // avformat_open_input frees the context on failure.
        m_format = nullptr;
        return Fail(opened);
    }
    // Learning the tracks would decode several pictures, with a pool of
    // threads that each hold pictures of a large camera (a 1080p camera's
    // open cost 16 MiB that way): nothing is decoded here, the picture's size
    // is learnt from one key frame afterwards (LearnPictureSize).
    std::vector<AVDictionary*> decoderOptions(m_format->nb_streams, nullptr);
    for (AVDictionary*& each : decoderOptions) {
        av_dict_set(&each, "threads", "1", 0);
        av_dict_set(&each, "skip_frame", "all", 0);
    }
    const int learned = avformat_find_stream_info(m_format, decoderOptions.empty() ? nullptr : decoderOptions.data());
    for (AVDictionary*& each : decoderOptions) {
        av_dict_free(&each);
    }
    if (learned < 0) {
        return Fail(learned);
    }

    m_tracks.clear();
    m_trackOfStream.assign(m_format->nb_streams, -1);
    m_videoStream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioStream =
        m_options.sound ? av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, m_videoStream, nullptr, 0) : -1;
    if (m_videoStream < 0) {
        m_error = "the camera sends no picture";
        m_reason = TrText("NetworkSource", "无法打开（摄像头没有视频流）");
        Close();
        return false;
    }
    m_stampByArrival = (m_format->iformat->flags & AVFMT_NOTIMESTAMPS) != 0;
    for (unsigned index = 0; index < m_format->nb_streams; ++index) {
        AVStream* stream = m_format->streams[index];
        const bool video = static_cast<int>(index) == m_videoStream;
        const bool audio = static_cast<int>(index) == audioStream;
        if (!video && !audio) {
            stream->discard = AVDISCARD_ALL;
            continue;
        }
        MediaTrack track;
        track.kind = video ? MediaTrack::Kind::Video : MediaTrack::Kind::Audio;
        track.parameters = MediaTrack::Copy(stream->codecpar);
        track.timeBase = m_stampByArrival ? kMilliseconds : stream->time_base;
        track.frameRate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        if (!track.parameters) {
            return Fail(AVERROR(ENOMEM));
        }
        m_trackOfStream[index] = static_cast<int>(m_tracks.size());
        (video ? m_videoTrack : m_audioTrack) = static_cast<int>(m_tracks.size());
        m_tracks.push_back(std::move(track));
    }
    m_openedMs = NowMs();
    const std::string sound =
        audioStream >= 0 ? std::string(" with ") + avcodec_get_name(m_format->streams[audioStream]->codecpar->codec_id)
                         : std::string();
    qCInfo(lcNetwork, "%s: opened, %s%s", ShownAddress().c_str(),
           avcodec_get_name(m_format->streams[m_videoStream]->codecpar->codec_id), sound.c_str());
    return true;
}

bool NetworkSource::Fail(int error)
{
    switch (m_interruption) {
    case Interruption::Stop:
        m_error = "stopped";
        m_reason.clear();
        break;
    case Interruption::Deadline:
        m_error = "no answer in time";
        m_reason = OpenFailureReason("timed out");
        break;
    case Interruption::None:
        m_error = RedactAddress(ErrorText(error));
        m_reason = OpenFailureReason(m_error);
        break;
    }
    Close();
    return false;
}

void NetworkSource::Close()
{
    m_ahead.clear();
    m_pending = ReadResult::Packet;
    avcodec_free_context(&m_decoder);
    av_frame_free(&m_picture);
    m_needKeyFrame = true;
    m_decoderFailed = false;
    if (m_format != nullptr) {
        // Saying goodbye (RTSP TEARDOWN) must not hang on a camera that stopped answering.
        ArmDeadline(std::chrono::duration_cast<std::chrono::milliseconds>(kCloseWait));
        avformat_close_input(&m_format);
    }
    m_tracks.clear();
    m_trackOfStream.clear();
    m_videoTrack = -1;
    m_audioTrack = -1;
    m_videoStream = -1;
    m_clock = ArrivalClock{};
    m_trackTimes.clear();
    m_jumps = 0;
    m_cameraClockKnown = false;
    m_cameraClockOffsetMs = 0;
    m_lastWallMs = 0;
}

void NetworkSource::ReadAhead()
{
    while (m_ahead.size() < kMaxReadAhead) {
        Waiting waiting;
        const auto asked = std::chrono::steady_clock::now();
        const ReadResult result = ReadFromNetwork(waiting.packet, waiting.arrivalMs);
        if (result != ReadResult::Packet) {
            // Said by the first read after what was read ahead.
            m_pending = result;
            break;
        }
        m_ahead.push_back(std::move(waiting));
        if (std::chrono::steady_clock::now() - asked > kLiveReadWait) {
            break;
        }
    }
}

NetworkSource::ReadResult NetworkSource::Read(MediaPacket& out)
{
    if (!m_ahead.empty()) {
        Waiting waiting = std::move(m_ahead.front());
        m_ahead.pop_front();
        out = std::move(waiting.packet);
        Stamp(out, waiting.arrivalMs);
        return ReadResult::Packet;
    }
    if (m_pending != ReadResult::Packet) {
        return std::exchange(m_pending, ReadResult::Packet);
    }
    int64_t arrivalMs = 0;
    const ReadResult result = ReadFromNetwork(out, arrivalMs);
    if (result == ReadResult::Packet) {
        Stamp(out, arrivalMs);
    }
    return result;
}

NetworkSource::ReadResult NetworkSource::ReadFromNetwork(MediaPacket& out, int64_t& arrivalMs)
{
    if (!IsOpen()) {
        return ReadResult::Failed;
    }
    AvPacketPointer packet(av_packet_alloc());
    if (!packet) {
        return ReadResult::Failed;
    }
    ArmDeadline(m_options.readTimeout);
    for (;;) {
        const int read = av_read_frame(m_format, packet.get());
        if (read == AVERROR(EAGAIN)) {
            if (Interrupt(this) != 0) {
                return m_interruption == Interruption::Stop ? ReadResult::Stopped : ReadResult::TimedOut;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (read < 0) {
            if (m_interruption == Interruption::Stop || Stopped()) {
                return ReadResult::Stopped;
            }
            if (m_interruption == Interruption::Deadline) {
                m_error = "no packet in time";
                return ReadResult::TimedOut;
            }
            m_error = RedactAddress(ErrorText(read));
            return read == AVERROR_EOF ? ReadResult::Ended : ReadResult::Failed;
        }
        const int stream = packet->stream_index;
        if (stream < 0 || stream >= static_cast<int>(m_trackOfStream.size()) || m_trackOfStream[stream] < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        arrivalMs = NowMs();
        out = MediaPacket{};
        out.track = m_trackOfStream[stream];
        out.kind = m_tracks[out.track].kind;
        out.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        packet->stream_index = out.track;
        const AVRational timeBase = m_tracks[out.track].timeBase;
        if (m_stampByArrival || (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE)) {
            const int64_t stamp = av_rescale_q(arrivalMs - m_openedMs, kMilliseconds, timeBase);
            packet->pts = stamp;
            packet->dts = stamp;
        } else if (packet->pts == AV_NOPTS_VALUE) {
            packet->pts = packet->dts;
        } else if (packet->dts == AV_NOPTS_VALUE) {
            packet->dts = packet->pts;
        }
        out.packet = std::move(packet);
        if (!m_stampByArrival) {
            MakeContinuous(out, arrivalMs);
        }
        if (out.kind == MediaTrack::Kind::Video) {
            m_clock.Observe(arrivalMs, MediaMs(out));
        }
        return ReadResult::Packet;
    }
}

int64_t NetworkSource::MediaMs(const MediaPacket& packet) const
{
    return MediaMs(packet.track, packet.packet->pts);
}

int64_t NetworkSource::MediaMs(int track, int64_t ticks) const
{
    return av_rescale_q(ticks, m_tracks[track].timeBase, kMilliseconds);
}

void NetworkSource::MakeContinuous(MediaPacket& packet, int64_t arrivalMs)
{
    if (m_trackTimes.size() != m_tracks.size()) {
        m_trackTimes.assign(m_tracks.size(), TrackTime{});
    }
    TrackTime& time = m_trackTimes[packet.track];
    AVPacket& data = *packet.packet;
    int64_t dts = data.dts + time.correction;
    if (time.known) {
        const int64_t step = dts - time.lastDts;
        const int64_t leadMs = MediaMs(packet.track, step) - (arrivalMs - time.lastArrivalMs);
        if (step < 0 || leadMs > kMaxTimestampLeadMs) {
            // Carried on from where the track was, one usual step later.
            const int64_t corrected = time.lastDts + std::max<int64_t>(time.stepTicks, 1);
            time.correction += corrected - dts;
            dts = corrected;
            if (m_jumps++ == 0) {
                qCInfo(lcNetwork, "%s: the camera's timestamps jumped by %lld ms; carried on", ShownAddress().c_str(),
                       static_cast<long long>(MediaMs(packet.track, step)));
            }
        } else if (step > 0) {
            time.stepTicks = step;
        }
    }
    data.pts += dts - data.dts;
    data.dts = dts;
    time.lastDts = dts;
    time.lastArrivalMs = arrivalMs;
    time.known = true;
}

void NetworkSource::Stamp(MediaPacket& packet, int64_t /*arrivalMs*/)
{
    if (packet.kind != MediaTrack::Kind::Video) {
        return;
    }
    const int64_t mediaMs = MediaMs(packet);
    const int64_t byArrival = m_clock.WallAt(mediaMs);
    packet.wallMs = byArrival;
    packet.wallSource = WallClockSource::Arrival;
    // libavformat learns from the first RTCP sender report which wall-clock
    // time its pts 0 was taken at; before it comes (a few seconds) and from
    // cameras that send none, arrival is all there is. The camera's time is
    // taken as its difference from arrival (the camera's own delay in coding
    // and sending), so that a jump in the stream's count cannot move it.
    if (m_format->start_time_realtime != AV_NOPTS_VALUE && m_format->start_time_realtime != 0 && !m_stampByArrival) {
        const int64_t rawMediaMs = MediaMs(packet.track, packet.packet->pts - m_trackTimes[packet.track].correction);
        const int64_t offset = m_format->start_time_realtime / 1000 + rawMediaMs - byArrival;
        if (std::abs(offset) <= kMaxCameraSkewMs) {
            if (!m_cameraClockKnown || std::abs(offset - m_cameraClockOffsetMs) <= kMaxCameraClockStepMs) {
                m_cameraClockOffsetMs = offset;
                m_cameraClockKnown = true;
            }
        } else if (!m_skewLogged) {
            m_skewLogged = true;
            qCWarning(lcNetwork, "%s: the camera's clock is %lld s away from ours; its pictures are timed by arrival",
                      ShownAddress().c_str(), static_cast<long long>(offset / 1000));
        }
    }
    if (m_cameraClockKnown) {
        packet.wallMs = byArrival + m_cameraClockOffsetMs;
        packet.wallSource = WallClockSource::SenderReport;
    }
    // A time map runs forward, whichever clock a picture was timed by.
    packet.wallMs = std::max(packet.wallMs, m_lastWallMs + 1);
    m_lastWallMs = packet.wallMs;
}

void NetworkSource::SetDecodeMode(DecodeMode mode)
{
    if (mode == m_decodeMode) {
        return;
    }
    m_decodeMode = mode;
    // Each mode sets the decoder up differently, and a decoder that skipped
    // pictures has nothing to go on until the next key frame.
    avcodec_free_context(&m_decoder);
    m_needKeyFrame = true;
    m_decoderFailed = false;
}

void NetworkSource::SkipToNextKeyFrame()
{
    if (m_decoder != nullptr && !m_needKeyFrame) {
        // Its reference pictures are of no use to the next key frame, and a
        // picture held back for reordering is not wanted.
        avcodec_flush_buffers(m_decoder);
    }
    m_needKeyFrame = true;
}

bool NetworkSource::OpenDecoder()
{
    if (m_videoTrack < 0 || m_decoderFailed) {
        return false;
    }
    const AVCodecParameters* parameters = m_tracks[m_videoTrack].parameters.get();
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    m_decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (m_picture == nullptr) {
        m_picture = av_frame_alloc();
    }
    if (m_decoder == nullptr || m_picture == nullptr || avcodec_parameters_to_context(m_decoder, parameters) < 0) {
        avcodec_free_context(&m_decoder);
        m_decoderFailed = true;
        return false;
    }
    // Cameras decode side by side, each on its own thread.
    m_decoder->thread_count = 1;
    m_decoder->pkt_timebase = m_tracks[m_videoTrack].timeBase;
    if (m_decodeMode == DecodeMode::Light) {
        if (codec->max_lowres > 0) {
            m_decoder->lowres = 1;
        } else {
            m_decoder->skip_loop_filter = AVDISCARD_ALL;
            m_decoder->flags2 |= AV_CODEC_FLAG2_FAST;
        }
    }
    if (avcodec_open2(m_decoder, codec, nullptr) < 0) {
        qCWarning(lcNetwork, "%s: no decoder for %s", ShownAddress().c_str(), avcodec_get_name(parameters->codec_id));
        avcodec_free_context(&m_decoder);
        m_decoderFailed = true;
        return false;
    }
    m_needKeyFrame = true;
    return true;
}

void NetworkSource::RememberWall(int64_t pts, int64_t wallMs)
{
    m_wallOfPts[m_nextWall] = {pts, wallMs};
    m_nextWall = (m_nextWall + 1) % m_wallOfPts.size();
}

int64_t NetworkSource::WallOfPicture(int64_t pts) const
{
    for (const auto& [known, wallMs] : m_wallOfPts) {
        if (known == pts && wallMs != 0) {
            return wallMs;
        }
    }
    return 0;
}

bool NetworkSource::Decode(const MediaPacket& packet, YuvFrame& out, bool convert)
{
    if (packet.kind != MediaTrack::Kind::Video || !packet.packet || packet.track != m_videoTrack) {
        return false;
    }
    if ((m_needKeyFrame || m_decodeMode == DecodeMode::KeyFramesOnly) && !packet.key) {
        return false;
    }
    if (m_decoder == nullptr && !OpenDecoder()) {
        return false;
    }
    RememberWall(packet.packet->pts, packet.wallMs);
    int sent = avcodec_send_packet(m_decoder, packet.packet.get());
    int received = AVERROR(EAGAIN);
    if (sent == AVERROR(EAGAIN)) {
        // A picture from before is still waiting: take it, then the packet goes in.
        received = avcodec_receive_frame(m_decoder, m_picture);
        sent = avcodec_send_packet(m_decoder, packet.packet.get());
    }
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        return false;  // a damaged packet; the decoder carries on with the next
    }
    if (packet.key) {
        m_needKeyFrame = false;
    }
    if (received < 0) {
        received = avcodec_receive_frame(m_decoder, m_picture);
    }
    if (received == AVERROR(EAGAIN) && m_decodeMode == DecodeMode::KeyFramesOnly) {
        // A decoder that holds pictures back for reordering gets no later
        // packet to push this one out: drain it, then start afresh.
        avcodec_send_packet(m_decoder, nullptr);
        received = avcodec_receive_frame(m_decoder, m_picture);
        avcodec_flush_buffers(m_decoder);
    }
    if (received < 0) {
        return false;
    }
    ++m_picturesDecoded;
    if (!convert) {
        av_frame_unref(m_picture);
        return false;
    }
    const bool converted = m_converter.FromAvFrame(m_picture, out);
    out.wallMs = WallOfPicture(m_picture->best_effort_timestamp != AV_NOPTS_VALUE ? m_picture->best_effort_timestamp
                                                                                  : m_picture->pts);
    av_frame_unref(m_picture);
    return converted;
}

bool NetworkSource::DecodeLast(const MediaTrack& track, const std::vector<MediaPacket>& packets, YuvFrame& out)
{
    if (!track.parameters || packets.empty()) {
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(track.parameters->codec_id);
    AVCodecContext* decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* picture = av_frame_alloc();
    AVFrame* last = av_frame_alloc();
    bool decoded = false;
    if (decoder != nullptr && picture != nullptr && last != nullptr &&
        avcodec_parameters_to_context(decoder, track.parameters.get()) >= 0) {
        decoder->thread_count = 1;
        decoder->pkt_timebase = track.timeBase;
        if (avcodec_open2(decoder, codec, nullptr) >= 0) {
            // Every picture is taken out as it comes, so the last one kept is
            // the last packet's; only that one is converted.
            const auto receive = [&] {
                while (avcodec_receive_frame(decoder, picture) >= 0) {
                    av_frame_unref(last);
                    av_frame_move_ref(last, picture);
                }
            };
            for (const MediaPacket& packet : packets) {
                if (packet.packet && avcodec_send_packet(decoder, packet.packet.get()) == AVERROR(EAGAIN)) {
                    receive();
                    avcodec_send_packet(decoder, packet.packet.get());
                }
                receive();
            }
            avcodec_send_packet(decoder, nullptr);
            receive();
            if (last->data[0] != nullptr) {
                PixelConverter converter;
                decoded = converter.FromAvFrame(last, out);
            }
            out.wallMs = packets.back().wallMs;
        }
    }
    av_frame_free(&last);
    av_frame_free(&picture);
    avcodec_free_context(&decoder);
    return decoded;
}
