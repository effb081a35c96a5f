#pragma once

#include "camera/FrameSource.h"
#include "engine/CameraWorker.h"
#include "dialogs/CameraChoice.h"
#include "engine/DiskSpace.h"
#include "engine/DiskWatcher.h"
#include "engine/GridLayout.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class AppSettings;
class CCaptureChannel;
class CellCanvas;

// The preview cells of the running session, in channel order; empty between sessions.
extern std::vector<std::shared_ptr<CellCanvas>> g_cells;

// How a session reaches whatever shows it: a window, or nothing at all.
struct SessionHooks {
    // Makes cell `index` at `rect` of the preview area; may return null (no window).
    std::function<std::shared_ptr<CellCanvas>(int index, const std::string& label, const CellRect& rect)> createCell;
    std::function<void()> destroyCells;
    // Width and height of the preview area; 0 x 0 without a window.
    std::function<std::pair<int, int>()> previewSize;
    std::function<void(bool enabled)> enableStartButton;
};

// What one camera of a session did, kept when the session has ended.
struct ChannelTotals {
    int deviceIndex = 0;
    uint64_t framesRead = 0;
    uint64_t framesWritten = 0;
};

// One monitoring session at a time: starts the cameras under a controller
// thread, records them, and tears everything down on the main thread when the
// last worker has ended, starting the next segment when its time has come.
// Lives on the main thread.
class MonitorSession : public QObject {
    Q_OBJECT

public:
    MonitorSession(AppSettings& settings, SessionHooks hooks, QObject* parent = nullptr);
    ~MonitorSession() override;

    void StartSession(const std::vector<CameraChoice>& cameras);
    // A worker has ended (its channel), or the whole session has (null).
    void OnMonitorStopped(CCaptureChannel* channel);
    void OnTimer();

    // The exit handshake: asks every 100 ms for a stop, answering the
    // session's calls meanwhile, until the session has ended.
    void StopAndWait();
    bool ControllerRunning() const { return m_runningControllers.load() > 0; }
    // Per camera of the last session that ended, in channel order.
    const std::vector<ChannelTotals>& LastTotals() const { return m_lastTotals; }

    std::string m_strRecordFolder;
    int m_bStopped = 1;
    std::atomic<uint32_t> m_dwSessionStart{0};
    std::thread m_pControlThread;

    // Knobs that tests turn; users set none of them.
    uint32_t m_msPerHour = 3600000;
    int m_timerPeriodMs = 60000;
    float m_lowSpaceGiB = 0.3f;    // the least free space kept on a large enough disk
    int m_diskCheckMs = 1000;
    FreeSpaceProbe m_freeSpace = FixedDiskFreeBytes;
    std::function<std::vector<CameraChoice>()> m_silentSelection;
    WorkerContext m_workerDefaults;  // the lost-signal timings
    // Frames from elsewhere (the benchmark's, a test's): a source for a camera, or null for its own.
    std::function<std::unique_ptr<FrameSource>(const CameraChoice&)> m_sourceFactory;

signals:
    void sessionStarted();
    void sessionStopped();

private:
    void ControllerThread(std::thread previous, uint32_t stopsBefore);
    WorkerContext MakeWorkerContext();
    void StartDiskWatcher();
    bool SegmentElapsed() const;

    AppSettings& m_settings;
    SessionHooks m_hooks;
    QTimer m_timer;
    // Controllers that have not returned yet: at a segment restart the old one
    // is still finishing its last call while the new one starts.
    std::atomic<int> m_runningControllers{0};
    // Keeps room on the disk while a session records; made with the session.
    std::unique_ptr<DiskWatcher> m_diskWatcher;
    std::vector<ChannelTotals> m_lastTotals;
    std::shared_ptr<std::atomic<int>> m_failingWriters;
};
