#pragma once

#include "camera/CameraSources.h"
#include "camera/RawFrameDecoder.h"
#include "camera/V4l2Device.h"
#include "camera/YuvFrame.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The program's own camera layer: lists every source (V4L2 devices, then
// configured streams) and, for a V4L2 device, hands out frames through
// memory-mapped streaming as 8-bit BGR images.
class CCameraDS {
public:
    CCameraDS() = default;
    virtual ~CCameraDS();
    CCameraDS(const CCameraDS&) = delete;
    CCameraDS& operator=(const CCameraDS&) = delete;

    // Number of sources; 0 when there are none.
    static int CountDevices();
    // Copies the name of source `index` into buffer (260 bytes at least; the
    // name is cut on a character boundary). Past the end the buffer is left
    // untouched. Returns 1 once the listing could start.
    static int GetDeviceName(int index, char* buffer);
    // The node path or stream address of source `index`; empty past the end.
    static std::string DevicePath(int index);
    static bool IsStream(int index);
    static std::vector<CameraSource> Sources();

    // Opens the V4L2 node of source `index` (or a node path directly) and
    // starts streaming at the requested size or the nearest the driver gives.
    bool OpenDevice(int index, int width, int height);
    bool OpenPath(const std::string& nodePath, int width, int height);

    // The next frame, or null when none came within the time-out (an unplugged
    // or hung camera); the image stays owned here until the next call.
    const cv::Mat* GrabFrame();
    // The next frame in the camera's own Y'CbCr, without a BGR step; false
    // when none came within the time-out.
    bool GrabPicture(YuvFrame& out);
    void CloseDevice();

    bool IsOpen() const { return m_bOpen; }
    // The driver's number of the last frame handed out, -1 before the first;
    // and how many frames the driver numbered but never delivered (dropped).
    int64_t LastSequence() const { return m_lastSequence; }
    uint64_t FramesDropped() const { return m_framesDropped; }
    uint32_t PixelFormat() const { return m_pixelFormat; }
    void SetGrabTimeout(std::chrono::milliseconds timeout) { m_grabTimeout = timeout; }

    // The pixel format the direct source picks for this node at this size:
    // MJPEG when offered at that size (several USB cameras on one bus only fit
    // their bandwidth compressed), else YUYV, BGR24, RGB24, else MJPEG at any size.
    static uint32_t ChoosePixelFormat(const V4l2Fd& fd, int width, int height);

    bool m_bOpen = false;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nSampleSize = 0;
    cv::Mat m_pImage;

private:
    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };

    bool StartStreaming(int width, int height);
    // Waits for the next intact buffer and hands it to `use`; false on time-out.
    template <typename Use>
    bool NextBuffer(Use&& use);

    V4l2Fd m_fd;
    std::vector<Buffer> m_buffers;
    uint32_t m_pixelFormat = 0;
    int m_bytesPerLine = 0;
    bool m_streaming = false;
    std::chrono::milliseconds m_grabTimeout{2000};
    RawFrameDecoder m_decoder;
    int64_t m_lastSequence = -1;
    uint64_t m_framesDropped = 0;
};
