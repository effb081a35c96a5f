#pragma once

#include "camera/CvvImage.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

class CCaptureChannel;

// What a worker needs from its session.
struct WorkerContext {
    std::string recordFolder;                          // snapshots go here
    std::string savepathForStatus;                     // shown after a snapshot
    std::atomic<uint32_t>* sessionStart = nullptr;     // set by every worker as it starts
    std::function<void(CCaptureChannel*)> reportStopped;  // synchronous, on the main thread
    int timeLabel = 1;                                 // draw the label when exactly 1
    double framesPerSecond = 8.0;
    bool realTime = false;                             // write by the clock, repeating or skipping frames
    // How a lost signal is handled; injectable so tests run in seconds.
    uint32_t retryPauseMs = 30;
    uint32_t signalLostAfterMs = 3000;
    uint32_t reconnectEveryMs = 3000;
};

// Where the time label starts (left end of its baseline) in a frame of this size.
cv::Point LabelOrigin(int frameWidth, int frameHeight);
// Draws the time in red at that origin.
void StampTimeLabel(cv::Mat& frame, const std::string& text, cv::Point origin);

// The loop of one camera: read, stamp, record, paint, snapshot, until the
// state word says stop. A camera that stops delivering is reopened every few
// seconds while its cell says so; nothing spins.
class CameraWorker {
public:
    CameraWorker(CCaptureChannel& channel, WorkerContext context);
    void Run();

private:
    void Start();
    void Pass();
    void End();

    void HandleMissingFrame(uint32_t now);
    void HandleFrameArrived(const cv::Mat& frame, std::time_t time);
    void Record(const cv::Mat& frame, uint32_t now);
    void Paint(const cv::Mat& frame);
    void SaveSnapshot(const cv::Mat& frame, std::time_t time);
    void Reconnect(uint32_t now);
    void SleepUnlessStopping(uint32_t milliseconds);

    CCaptureChannel& m_channel;
    WorkerContext m_context;
    CvvImage m_painter;
    cv::Point m_labelOrigin;
    int32_t m_state = 0;
    uint32_t m_snapshotsAnswered = 0;
    std::string m_label;

    // Lost signal bookkeeping, in ticks.
    bool m_failing = false;
    uint32_t m_failingSince = 0;
    bool m_reconnecting = false;
    uint32_t m_lastReconnect = 0;

    // Real-time writing.
    uint32_t m_clockStart = 0;
    int64_t m_framesWritten = 0;
    cv::Mat m_lastFrame;
};

// Thread procedure: runs a CameraWorker for the channel.
int CameraWorkerThread(CCaptureChannel* channel, WorkerContext context);
