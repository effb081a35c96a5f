#pragma once

#include "camera/CvvImage.h"
#include "camera/PixelConverter.h"
#include "camera/PreviewScaler.h"
#include "camera/YuvFrame.h"
#include "detect/EventTracker.h"
#include "detect/FaceSearchPlan.h"
#include "detect/MotionDetector.h"
#include "detect/MotionZones.h"
#include "engine/CCaptureChannel.h"
#include "engine/CameraEvents.h"
#include "engine/RecordingSchedule.h"
#include "record/EventFile.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

class FaceFinder;
class MonitorStateWord;

// What a worker needs from its session, all of it fixed when the session
// started: a worker never reads the settings the window may be changing.
struct WorkerContext {
    MonitorStateWord* state = nullptr;                 // the session's requests
    const std::atomic<bool>* leave = nullptr;          // this camera alone is to end (it left the list)
    std::string recordFolder;                          // snapshots go here
    std::string savepathForStatus;                     // shown after a snapshot
    std::string cameraName;                            // what the status bar, alerts and events call this camera
    std::atomic<uint32_t>* sessionStart = nullptr;     // set by every worker as it starts
    std::function<void(CCaptureChannel*)> reportStopped;  // synchronous, on the main thread
    // A write the system refused (errno), from the worker's thread: the session frees space at once.
    std::function<void(int error)> reportWriteFailure;
    // Cameras of the session whose recording is refused now: status pane 0
    // says "recording" only while none is.
    std::shared_ptr<std::atomic<int>> failingWriters;
    int timeLabel = 1;                                 // draw the label when exactly 1
    double framesPerSecond = 8.0;
    bool realTime = false;                             // write by the clock, repeating or skipping frames
    // How a lost signal is handled; injectable so tests run in seconds.
    uint32_t retryPauseMs = 30;
    uint32_t signalLostAfterMs = 3000;
    uint32_t reconnectEveryMs = 3000;
    // How often a recording that could not be written is tried again.
    uint32_t rewriteEveryMs = 1000;
    // The clock real-time writing keeps pace with; a test may make it run months ahead.
    std::function<int64_t()> clock;
    // Looking for motion (and, with `faces`, for faces where something moved).
    bool motion = false;
    int sensitivity = kDefaultSensitivity;
    std::shared_ptr<FaceFinder> faces;
    ZoneMask zones;                                    // never raise motion, never searched for faces
    // When this camera records: all the time (today's way), on motion, or by the schedule.
    RecordingMode recordingMode = RecordingMode::Continuous;
    WeeklySchedule schedule;
    int64_t beforeMs = 5000;                           // recording on motion: kept from before it
    int64_t afterMs = 10000;                           // and recorded after its last frame
    // Motion that starts, a signal lost or back, from the worker's thread.
    std::function<void(const CameraEvent&)> reportEvent;
};

// What a camera's cell says when it cannot be opened (a source text of context
// "CameraWorker": translated where it is shown); it is tried again meanwhile.
extern const char* const kOpenFailedText;

// Where the time label starts (left end of its baseline) in a frame of this size.
cv::Point LabelOrigin(int frameWidth, int frameHeight);
// The part of the frame the label can cover, for a label at that origin.
cv::Rect TimeLabelArea(cv::Point origin);
// Draws the time in red at that origin.
void StampTimeLabel(cv::Mat& frame, const std::string& text, cv::Point origin);
// The same, into the camera's own Y'CbCr planes: the label looks as it would
// drawn in BGR and then converted, red pixels with their chroma averaged in.
void StampTimeLabel(YuvFrame& frame, const std::string& text, cv::Point origin);

// How many frames real-time writing owes by `nowMs` for a file started at
// `startMs`, on a clock that does not wrap.
int64_t FramesDue(int64_t startMs, int64_t nowMs, double framesPerSecond);

// What the cell and the status bar say about a refused write (errno), in Chinese.
std::string WriteErrorText(int error);

// The loop of one camera: read, stamp, record, paint, snapshot, until the
// state word says stop. A camera that stops delivering is reopened every few
// seconds while its cell says so; a recording the disk refuses goes on in a
// new file as soon as it can be written again; nothing spins, and nothing a
// pass throws ends the program.
class CameraWorker {
public:
    CameraWorker(CCaptureChannel& channel, WorkerContext context);
    void Run();

private:
    void Start();
    // Runs a step of the worker's start or end; what it throws is logged, not passed on.
    void Guarded(const char* what, const std::function<void()>& step);
    // Opens the camera, trying again every few seconds until it opens or the worker is to end.
    bool OpenCamera();
    void Pass();
    void End();
    bool Stopping() const;
    void CutIfAsked();
    int64_t Now() const;

    void HandleMissingFrame(uint32_t now);
    void SignalArrived(int64_t wallMs);
    void HandleFrameArrived(const YuvFrame& frame, std::time_t time);
    // A network camera recorded as it sends (CameraWorkerPackets.cpp): one
    // packet read, recorded, and, when something needs a picture, looked at.
    void PacketPass();
    void RecordPacket(const MediaPacket& packet);
    // Whether a picture was looked at (and the gate of recording followed with it).
    bool LookAtPictures(const MediaPacket& packet);
    void LookAt(YuvFrame& picture, bool paint);
    void SnapshotOfPackets(std::time_t time);
    void Record(const YuvFrame& frame);
    void WriteOne(const YuvFrame& frame);
    void RecordingFailed(int error, bool atOpen);
    void RetryRecording(const YuvFrame& frame);
    // A new file takes frames again after a refused write: every text goes back to recording.
    void RecordingResumed();
    void Paint(const YuvFrame& frame);
    // Motion and faces in this frame; skipped while the camera falls behind.
    void Detect(const YuvFrame& frame);
    // Hands the face search the places where motion lasts and that were not searched lately.
    void OfferFaceSearch(const YuvFrame& frame);
    // Face results that came in, and events that went quiet.
    void FollowEvents(int64_t nowMs);
    void Apply(EventKind kind, const EventChange& change);
    // Recording on motion: where this frame goes, and the file opened or ended for it.
    void FollowGate(const YuvFrame& frame);
    void ReachTarget(RecordingTarget target, int64_t frameMs);
    HourPlan PlanNow();
    void Report(CameraEvent::Kind kind, int64_t startMs, int64_t endMs = 0);
    void SaveSnapshot(const YuvFrame& frame, std::time_t time);
    void Reconnect(uint32_t now);
    void SleepUnlessStopping(uint32_t milliseconds);
    void ShowCellText(const std::string& text);
    std::string NewFileName(std::time_t time) const;

    CCaptureChannel& m_channel;
    WorkerContext m_context;
    PreviewScaler m_preview;
    cv::Mat m_picture;  // the cell's previous picture, painted over next
    PixelConverter m_converter;
    cv::Point m_labelOrigin;
    int32_t m_state = 0;
    uint32_t m_snapshotsAnswered = 0;
    uint32_t m_cutsSeen = 0;
    int64_t m_lastWrittenSequence = -1;
    uint64_t m_lastWrittenRead = 0;
    bool m_jointPending = false;
    CutJoint m_jointBefore;
    std::string m_label;
    int m_passErrors = 0;

    // Lost signal bookkeeping, in ticks.
    bool m_failing = false;
    uint32_t m_failingSince = 0;
    bool m_reconnecting = false;
    uint32_t m_lastReconnect = 0;

    // A recording the system refused: frames that could not be kept meanwhile.
    bool m_writeFailed = false;
    int64_t m_lastRewrite = 0;
    uint64_t m_framesLost = 0;

    // Real-time writing, on a clock that does not wrap.
    int64_t m_clockStart = 0;
    int64_t m_framesWritten = 0;
    YuvFrame m_lastFrame;
    // Re-encoded: the frame read into, and one more while m_lastFrame holds it.
    YuvFrame m_frames[2];
    // Recorded as it sends: the main stream's picture, decoded only to be looked at.
    YuvFrame m_frame;

    MotionDetector m_motion;
    EventTracker m_motionEvents{kMotionLooksToStart, kEventQuietMs};
    EventTracker m_faceEvents{kFaceLooksToStart, kEventQuietMs};
    FaceSearchPlan m_facePlan;
    // Time between frames and time spent on one, smoothed (us): detection
    // gives way when the work no longer fits between two frames.
    int64_t m_lastArrivalUs = 0;
    int64_t m_frameGapUs = 0;
    int64_t m_workUs = 0;
    uint64_t m_detectionsSkipped = 0;
    bool m_moving = false;  // the last frame looked at moved
    bool m_lookedForMotion = false;  // the last frame was looked at (not skipped, motion on)

    // Recording on motion or by schedule; off (today's continuous way) otherwise.
    bool m_gated = false;
    RecordingGate m_gate;
    HourPlan m_plan = HourPlan::Continuous;
    std::time_t m_planSecond = 0;
    int64_t m_signalLostMs = 0;
    double m_heldFps = 8.0;

    // Recorded as it sends: the sub-stream's picture, and when it last came.
    YuvFrame m_subPicture;
    int64_t m_subSeenMs = 0;
};

// Thread procedure: runs a CameraWorker for the channel.
int CameraWorkerThread(CCaptureChannel* channel, WorkerContext context);
