#include "engine/CCaptureChannel.h"

#include <QLoggingCategory>

#include <opencv2/core/utils/logger.hpp>

#include <cstdio>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcChannel, "lumvex.engine")

namespace {

constexpr int kProbeFrames = 10;
// How long the direct source and OpenCV's V4L2 back end wait for one frame.
constexpr std::chrono::milliseconds kGrabTimeout{1000};
constexpr int kNetworkOpenTimeoutMs = 5000;
constexpr int kNetworkReadTimeoutMs = 2000;

bool IsNetworkAddress(const std::string& location)
{
    return location.rfind("rtsp://", 0) == 0 || location.rfind("http://", 0) == 0 ||
           location.rfind("https://", 0) == 0 || location.rfind("rtmp://", 0) == 0;
}

bool IsGStreamerPipeline(const std::string& location)
{
    return location.find("appsink") != std::string::npos && location.find('!') != std::string::npos;
}

}  // namespace

const std::vector<std::string>& RecordingCodecs()
{
    static const std::vector<std::string> codecs = {"XVID", "PIM1", "MJPG", "MP42", "DIV3",
                                                    "DIVX", "U263", "I263", "FLV1"};
    return codecs;
}

int DisableXvidStatusWindow()
{
    return 0;
}

void ConfigureOpenCv()
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    // OpenCV's V4L2 back end otherwise waits 10 s for a frame from a dead camera.
    ::setenv("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT", "1", 0);
}

CCaptureChannel::~CCaptureChannel()
{
    m_strFileName.clear();
    if (m_bWriterOpen) {
        m_writer.release();
    }
    m_camera.CloseDevice();
    m_capture.release();
}

bool CCaptureChannel::Open()
{
    return m_bIsStream ? OpenStream() : OpenV4l2();
}

bool CCaptureChannel::OpenStream()
{
    bool opened = false;
    try {
        if (IsGStreamerPipeline(m_location)) {
            opened = m_capture.open(m_location, cv::CAP_GSTREAMER);
        } else if (IsNetworkAddress(m_location)) {
            opened = m_capture.open(m_location, cv::CAP_FFMPEG,
                                    {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kNetworkOpenTimeoutMs,
                                     cv::CAP_PROP_READ_TIMEOUT_MSEC, kNetworkReadTimeoutMs});
        } else {
            opened = m_capture.open(m_location, cv::CAP_ANY);
        }
    } catch (const cv::Exception& error) {
        qCWarning(lcChannel, "camera %d: %s", m_nDeviceIndex + 1, error.what());
        opened = false;
    }
    if (!opened) {
        m_capture.release();
        return false;
    }
    m_nSource = kOpenCv;
    return true;
}

bool CCaptureChannel::OpenV4l2()
{
    if (m_location.empty()) {
        return false;
    }
    if (m_capture.open(m_location, cv::CAP_V4L2)) {
        // Ask OpenCV for MJPEG exactly when the direct source would take it.
        {
            V4l2Fd fd(m_location);
            if (fd.IsOpen() && CCameraDS::ChoosePixelFormat(fd, m_nWidth, m_nHeight) == V4L2_PIX_FMT_MJPEG) {
                m_capture.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
            }
        }
        m_capture.set(cv::CAP_PROP_FRAME_WIDTH, m_nWidth);
        m_capture.set(cv::CAP_PROP_FRAME_HEIGHT, m_nHeight);
        m_nSource = kOpenCv;
        return true;
    }
    m_capture.release();
    m_camera.SetGrabTimeout(kGrabTimeout);
    if (m_camera.OpenPath(m_location, m_nWidth, m_nHeight)) {
        m_nSource = kDirect;
        return true;
    }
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
    for (int attempt = 0; attempt < kProbeFrames && !learned; ++attempt) {
        cv::Mat frame;
        ReadFrame(frame);
        if (frame.cols > 0 && frame.rows > 0) {
            m_nWidth = frame.cols;
            m_nHeight = frame.rows;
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
    if (m_strFileName.empty()) {
        return m_bWriterOpen;
    }
    std::remove(m_strFileName.c_str());
    m_fps = framesPerSecond;
    for (const std::string& codec : codecs) {
        if (codec.size() != 4) {
            continue;
        }
        const int fourcc = cv::VideoWriter::fourcc(codec[0], codec[1], codec[2], codec[3]);
        bool opened = false;
        try {
            opened = m_writer.open(m_strFileName, fourcc, framesPerSecond, cv::Size(m_nWidth, m_nHeight), true);
        } catch (const cv::Exception&) {
            opened = false;
        }
        m_bWriterOpen = opened ? 1 : 0;
        if (opened) {
            m_codec = codec;
            return m_bWriterOpen;
        }
    }
    m_codec.clear();
    return m_bWriterOpen;
}

void CCaptureChannel::ReadFrame(cv::Mat& frame)
{
    switch (m_nSource) {
    case kOpenCv:
        try {
            if (!m_capture.read(frame)) {
                frame.release();
            }
        } catch (const cv::Exception&) {
            frame.release();
        }
        break;
    case kDirect:
        if (const cv::Mat* image = m_camera.GrabFrame()) {
            frame = *image;  // a header over the source's pixels, valid until the next grab
        }
        break;
    default:
        break;
    }
    if (!frame.empty()) {
        ++m_framesRead;
    }
}

void CCaptureChannel::WriteFrame(const cv::Mat& frame)
{
    if (m_bWriterOpen == 1) {
        m_writer.write(frame);
        ++m_framesWritten;
    }
}

void CCaptureChannel::CloseCapture()
{
    if (m_nSource == kOpenCv) {
        m_capture.release();
    } else if (m_nSource == kDirect) {
        m_camera.CloseDevice();
    }
    m_nSource = kNone;
}

void CCaptureChannel::Close()
{
    CloseCapture();
    if (m_bWriterOpen == 1) {
        m_writer.release();
        m_bWriterOpen = 0;
    }
}

std::string CCaptureChannel::CurrentFileName() const
{
    std::lock_guard lock(m_nameMutex);
    return m_strFileName;
}

int CCaptureChannel::RestartRecording(const std::string& fileName, int width, int height)
{
    if (m_bWriterOpen == 1) {
        m_writer.release();
        m_bWriterOpen = 0;
    }
    {
        std::lock_guard lock(m_nameMutex);
        m_strFileName = fileName;
    }
    m_nWidth = width;
    m_nHeight = height;
    return OpenWriter(m_fps);
}
