/*
 * Lists the configured and attached cameras by index and captures from one V4L2 device at a time
 * through memory-mapped buffers. Opening negotiates format, rate and buffers and starts the
 * stream. Each grab then waits for a filled buffer, converts it in place and hands it back to the
 * driver. Both grab calls share one wait loop and differ only in the conversion they pass to it.
 * Closing undoes whatever part of the opening was reached, so it also serves as the clean-up after
 * a failed start.
 */
#include "camera/CCameraDS.h"

#include "settings/AppSettings.h"
#include "camera/FrameConverter.h"
#include "camera/FrameSource.h"
#include "settings/Utf8.h"

#include <QLoggingCategory>

#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcCamera, "lumvex.camera")

namespace {

// The size callers of GetDeviceName must provide: at most 259 bytes of name plus the terminating
// zero.
constexpr size_t kNameBufferBytes = 260;
// Drivers commonly keep a few buffers of their own; fewer than this drops
// frames whenever the worker is a frame period late.
constexpr unsigned kLeastBuffers = 4;

}  // namespace

CCameraDS::~CCameraDS() { CloseDevice(); }

// Asked for anew by each index-based call below, so an index means the same camera only while the
// list keeps its order.
std::vector<CameraSource> CCameraDS::Sources() { return ListCameraSources(g_settings); }

int CCameraDS::CountDevices() { return static_cast<int>(Sources().size()); }

// Leaves the buffer untouched when the index is out of range or the pointer is null; the return
// value is 1 in those cases too.
int CCameraDS::GetDeviceName(int index, char* buffer)
{
    const auto sources = Sources();
    if (index >= 0 && index < static_cast<int>(sources.size()) && buffer != nullptr) {
        const std::string name = TruncateUtf8(sources[index].name, kNameBufferBytes - 1);
        std::memcpy(buffer, name.c_str(), name.size() + 1);
    }
    return 1;
}

std::string CCameraDS::DevicePath(int index)
{
    const auto sources = Sources();
    return (index >= 0 && index < static_cast<int>(sources.size())) ? sources[index].location : std::string();
}

bool CCameraDS::IsStream(int index)
{
    const auto sources = Sources();
    return index >= 0 && index < static_cast<int>(sources.size()) &&
           sources[index].kind == CameraSource::Kind::Stream;
}

// MJPEG wins only if it comes in the wanted size. Otherwise the uncompressed formats go first, and
// MJPEG returns as a fallback in whatever size the driver picks: a camera with YUYV whose MJPEG
// lacks 1280x720 gives YUYV, one with MJPEG alone still gives MJPEG. 0 means nothing usable.
uint32_t CCameraDS::ChoosePixelFormat(const V4l2Fd& fd, int width, int height)
{
    const auto formats = PixelFormats(fd);
    const auto offers = [&formats](uint32_t format) {
        return std::find(formats.begin(), formats.end(), format) != formats.end();
    };
    if (offers(V4L2_PIX_FMT_MJPEG) && OffersSize(fd, V4L2_PIX_FMT_MJPEG, width, height)) {
        return V4L2_PIX_FMT_MJPEG;
    }
    for (uint32_t format : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_MJPEG,
                            V4L2_PIX_FMT_JPEG}) {
        if (offers(format)) {
            return format;
        }
    }
    return 0;
}

// Network streams are refused here. A refused index returns before OpenPath, so a device that is
// already open stays open.
bool CCameraDS::OpenDevice(int index, int width, int height)
{
    const auto sources = Sources();
    if (index < 0 || index >= static_cast<int>(sources.size()) ||
        sources[index].kind != CameraSource::Kind::V4l2) {
        return false;
    }
    return OpenPath(sources[index].location, width, height);
}

bool CCameraDS::OpenPath(const std::string& nodePath, int width, int height)
{
    CloseDevice();
    m_fd = V4l2Fd(nodePath);
    if (!m_fd.IsOpen()) {
        qCDebug(lcCamera, "%s: cannot open: %s", nodePath.c_str(), std::strerror(errno));
        return false;
    }
    if (!StartStreaming(width, height)) {
        // Said once by the worker; a camera that is retried must not flood the log.
        qCDebug(lcCamera, "%s: cannot start streaming: %s", nodePath.c_str(), std::strerror(errno));
        CloseDevice();
        return false;
    }
    m_bOpen = true;
    return true;
}

// On failure this may leave buffers mapped and queued; the caller must run CloseDevice. errno
// holds the reason for OpenPath to log, which is why it is set by hand where no system call
// failed.
bool CCameraDS::StartStreaming(int width, int height)
{
    m_pixelFormat = ChoosePixelFormat(m_fd, width, height);
    if (m_pixelFormat == 0) {
        errno = EINVAL;
        return false;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(width);
    format.fmt.pix.height = static_cast<uint32_t>(height);
    format.fmt.pix.pixelformat = m_pixelFormat;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (!m_fd.Ioctl(VIDIOC_S_FMT, &format)) {
        return false;
    }
    // The driver answers with what it really delivers.
    m_pixelFormat = format.fmt.pix.pixelformat;
    m_nWidth = static_cast<int>(format.fmt.pix.width);
    m_nHeight = static_cast<int>(format.fmt.pix.height);
    m_bytesPerLine = static_cast<int>(format.fmt.pix.bytesperline);
    // Checked again because the driver may have substituted another format for the one asked for.
    if (!IsSupportedPixelFormat(m_pixelFormat)) {
        errno = EINVAL;
        return false;
    }

    // Ask for up to 30 frames a second; the driver clamps to what it can do.
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Stays 0 if the driver cannot set or report a rate, which does not fail the opening. An
    // answer of 1/15 s per frame gives 15.
    double framesPerSecond = 0;
    if (m_fd.Ioctl(VIDIOC_G_PARM, &parameters) &&
        (parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        parameters.parm.capture.timeperframe = {1, 30};
        if (m_fd.Ioctl(VIDIOC_S_PARM, &parameters) && parameters.parm.capture.timeperframe.numerator > 0) {
            framesPerSecond = static_cast<double>(parameters.parm.capture.timeperframe.denominator) /
                              parameters.parm.capture.timeperframe.numerator;
        }
    }

    // Buffers for the slack a worker needs at the rate the driver gives, and the one it reads.
    v4l2_requestbuffers request{};
    // The extra one is the buffer being converted, which the driver cannot fill meanwhile. A slack
    // of 2 gives max(4, 3) = 4, a slack of 5 gives 6. The driver may change the count, so the loop
    // below uses the one it returns.
    request.count = std::max(kLeastBuffers, static_cast<unsigned>(BuffersForSlack(framesPerSecond)) + 1);
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (!m_fd.Ioctl(VIDIOC_REQBUFS, &request) || request.count == 0) {
        return false;
    }
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (!m_fd.Ioctl(VIDIOC_QUERYBUF, &buffer)) {
            return false;
        }
        void* start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd.Get(), buffer.m.offset);
        if (start == MAP_FAILED) {
            return false;
        }
        // Recorded before queueing, so that CloseDevice unmaps it even if the next call fails.
        m_buffers.push_back({start, buffer.length});
        if (!m_fd.Ioctl(VIDIOC_QBUF, &buffer)) {
            return false;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!m_fd.Ioctl(VIDIOC_STREAMON, &type)) {
        return false;
    }
    m_streaming = true;
    return true;
}

// Runs `use` on the next intact buffer and returns true once it accepts one. A buffer it rejects
// is requeued and the wait goes on; the deadline is fixed at entry, so bad frames or signals
// cannot prolong it.
template <typename Use>
bool CCameraDS::NextBuffer(Use&& use)
{
    if (!m_bOpen) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + m_grabTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd waitFor{m_fd.Get(), POLLIN, 0};
        const int ready = ::poll(&waitFor, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (waitFor.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            return false;
        }

        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (!m_fd.Ioctl(VIDIOC_DQBUF, &buffer)) {
            // Nothing to take after all: wait again for the time left.
            if (errno == EAGAIN) {
                continue;
            }
            return false;
        }
        const bool intact = !(buffer.flags & V4L2_BUF_FLAG_ERROR) && buffer.index < m_buffers.size();
        // A gap in the driver's numbering counts as lost frames: 10 followed by 13 adds 2. The
        // first frame after opening has no predecessor and adds none.
        if (m_lastSequence >= 0 && buffer.sequence > m_lastSequence + 1) {
            m_framesDropped += buffer.sequence - static_cast<uint32_t>(m_lastSequence) - 1;
        }
        m_lastSequence = buffer.sequence;
        bool used = false;
        if (intact) {
            // Must finish before the buffer is queued again, since the driver may then overwrite
            // the memory.
            used = use(static_cast<const uint8_t*>(m_buffers[buffer.index].start), buffer.bytesused);
            m_nSampleSize = static_cast<int>(buffer.bytesused);
        }
        m_fd.Ioctl(VIDIOC_QBUF, &buffer);
        if (used) {
            return true;
        }
        // A damaged buffer: wait for the next one within the same time-out.
    }
}

// The picture belongs to this object: the next GrabFrame overwrites it and CloseDevice releases
// it. Null on time-out or device error.
const cv::Mat* CCameraDS::GrabFrame()
{
    const bool grabbed = NextBuffer([this](const uint8_t* data, size_t bytesUsed) {
        return ConvertToBgr(m_pixelFormat, data, bytesUsed, m_nWidth, m_nHeight, m_bytesPerLine, m_pImage);
    });
    return grabbed ? &m_pImage : nullptr;
}

bool CCameraDS::GrabPicture(YuvFrame& out)
{
    return NextBuffer([this, &out](const uint8_t* data, size_t bytesUsed) {
        return m_decoder.Decode(m_pixelFormat, data, bytesUsed, m_nWidth, m_nHeight, m_bytesPerLine, out);
    });
}

// May be called in any state, also twice. The order matters: stop the stream, unmap, then free the
// buffers, because a driver can refuse to free buffers that are still mapped.
void CCameraDS::CloseDevice()
{
    if (m_streaming) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        m_fd.Ioctl(VIDIOC_STREAMOFF, &type);
        m_streaming = false;
    }
    for (const Buffer& buffer : m_buffers) {
        ::munmap(buffer.start, buffer.length);
    }
    m_buffers.clear();
    if (m_fd.IsOpen()) {
        // Give the buffers back to the driver before the descriptor goes.
        v4l2_requestbuffers release{};
        release.count = 0;
        release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        release.memory = V4L2_MEMORY_MMAP;
        m_fd.Ioctl(VIDIOC_REQBUFS, &release);
    }
    m_fd.Close();
    m_pImage.release();
    m_bOpen = false;
    m_nWidth = 0;
    m_nHeight = 0;
    m_nSampleSize = 0;
    m_pixelFormat = 0;
    // Numbering may restart with the next stream, so no gap is counted across a reopening. The
    // total of dropped frames is not reset here.
    m_lastSequence = -1;
}
