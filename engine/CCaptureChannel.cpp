#include "engine/CCaptureChannel.h"

#include "camera/GstPipelineSource.h"
#include "camera/CameraSources.h"
#include "camera/VideoFileSource.h"
#include "engine/SubStreamReader.h"
#include "record/RecordingNames.h"
#include "record/Ticks.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QLoggingCategory>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Q_LOGGING_CATEGORY(lcChannel, "lumvex.engine")

namespace {

constexpr int kProbeFrames = 10;
// How long a V4L2 camera's source waits for one frame.
constexpr std::chrono::milliseconds kGrabTimeout{1000};
constexpr int kNetworkOpenTimeoutMs = 5000;
constexpr int kNetworkReadTimeoutMs = 2000;
constexpr std::chrono::milliseconds kInjectedReadTimeout{2000};
// Numbered twins tried before a name counts as unusable.
constexpr int kMaxNameCopies = 99;
// A session of a year of hourly files; more are forgotten oldest first.
constexpr size_t kMostFilesRemembered = 10000;

// Whether two connections to a camera send the same kind of stream, so that
// one file can hold both.
bool SameTracks(const std::vector<MediaTrack>& a, const std::vector<MediaTrack>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t index = 0; index < a.size(); ++index) {
        const AVCodecParameters* x = a[index].parameters.get();
        const AVCodecParameters* y = b[index].parameters.get();
        if (x == nullptr || y == nullptr || a[index].kind != b[index].kind || x->codec_id != y->codec_id ||
            x->width != y->width || x->height != y->height || x->sample_rate != y->sample_rate ||
            x->ch_layout.nb_channels != y->ch_layout.nb_channels || x->extradata_size != y->extradata_size ||
            (x->extradata_size > 0 && std::memcmp(x->extradata, y->extradata, static_cast<size_t>(x->extradata_size)) != 0)) {
            return false;
        }
    }
    return true;
}

double RateOf(const std::vector<MediaTrack>& tracks)
{
    for (const MediaTrack& track : tracks) {
        if (track.kind == MediaTrack::Kind::Video && track.frameRate.num > 0 && track.frameRate.den > 0) {
            const double rate = static_cast<double>(track.frameRate.num) / track.frameRate.den;
            if (rate > 0 && rate <= 1000) {
                return rate;
            }
        }
    }
    return 25.0;
}

// Opens `wanted`, or the first of its numbered twins that is free, with
// `open` (which says `taken` when its name is taken); `name` is the last tried.
// The event file of that name must be free too: nothing of ours is written
// over, and nothing put there is followed.
template <typename Result, typename Open>
Result OpenUnderFreeName(const std::string& wanted, Result taken, std::string& name, Open open)
{
    Result result = taken;
    for (int copy = 1; copy <= kMaxNameCopies && result == taken; ++copy) {
        name = NumberedRecordingName(wanted, copy);
        struct stat existing {};
        if (::lstat(EventFilePath(name).c_str(), &existing) == 0) {
            continue;
        }
        result = open(name);
    }
    return result;
}

bool IsGStreamerPipeline(const std::string& location)
{
    // Both marks are required, so a video file that merely has "appsink" in its name is not taken
    // for a pipeline.
    return location.find("appsink") != std::string::npos && location.find('!') != std::string::npos;
}

// A node path as our own listing gives it (/dev/video3, /dev/v4l/by-path/...):
// nothing in it can change what the pipeline built around it does.
bool IsPlainNodePath(const std::string& path)
{
    if (path.rfind("/dev/", 0) != 0) {
        return false;
    }
    return std::all_of(path.begin(), path.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '/' || c == '_' || c == '-' || c == '.' || c == ':';
    });
}

// The V4L2 camera through GStreamer's own V4L2 source, for the layouts our
// direct source does not take (NV12, GREY, RGB565, ...): the size asked for
// first, else whatever the camera gives.
std::vector<std::string> V4l2Pipelines(const std::string& node, int width, int height)
{
    const std::string source = "v4l2src device=" + node + " ! ";
    std::vector<std::string> pipelines;
    if (width > 0 && height > 0) {
        pipelines.push_back(source + "video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                            " ! videoconvert ! appsink");
    }
    pipelines.push_back(source + "videoconvert ! appsink");
    return pipelines;
}

}  // namespace

int DisableXvidStatusWindow()
{
    return 0;
}

void ConfigureOpenCv()
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    // Every camera has a thread of its own already; OpenCV's pool would only
    // compete with them, and its idle workers spin (a face search cost twice its
    // CPU time that way).
    cv::setNumThreads(1);
}

CCaptureChannel::~CCaptureChannel()
{
    Close();
}

bool CCaptureChannel::Open()
{
    // An injected source takes precedence over m_location and m_bIsStream; CurrentSource prefers
    // it in the same way.
    if (m_injected) {
        if (!m_injected->Open()) {
            return false;
        }
        m_nSource = kFrameSource;
        return true;
    }
    return m_bIsStream ? OpenStream() : OpenV4l2();
}

bool CCaptureChannel::OpenStream()
{
    if (IsGStreamerPipeline(m_location)) {
        auto pipeline = std::make_unique<GstPipelineSource>(m_location, m_openCancelled);
        if (!pipeline->Open()) {
            m_openError = RedactAddress(pipeline->Error());
            return false;
        }
        m_pipeline = std::move(pipeline);
        m_nSource = kFrameSource;
        return true;
    }
    if (NetworkSource::Handles(m_location)) {
        return OpenNetwork();
    }
    auto file = std::make_unique<VideoFileSource>(m_location);
    if (!file->Open()) {
        return false;
    }
    m_pipeline = std::move(file);
    m_nSource = kFrameSource;
    return true;
}

bool CCaptureChannel::OpenNetwork()
{
    NetworkSource::Options options;
    options.openTimeout = std::chrono::milliseconds(kNetworkOpenTimeoutMs);
    options.readTimeout = std::chrono::milliseconds(kNetworkReadTimeoutMs);
    // Re-encoded recordings have no sound: it is not even set up.
    options.sound = m_streamCopy;
    auto source = std::make_unique<NetworkSource>(m_location, m_openCancelled, options);
    // One attempt, bounded by the open time-out and ended by a stop: what it
    // says is why, a time-out included ("no answer in time").
    if (!source->Open()) {
        m_openError = source->Error();
        return false;
    }
    m_openError.clear();
    m_network = std::move(source);
    m_networkFailed = false;
    m_lookModeSet = false;
    m_nSource = kNetwork;
    if (!m_streamCopy) {
        return true;
    }
    const std::vector<MediaTrack> tracks = m_network->Tracks();
    if (const int video = m_network->VideoTrack(); video >= 0 && tracks[video].parameters) {
        m_nWidth = tracks[video].parameters->width > 0 ? tracks[video].parameters->width : m_nWidth;
        m_nHeight = tracks[video].parameters->height > 0 ? tracks[video].parameters->height : m_nHeight;
    }
    // Pictures kept from the last connection cannot go on with this one's timestamps.
    m_memory.Clear();
    if (m_bWriterOpen == 1 && m_packets->IsOpen()) {
        if (SameTracks(tracks, m_tracks)) {
            m_packets->Resume();
        } else {
            qCInfo(lcChannel, "camera %d: the camera now sends another kind of stream; a new file follows",
                   m_nDeviceIndex + 1);
            // Recording on motion stays so: its next file starts when the gate says.
            const bool held = m_held;
            const int64_t keepMs = m_memory.Keep();
            FinishCurrentFile();
            const std::string before = CurrentFileName();
            const std::string folder = before.substr(0, before.rfind('/') + 1);
            SetFileName(RecordingFileName(folder, std::time(nullptr), m_nDeviceIndex, ".mkv"));
            m_tracks = tracks;
            if (held) {
                m_held = true;
                m_memory.SetKeep(keepMs);
            } else {
                OpenPacketFile({});
            }
        }
    }
    m_tracks = tracks;
    if (!m_subLocation.empty() && !m_sub) {
        m_sub = std::make_unique<SubStreamReader>(m_subLocation, m_nDeviceIndex + 1);
    }
    return true;
}

bool CCaptureChannel::OpenV4l2()
{
    if (m_location.empty()) {
        return false;
    }
    // A camera plugged back in may have another node: find it by its port.
    // The first open uses the node the session's own listing just found.
    if (m_openedBefore && !m_identity.empty()) {
        const std::string node = NodeForIdentity(ListCaptureNodes(), m_identity, m_location);
        if (!node.empty() && node != m_location) {
            qCInfo(lcChannel, "camera %d: now at %s", m_nDeviceIndex + 1, node.c_str());
            m_location = node;
        }
    }
    // The direct source hands out the camera's own pixels, which are recorded
    // without a BGR round trip; GStreamer's V4L2 source is the fallback.
    m_openedBefore = true;
    m_camera.SetGrabTimeout(kGrabTimeout);
    if (m_camera.OpenPath(m_location, m_nWidth, m_nHeight)) {
        m_nSource = kDirect;
        return true;
    }
    if (!IsPlainNodePath(m_location)) {
        return false;
    }
    for (const std::string& description : V4l2Pipelines(m_location, m_nWidth, m_nHeight)) {
        auto pipeline = std::make_unique<GstPipelineSource>(description, m_openCancelled);
        if (pipeline->Open()) {
            m_pipeline = std::move(pipeline);
            m_nSource = kFrameSource;
            return true;
        }
        if (m_openCancelled && m_openCancelled()) {
            break;
        }
    }
    return false;
}

int CCaptureChannel::ProbeFrameSize()
{
    if (m_nSource == kNone) {
        return 0;
    }
    if (m_nSource == kNetwork && m_streamCopy) {
        // The tracks say it; reading pictures here would lose them from the recording.
        return m_nWidth > 0 && m_nHeight > 0 ? 1 : 0;
    }
    // The probe's frames are neither shown nor recorded, so they are not counted either.
    const uint64_t readBefore = m_framesRead.load();
    int learned = 0;
    // Each read waits up to seconds for a camera that does not deliver: a stop is looked for between them.
    for (int attempt = 0; attempt < kProbeFrames && !learned && !(m_openCancelled && m_openCancelled()); ++attempt) {
        YuvFrame frame;
        if (ReadPicture(frame) && frame.Width() > 0 && frame.Height() > 0) {
            m_nWidth = frame.Width();
            m_nHeight = frame.Height();
            learned = 1;
        }
    }
    m_framesRead = readBefore;
    return learned;
}

int CCaptureChannel::OpenWriter(double framesPerSecond)
{
    return OpenWriter(framesPerSecond, RecordingCodecs());
}

int CCaptureChannel::OpenWriter(double framesPerSecond, const std::vector<std::string>& codecs)
{
    const std::string wanted = CurrentFileName();
    if (wanted.empty()) {
        return m_bWriterOpen;
    }
    FinishCurrentFile();
    m_fps = framesPerSecond;
    if (m_streamCopy) {
        return OpenPacketFile({});
    }
    m_writeError = MakeFolderFor(wanted);
    if (m_writeError != 0) {
        // Why the day folder cannot be made is why the file cannot be.
        m_codec.clear();
        m_bWriterOpen = 0;
        return m_bWriterOpen;
    }
    for (const std::string& codec : codecs) {
        std::string name;
        const RecordingWriter::OpenResult result =
            OpenUnderFreeName(wanted, RecordingWriter::OpenResult::NameTaken, name, [&](const std::string& each) {
                return m_writer->Open(each, codec, framesPerSecond, m_nWidth, m_nHeight);
            });
        if (result == RecordingWriter::OpenResult::Opened) {
            NameFileOpened(name);
            m_events.Open(name, m_nDeviceIndex + 1, framesPerSecond);
            m_codec = codec;
            m_bWriterOpen = 1;
            m_bytesOfOpenFile = m_writer->BytesWritten();
            m_bytesWritten += m_bytesOfOpenFile;
            return m_bWriterOpen;
        }
        if (result != RecordingWriter::OpenResult::CodecUnusable) {
            // The folder refused the file: no other codec changes that.
            m_writeError = m_writer->Error() != 0 ? m_writer->Error() : EEXIST;
            break;
        }
    }
    m_codec.clear();
    m_bWriterOpen = 0;
    return m_bWriterOpen;
}

bool CCaptureChannel::ReadPicture(YuvFrame& frame)
{
    bool read = false;
    switch (m_nSource) {
    case kDirect:
        read = m_camera.GrabPicture(frame);
        break;
    case kNetwork:
        read = ReadNetworkPicture(frame);
        break;
    case kFrameSource:
        if (FrameSource* source = CurrentSource()) {
            read = source->Read(frame, kInjectedReadTimeout);
        }
        break;
    default:
        break;
    }
    if (read) {
        // A network camera's pictures carry when they were taken; the others' are taken now.
        if (m_nSource != kNetwork || frame.wallMs == 0) {
            frame.wallMs = WallClockMs();
        }
        ++m_framesRead;
    }
    return read;
}

bool CCaptureChannel::ReadNetworkPicture(YuvFrame& frame)
{
    if (!m_network || m_networkFailed) {
        return false;
    }
    // Packets until one gives a picture, within the read time-out.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetworkReadTimeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        MediaPacket packet;
        if (m_network->Read(packet) != NetworkSource::ReadResult::Packet) {
            // Reconnected by the worker; until then nothing more is read from it.
            m_networkFailed = true;
            return false;
        }
        if (packet.kind == MediaTrack::Kind::Video && m_network->Decode(packet, frame)) {
            return true;
        }
    }
    return false;
}

NetworkSource::ReadResult CCaptureChannel::ReadPacket(MediaPacket& packet)
{
    if (m_nSource != kNetwork || !m_network || m_networkFailed) {
        return NetworkSource::ReadResult::Failed;
    }
    const NetworkSource::ReadResult result = m_network->Read(packet);
    if (result != NetworkSource::ReadResult::Packet) {
        m_networkFailed = true;
        // The camera stopped sending: what it sent last is not kept waiting in memory.
        if (m_bWriterOpen == 1 && m_packets->IsOpen()) {
            m_packets->HandOver();
        }
    } else if (packet.kind == MediaTrack::Kind::Video) {
        ++m_framesRead;
    }
    return result;
}

bool CCaptureChannel::DecodeToLook(const MediaPacket& packet, YuvFrame& frame)
{
    if (!m_network) {
        return false;
    }
    if (!m_lookModeSet) {
        m_lookModeSet = true;
        m_network->SetDecodeMode(NetworkSource::DecodeMode::Light);
    }
    return m_network->Decode(packet, frame);
}

void CCaptureChannel::SkipLook()
{
    if (m_lookModeSet && m_network) {
        // Another mode frees the decoder, which starts again at a key frame.
        m_network->SetDecodeMode(NetworkSource::DecodeMode::EveryFrame);
        m_lookModeSet = false;
    }
}

bool CCaptureChannel::DecodeCurrentPicture(YuvFrame& frame)
{
    const int video = m_network ? m_network->VideoTrack() : -1;
    return video >= 0 && NetworkSource::DecodeLast(m_network->Tracks()[video], m_memory.SinceLastKeyFrame(), frame);
}

void CCaptureChannel::CountBytes()
{
    const uint64_t bytes = m_packets->BytesWritten();
    if (bytes >= m_bytesOfOpenFile) {
        m_bytesWritten += bytes - m_bytesOfOpenFile;
    }
    m_bytesOfOpenFile = bytes;
}

int CCaptureChannel::OpenPacketFile(const std::vector<MediaPacket>& first)
{
    const std::string wanted = CurrentFileName();
    m_writeError = MakeFolderFor(wanted);
    if (m_writeError != 0 || m_tracks.empty()) {
        m_codec.clear();
        m_bWriterOpen = 0;
        return m_bWriterOpen;
    }
    std::string name;
    const MatroskaWriter::OpenResult result =
        OpenUnderFreeName(wanted, MatroskaWriter::OpenResult::NameTaken, name,
                          [this](const std::string& each) { return m_packets->Open(each, m_tracks); });
    if (result != MatroskaWriter::OpenResult::Opened) {
        if (result == MatroskaWriter::OpenResult::NoVideo) {
            qCWarning(lcChannel, "camera %d: its picture is in a codec that is not recorded as it is sent",
                      m_nDeviceIndex + 1);
        } else {
            m_writeError = m_packets->Error() != 0 ? m_packets->Error() : EEXIST;
        }
        m_codec.clear();
        m_bWriterOpen = 0;
        return m_bWriterOpen;
    }
    NameFileOpened(name);
    m_events.SetBeforeEachLine([this] {
        if (m_packets->IsOpen()) {
            m_packets->HandOver();
        }
    });
    m_events.Open(name, m_nDeviceIndex + 1, RateOf(m_tracks));
    for (const MediaTrack& track : m_tracks) {
        if (track.kind == MediaTrack::Kind::Video && track.parameters) {
            m_codec = avcodec_get_name(track.parameters->codec_id);
        }
    }
    m_bWriterOpen = 1;
    m_bytesOfOpenFile = 0;
    for (const MediaPacket& packet : first) {
        if (WritePacketToFile(packet) == WriteResult::Failed) {
            return 0;
        }
    }
    return m_bWriterOpen;
}

CCaptureChannel::WriteResult CCaptureChannel::WritePacket(const MediaPacket& packet)
{
    // The pictures since the last key frame (and, on motion, the seconds before) stay at hand.
    m_memory.Add(packet);
    if (m_bWriterOpen != 1) {
        return m_held ? WriteResult::Kept : WriteResult::NotRecording;
    }
    return WritePacketToFile(packet);
}

CCaptureChannel::WriteResult CCaptureChannel::WritePacketToFile(const MediaPacket& packet)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const MatroskaWriter::WriteResult result = m_packets->Write(packet);
        CountBytes();
        switch (result) {
        case MatroskaWriter::WriteResult::Written:
            if (packet.kind == MediaTrack::Kind::Video) {
                ++m_framesWritten;
                m_events.FrameWritten(m_packets->VideoPacketsWritten() - 1,
                                      packet.wallMs != 0 ? packet.wallMs : WallClockMs(),
                                      m_packets->LastVideoPositionMs());
            }
            return WriteResult::Written;
        case MatroskaWriter::WriteResult::WaitingForKeyFrame:
        case MatroskaWriter::WriteResult::NotKept:
            return WriteResult::NotRecording;
        case MatroskaWriter::WriteResult::CutDue: {
            // This key frame starts the next file: nothing is lost or doubled.
            std::string name;
            MatroskaWriter::OpenResult opened = MatroskaWriter::OpenResult::CannotCreate;
            if (const int folder = MakeFolderFor(m_cutName); folder != 0) {
                m_writeError = folder;
            } else {
                opened = OpenUnderFreeName(m_cutName, MatroskaWriter::OpenResult::NameTaken, name,
                                           [this](const std::string& each) { return m_packets->ContinueIn(each); });
            }
            if (opened != MatroskaWriter::OpenResult::Opened) {
                // The old file goes on; the disk or the folder is said by the next refused write.
                qCWarning(lcChannel, "camera %d: cannot start %s at the cut: %s; the recording goes on in %s",
                          m_nDeviceIndex + 1, m_cutName.c_str(), std::strerror(m_packets->Error()),
                          m_packets->Path().c_str());
                m_packets->CancelCut();
                continue;
            }
            m_events.Close();
            NameFileOpened(name);
            m_events.Open(name, m_nDeviceIndex + 1, RateOf(m_tracks));
            m_bytesOfOpenFile = 0;
            continue;
        }
        case MatroskaWriter::WriteResult::Failed:
            break;
        }
        break;
    }
    if (m_packets->IsOpen()) {
        return WriteResult::NotRecording;
    }
    m_writeError = m_packets->Error() != 0 ? m_packets->Error() : EIO;
    m_bWriterOpen = 0;
    m_events.Close();
    return WriteResult::Failed;
}

void CCaptureChannel::CutPacketsAt(int64_t wallMs, const std::string& fileName)
{
    if (m_bWriterOpen == 1 && m_packets->IsOpen()) {
        m_cutName = fileName;
        m_packets->CutAt(wallMs);
    } else {
        SetFileName(fileName);
    }
}

void CCaptureChannel::ReadFrame(cv::Mat& frame)
{
    YuvFrame picture;
    if (ReadPicture(picture)) {
        m_converter.ToBgr(picture, frame);
    } else {
        // An empty Mat is how the caller learns that no picture came.
        frame.release();
    }
}

CCaptureChannel::WriteResult CCaptureChannel::WriteFrame(const YuvFrame& frame)
{
    if (m_bWriterOpen != 1 && m_held && m_writer->InMemory()) {
        if (m_writer->Write(frame)) {
            return WriteResult::Kept;
        }
        m_writeError = m_writer->Error();
        if (m_writer->InMemory()) {
            return WriteResult::NotRecording;
        }
        m_held = false;
        return WriteResult::Failed;
    }
    if (m_bWriterOpen != 1) {
        return WriteResult::NotRecording;
    }
    const bool written = m_writer->Write(frame);
    const uint64_t bytes = m_writer->BytesWritten();
    m_bytesWritten += bytes - m_bytesOfOpenFile;
    m_bytesOfOpenFile = bytes;
    if (written) {
        ++m_framesWritten;
        m_events.FrameWritten(m_writer->FramesWritten() - 1, frame.wallMs != 0 ? frame.wallMs : WallClockMs());
        return WriteResult::Written;
    }
    m_writeError = m_writer->Error();
    if (m_writer->IsOpen()) {
        // A picture of another size: the caller starts a new file first.
        return WriteResult::NotRecording;
    }
    m_bWriterOpen = 0;
    m_held = false;
    m_events.Close();
    return WriteResult::Failed;
}

CCaptureChannel::WriteResult CCaptureChannel::WriteFrame(const cv::Mat& frame)
{
    YuvFrame picture;
    if (!m_converter.FromBgr(frame, picture)) {
        return WriteResult::NotRecording;
    }
    return WriteFrame(picture);
}

void CCaptureChannel::CloseCapture()
{
    if (m_nSource == kDirect) {
        m_camera.CloseDevice();
    }
    if (m_pipeline) {
        m_droppedByClosedPipelines += m_pipeline->FramesDropped();
    }
    m_network.reset();
    m_networkFailed = false;
    m_pipeline.reset();
    m_nSource = kNone;
}

void CCaptureChannel::CloseRecording()
{
    FinishCurrentFile();
    WaitForFilesFinishedAside();
}

void CCaptureChannel::WaitForFilesFinishedAside()
{
    if (m_finisher.joinable()) {
        m_finisher.join();
    }
}

int CCaptureChannel::OpenHeldWriter(double framesPerSecond, int64_t keepMs)
{
    FinishCurrentFile();
    WaitForFilesFinishedAside();
    m_writer->Close();
    m_fps = framesPerSecond;
    m_keepMs = keepMs;
    m_writeError = 0;
    if (m_streamCopy) {
        // The camera's own packets are kept, from a key frame at least that long before.
        m_memory.SetKeep(keepMs);
        m_held = true;
        return 1;
    }
    for (const std::string& codec : RecordingCodecs()) {
        if (m_writer->OpenInMemory(codec, framesPerSecond, m_nWidth, m_nHeight, keepMs) ==
            RecordingWriter::OpenResult::Opened) {
            m_codec = codec;
            m_held = true;
            return 1;
        }
    }
    m_codec.clear();
    m_held = false;
    return 0;
}

int64_t CCaptureChannel::OldestHeldMs() const
{
    if (m_streamCopy) {
        return m_memory.OldestWallMs();
    }
    const std::vector<int64_t> times = m_writer->KeptFrameTimes();
    return times.empty() ? 0 : times.front();
}

int CCaptureChannel::StartHeldFile(const std::string& fileName)
{
    if (!m_held || m_bWriterOpen == 1) {
        return m_bWriterOpen;
    }
    m_writeError = 0;
    if (m_streamCopy) {
        SetFileName(fileName);
        std::vector<MediaPacket> shared;
        for (const MediaPacket& packet : m_memory.Packets()) {
            shared.push_back(packet.Share());
        }
        const int opened = OpenPacketFile(shared);
        m_held = true;
        return opened;
    }
    const std::vector<int64_t> kept = m_writer->KeptFrameTimes();
    std::string name;
    const RecordingWriter::OpenResult result =
        OpenUnderFreeName(fileName, RecordingWriter::OpenResult::NameTaken, name,
                          [this](const std::string& each) { return m_writer->StartFile(each); });
    if (result != RecordingWriter::OpenResult::Opened) {
        m_writeError = m_writer->Error() != 0 ? m_writer->Error() : EEXIST;
        m_held = m_writer->InMemory();
        return 0;
    }
    SetFileName(name);
    m_events.Open(name, m_nDeviceIndex + 1, m_fps);
    for (size_t frame = 0; frame < kept.size(); ++frame) {
        m_events.FrameWritten(static_cast<int64_t>(frame), kept[frame]);
    }
    m_framesWritten += kept.size();
    m_bWriterOpen = 1;
    m_bytesOfOpenFile = m_writer->BytesWritten();
    m_bytesWritten += m_bytesOfOpenFile;
    return 1;
}

void CCaptureChannel::EndHeldFile()
{
    if (!m_held || m_bWriterOpen != 1) {
        return;
    }
    if (m_streamCopy) {
        m_bWriterOpen = 0;
        // While the file is still this channel's: its last lines hand its pictures over first.
        m_events.Close();
        m_bytesOfOpenFile = 0;
        // Its index is written aside: the camera's packets go on into memory meanwhile.
        std::shared_ptr<MatroskaWriter> ended = std::move(m_packets);
        m_packets = std::make_unique<MatroskaWriter>();
        const std::string path = ended->Path();
        FinishAside(path, [ended] { return ended->Close() ? 0 : ended->Error(); });
        return;
    }
    std::shared_ptr<EndedFile> ended = m_writer->EndFileAside();
    m_bWriterOpen = 0;
    m_events.Close();
    m_bytesOfOpenFile = 0;
    if (ended) {
        const std::string path = ended->Path();
        FinishAside(path, [ended] { return ended->Finish() ? 0 : ended->Error(); });
    }
}

void CCaptureChannel::FinishAside(const std::string& path, std::function<int()> finish)
{
    // The one before was finished long ago (a cut an hour back, a motion
    // file seconds back): waiting for it costs nothing.
    WaitForFilesFinishedAside();
    {
        std::lock_guard lock(m_nameMutex);
        m_finishing = path;
    }
    m_finisher = std::thread([this, path, finish = std::move(finish)] {
        const int error = finish();
        if (error != 0) {
            qCWarning(lcChannel, "camera %d: %s could not be finished: %s", m_nDeviceIndex + 1, path.c_str(),
                      std::strerror(error));
        }
        std::lock_guard lock(m_nameMutex);
        m_finishing.clear();
    });
}

void CCaptureChannel::FinishCurrentFile()
{
    if (m_streamCopy) {
        if (m_packets->IsOpen() && !m_packets->Close()) {
            m_writeError = m_packets->Error();
            qCWarning(lcChannel, "camera %d: %s could not be finished: %s", m_nDeviceIndex + 1,
                      m_packets->Path().c_str(), std::strerror(m_writeError));
        }
        m_bWriterOpen = 0;
        m_held = false;
        m_memory.SetKeep(0);
        m_events.Close();
        m_bytesOfOpenFile = 0;
        return;
    }
    if (m_bWriterOpen == 1) {
        if (!m_writer->Close()) {
            m_writeError = m_writer->Error();
            qCWarning(lcChannel, "camera %d: %s could not be finished: %s", m_nDeviceIndex + 1,
                      m_writer->Path().c_str(), std::strerror(m_writeError));
        }
        m_bWriterOpen = 0;
    }
    if (m_held) {
        m_writer->Close();
        m_held = false;
    }
    m_events.Close();
    m_bytesOfOpenFile = 0;
}

void CCaptureChannel::Close()
{
    CloseCapture();
    m_sub.reset();
    CloseRecording();
}

uint64_t CCaptureChannel::DroppedAtSource() const
{
    return m_camera.FramesDropped() + m_droppedByClosedPipelines + (m_pipeline ? m_pipeline->FramesDropped() : 0) +
           (m_injected ? m_injected->FramesDropped() : 0);
}

FrameSource* CCaptureChannel::CurrentSource() const
{
    return m_injected ? m_injected.get() : m_pipeline.get();
}

std::vector<std::string> CCaptureChannel::FilesOpened() const
{
    std::lock_guard lock(m_nameMutex);
    return m_filesOpened;
}

std::set<std::string> CCaptureChannel::FilesInUse() const
{
    std::lock_guard lock(m_nameMutex);
    std::set<std::string> files;
    for (const std::string* name : {&m_strFileName, &m_finishing}) {
        if (!name->empty()) {
            files.insert(*name);
        }
    }
    return files;
}

std::string CCaptureChannel::CurrentFileName() const
{
    // Returns a copy made under the lock, because the name can change at a cut while another
    // thread asks for it.
    std::lock_guard lock(m_nameMutex);
    return m_strFileName;
}

void CCaptureChannel::SetFileName(const std::string& fileName)
{
    std::lock_guard lock(m_nameMutex);
    m_strFileName = fileName;
}

void CCaptureChannel::NameFileOpened(const std::string& fileName)
{
    std::lock_guard lock(m_nameMutex);
    m_strFileName = fileName;
    if (m_filesOpened.size() >= kMostFilesRemembered) {
        m_filesOpened.erase(m_filesOpened.begin());
    }
    m_filesOpened.push_back(fileName);
}

int CCaptureChannel::RestartRecording(const std::string& fileName, int width, int height)
{
    if (m_streamCopy) {
        // The new file starts with the pictures since the last key frame: none is lost.
        FinishCurrentFile();
        SetFileName(fileName);
        return OpenPacketFile(m_memory.SinceLastKeyFrame(false));
    }
    if (m_bWriterOpen == 1) {
        std::shared_ptr<RecordingWriter> writer = std::move(m_writer);
        m_writer = std::make_unique<RecordingWriter>();
        m_bWriterOpen = 0;
        const std::string path = writer->Path();
        FinishAside(path, [writer] { return writer->Close() ? 0 : writer->Error(); });
    }
    FinishCurrentFile();
    SetFileName(fileName);
    m_nWidth = width;
    m_nHeight = height;
    return OpenWriter(m_fps);
}
