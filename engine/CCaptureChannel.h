#pragma once

#include "camera/CCameraDS.h"

#include <opencv2/videoio.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CellCanvas;

// Everything held for one camera of a session: where its frames come from,
// the writer of its AVI file, its file name and its preview cell.
class CCaptureChannel {
public:
    enum Source { kNone = 0, kOpenCv = 1, kDirect = 2 };

    CCaptureChannel() = default;
    ~CCaptureChannel();
    CCaptureChannel(const CCaptureChannel&) = delete;
    CCaptureChannel& operator=(const CCaptureChannel&) = delete;

    // Opens the camera at m_nDeviceIndex, asking for m_nWidth x m_nHeight:
    // a V4L2 node through OpenCV's V4L2 back end, else through the direct
    // source; a stream through OpenCV.
    bool Open();
    int ProbeFrameSize();
    int OpenWriter(double framesPerSecond);
    int OpenWriter(double framesPerSecond, const std::vector<std::string>& codecs);
    void ReadFrame(cv::Mat& frame);
    void WriteFrame(const cv::Mat& frame);
    void Close();
    // Lets go of the camera only, keeping the recording open (a reconnect).
    void CloseCapture();
    // Finishes the current file and starts `fileName` at the given frame size.
    int RestartRecording(const std::string& fileName, int width, int height);

    // The file being written; safe to call from any thread.
    std::string CurrentFileName() const;

    const std::string& Codec() const { return m_codec; }

    // Where the frames come from; set from the camera list when the channel is made.
    std::string m_location;
    bool m_bIsStream = false;

    cv::VideoCapture m_capture;
    CCameraDS m_camera;
    cv::VideoWriter m_writer;
    std::string m_strFileName;
    int m_nDeviceIndex = 0;
    std::shared_ptr<CellCanvas> m_pCell;
    int m_nSource = kNone;
    int m_bWriterOpen = 0;
    int m_nWidth = 320;
    int m_nHeight = 240;

    // Frames that came from the camera and frames that went into recordings.
    std::atomic<uint64_t> m_framesRead{0};
    std::atomic<uint64_t> m_framesWritten{0};

private:
    bool OpenStream();
    bool OpenV4l2();

    std::string m_codec;
    double m_fps = 8.0;
    mutable std::mutex m_nameMutex;
};

// The writer's codecs, best first.
const std::vector<std::string>& RecordingCodecs();

// Nothing to switch off here: the encoders used show no window of their own.
int DisableXvidStatusWindow();

// Quiets OpenCV's own console output and bounds its waits on a dead camera.
void ConfigureOpenCv();
