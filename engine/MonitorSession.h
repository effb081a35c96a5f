#pragma once

#include "camera/CameraChoice.h"
#include "camera/FrameSource.h"
#include "engine/CameraEvents.h"
#include "engine/CameraWorker.h"
#include "record/DiskSpace.h"
#include "record/DiskWatcher.h"
#include "record/RetentionRule.h"
#include "engine/GridLayout.h"
#include "engine/MonitorState.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AppSettings;
class CCaptureChannel;
class CellCanvas;

// How a session reaches whatever shows it: a window, or nothing at all.
struct SessionHooks {
    // Makes cell `index` at `rect` of the preview area; may return null (no window).
    std::function<std::shared_ptr<CellCanvas>(int index, const std::string& label, const CellRect& rect)> createCell;
    std::function<void()> destroyCells;
    // Places every cell again after the grid changed (a camera joined at a cut).
    std::function<void()> layoutCells;
    // Width and height of the preview area; 0 x 0 without a window.
    std::function<std::pair<int, int>()> previewSize;
    std::function<void(bool enabled)> enableStartButton;
};

// What one camera of a session did, kept when the session has ended.
struct ChannelTotals {
    int deviceIndex = 0;
    uint64_t framesRead = 0;
    uint64_t framesWritten = 0;
    uint64_t droppedAtSource = 0;  // not taken in time: dropped by the driver or the source
    std::vector<CutJoint> cutJoints;         // see CCaptureChannel::m_cutJoints
};

// The settings a session runs with, read once on the main thread when it
// starts: the options dialog may change the store meanwhile.
struct SessionSettings {
    std::string savepath;
    double framesPerSecond = 8;
    int timeLabel = 1;
    bool realTime = false;
    int segmentHours = 1;
    bool recycle = true;
    RetentionRule retention;  // 0 days: until the disk is full
    bool motion = true;
    int sensitivity = 5;
    bool faces = true;
};

// The frame rates the recordings can have: what every codec of the list and
// common players take.
inline constexpr int kMinFramesPerSecond = 1;
inline constexpr int kMaxFramesPerSecond = 120;
// A stored rate made usable: 0 or less is the default 8, too high is the maximum.
int UsableFrameRate(int stored);

// Monitoring sessions, one at a time: starts the cameras, records them, cuts
// the recordings into segments while they run, and tears a session down on
// the main thread when its last worker has ended. A session owns everything
// it started with (its settings, state word, channels, cells, threads) and
// shares none of it with the next one. Lives on the main thread.
class MonitorSession : public QObject {
    Q_OBJECT

public:
    MonitorSession(AppSettings& settings, SessionHooks hooks, QObject* parent = nullptr);
    ~MonitorSession() override;

    void StartSession(const std::vector<CameraChoice>& cameras);
    // A worker has ended (its channel), or the whole session has (null).
    void OnMonitorStopped(CCaptureChannel* channel);
    void OnTimer();

    // The window's requests. False when no session takes them (none runs, or
    // a stop is already under way).
    bool RequestStop();
    bool RequestSnapshot();
    // The running session's state word, MS_IDLE before the first and MS_STOPPED after one.
    int32_t ReadMonitorState() const;

    // The exit handshake: asks every 100 ms for a stop, answering the
    // session's calls meanwhile, until the session has ended.
    void StopAndWait();
    bool ControllerRunning() const { return m_runningControllers.load() > 0; }
    // The running session's channels, for a view of them (main thread only).
    std::vector<CCaptureChannel*> Channels() const;
    // Numbers (from 1) of the running session's cameras that saw motion at or after `wallMs`.
    std::vector<int> CamerasWithMotionSince(int64_t wallMs) const;
    // What texts call the running session's camera `number` (from 1): its
    // own name for a network camera, else "摄像头N".
    std::string CameraName(int number) const;
    // Per camera of the last session that ended, in channel order.
    const std::vector<ChannelTotals>& LastTotals() const { return m_lastTotals; }

    std::string m_strRecordFolder;
    int m_bStopped = 1;
    std::atomic<uint32_t> m_dwSessionStart{0};

    // Knobs that tests turn; users set none of them.
    uint32_t m_msPerHour = 3600000;
    int m_timerPeriodMs = 60000;
    float m_lowSpaceGiB = 0.3f;    // the least free space kept on a large enough disk
    int m_diskCheckMs = 1000;
    int m_retentionCheckMs = 60000;
    std::function<int64_t()> m_wallClock;  // the day retention counts from; null: the real one
    FreeSpaceProbe m_freeSpace = FreeBytes;
    std::function<std::vector<CameraChoice>()> m_silentSelection;
    WorkerContext m_workerDefaults;  // the lost-signal timings
    // Frames from elsewhere (the benchmark's, a test's): a source for a camera, or null for its own.
    std::function<std::unique_ptr<FrameSource>(const CameraChoice&)> m_sourceFactory;
    std::string m_faceCascade;  // empty: where Debian puts it

signals:
    void sessionStarted();
    void sessionStopped();
    // A camera saw motion start or end, lost its signal or got it back (on the main thread).
    void cameraEvent(const CameraEvent& event);

private:
    struct Run;
    struct Camera;

    void AddCamera(Run& run, const CameraChoice& choice, int index, const std::vector<CameraSource>& sources);
    void StartWorker(Run& run, Camera& camera);
    void ControllerThread(Run* run);
    WorkerContext MakeWorkerContext(Run& run, Camera& camera);
    void StartDiskWatcher(Run& run);
    void CutSegment();
    bool SegmentElapsed() const;
    void ChooseGridFor(int cameras);

    AppSettings& m_settings;
    SessionHooks m_hooks;
    QTimer m_timer;
    std::unique_ptr<Run> m_run;
    // A session that ended keeps running its controller's last call for a
    // moment: it is joined before the next one starts.
    std::unique_ptr<Run> m_ended;
    std::atomic<int> m_runningControllers{0};
    int32_t m_lastState = MS_IDLE;
    std::vector<ChannelTotals> m_lastTotals;
};
