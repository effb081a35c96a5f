#include "engine/CCaptureChannel.h"

#include "camera/GstPipelineSource.h"
#include "camera/CameraSources.h"
#include "record/RecordingNames.h"
#include "record/Ticks.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <QLoggingCategory>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Q_LOGGING_CATEGORY(lcChannel, "lumvex.engine")

namespace {

constexpr int kProbeFrames = 10;
// How long the direct source and OpenCV's V4L2 back end wait for one frame.
constexpr std::chrono::milliseconds kGrabTimeout{1000};
constexpr int kNetworkOpenTimeoutMs = 5000;
constexpr int kNetworkReadTimeoutMs = 2000;
constexpr std::chrono::milliseconds kInjectedReadTimeout{2000};
// Numbered twins tried before a name counts as unusable.
constexpr int kMaxNameCopies = 99;
// A session of a year of hourly files; more are forgotten oldest first.
constexpr size_t kMostFilesRemembered = 10000;

bool IsNetworkAddress(const std::string& location)
{
    return location.rfind("rtsp://", 0) == 0 || location.rfind("http://", 0) == 0 ||
           location.rfind("https://", 0) == 0 || location.rfind("rtmp://", 0) == 0;
}

// Asks libavformat itself why an address does not open (OpenCV does not
// say): refused, not found, unauthorised, timed out.
std::string ProbeAddress(const std::string& address)
{
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        return {};
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetworkOpenTimeoutMs);
    context->interrupt_callback = {[](void* until) {
                                       return std::chrono::steady_clock::now() >
                                                      *static_cast<std::chrono::steady_clock::time_point*>(until)
                                                  ? 1
                                                  : 0;
                                   },
                                   &deadline};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set(&options, "timeout", std::to_string(kNetworkOpenTimeoutMs * 1000).c_str(), 0);
    const int result = avformat_open_input(&context, address.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result >= 0) {
        avformat_close_input(&context);
        return {};
    }
    char text[256];
    av_strerror(result, text, sizeof(text));
    return text;
}

bool IsGStreamerPipeline(const std::string& location)
{
    return location.find("appsink") != std::string::npos && location.find('!') != std::string::npos;
}

}  // namespace

int DisableXvidStatusWindow()
{
    return 0;
}

void ConfigureOpenCv()
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    // OpenCV's V4L2 back end otherwise waits 10 s for a frame from a dead camera.
    ::setenv("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT", "1", 0);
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
    bool opened = false;
    try {
        if (IsNetworkAddress(m_location)) {
            opened = m_capture.open(m_location, cv::CAP_FFMPEG,
                                    {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kNetworkOpenTimeoutMs,
                                     cv::CAP_PROP_READ_TIMEOUT_MSEC, kNetworkReadTimeoutMs});
        } else {
            opened = m_capture.open(m_location, cv::CAP_ANY);
        }
    } catch (const cv::Exception& error) {
        qCWarning(lcChannel, "camera %d: %s", m_nDeviceIndex + 1, RedactAddress(error.what()).c_str());
        opened = false;
    }
    if (!opened) {
        m_capture.release();
        // The reason is asked for once: a camera that stays down is retried often.
        if (IsNetworkAddress(m_location) && !m_failureProbed) {
            m_failureProbed = true;
            m_openError = ProbeAddress(m_location);
        }
        return false;
    }
    m_failureProbed = false;
    m_nSource = kOpenCv;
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
    // without a BGR round trip; OpenCV's back end is the fallback.
    m_openedBefore = true;
    m_camera.SetGrabTimeout(kGrabTimeout);
    if (m_camera.OpenPath(m_location, m_nWidth, m_nHeight)) {
        m_nSource = kDirect;
        return true;
    }
    if (m_capture.open(m_location, cv::CAP_V4L2)) {
        m_capture.set(cv::CAP_PROP_FRAME_WIDTH, m_nWidth);
        m_capture.set(cv::CAP_PROP_FRAME_HEIGHT, m_nHeight);
        m_nSource = kOpenCv;
        return true;
    }
    m_capture.release();
    return false;
}

int CCaptureChannel::ProbeFrameSize()
{
    if (m_nSource == kNone) {
        return 0;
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
    m_writeError = MakeFolderFor(wanted);
    if (m_writeError != 0) {
        // Why the day folder cannot be made is why the file cannot be.
        m_codec.clear();
        m_bWriterOpen = 0;
        return m_bWriterOpen;
    }
    for (const std::string& codec : codecs) {
        RecordingWriter::OpenResult result = RecordingWriter::OpenResult::NameTaken;
        std::string name;
        for (int copy = 1; copy <= kMaxNameCopies && result == RecordingWriter::OpenResult::NameTaken; ++copy) {
            name = NumberedRecordingName(wanted, copy);
            // The event file of that name must be free too: nothing of ours is
            // written over, and nothing put there is followed.
            struct stat taken {};
            if (::lstat(EventFilePath(name).c_str(), &taken) == 0) {
                continue;
            }
            result = m_writer->Open(name, codec, framesPerSecond, m_nWidth, m_nHeight);
        }
        if (result == RecordingWriter::OpenResult::Opened) {
            SetFileName(name);
            {
                std::lock_guard lock(m_nameMutex);
                if (m_filesOpened.size() >= kMostFilesRemembered) {
                    m_filesOpened.erase(m_filesOpened.begin());
                }
                m_filesOpened.push_back(name);
            }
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
    case kOpenCv:
        try {
            read = m_capture.read(m_bgr) && m_converter.FromBgr(m_bgr, frame);
        } catch (const cv::Exception& error) {
            qCWarning(lcChannel, "camera %d: %s", m_nDeviceIndex + 1, error.what());
            read = false;
        }
        break;
    case kDirect:
        read = m_camera.GrabPicture(frame);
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
        frame.wallMs = WallClockMs();
        ++m_framesRead;
    }
    return read;
}

void CCaptureChannel::ReadFrame(cv::Mat& frame)
{
    YuvFrame picture;
    if (ReadPicture(picture)) {
        m_converter.ToBgr(picture, frame);
    } else {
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
    if (m_nSource == kOpenCv) {
        m_capture.release();
    } else if (m_nSource == kDirect) {
        m_camera.CloseDevice();
    }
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
    const std::vector<int64_t> times = m_writer->KeptFrameTimes();
    return times.empty() ? 0 : times.front();
}

int CCaptureChannel::StartHeldFile(const std::string& fileName)
{
    if (!m_held || m_bWriterOpen == 1) {
        return m_bWriterOpen;
    }
    m_writeError = 0;
    const std::vector<int64_t> kept = m_writer->KeptFrameTimes();
    RecordingWriter::OpenResult result = RecordingWriter::OpenResult::NameTaken;
    std::string name;
    for (int copy = 1; copy <= kMaxNameCopies && result == RecordingWriter::OpenResult::NameTaken; ++copy) {
        name = NumberedRecordingName(fileName, copy);
        result = m_writer->StartFile(name);
    }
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
    CloseRecording();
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
    std::lock_guard lock(m_nameMutex);
    return m_strFileName;
}

void CCaptureChannel::SetFileName(const std::string& fileName)
{
    std::lock_guard lock(m_nameMutex);
    m_strFileName = fileName;
}

int CCaptureChannel::RestartRecording(const std::string& fileName, int width, int height)
{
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
