#include "engine/MonitorSession.h"

#include "app/ProcessObjects.h"
#include "camera/CCameraDS.h"
#include "camera/CellCanvas.h"
#include "dialogs/CameraChoice.h"
#include "engine/CCaptureChannel.h"
#include "engine/MainThread.h"
#include "engine/MonitorState.h"
#include "engine/RecordingNames.h"
#include "engine/Recycler.h"
#include "engine/StatusText.h"
#include "engine/Ticks.h"
#include "settings/AppSettings.h"

#include <QEventLoop>
#include <QLoggingCategory>

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <future>
#include <set>

Q_LOGGING_CATEGORY(lcSession, "lumvex.engine.session")

namespace {

constexpr const char* kOpenFailedText =
    "\n【设备打开失败：0x8007001f】\n连接到系统上的设备没有发挥作用。\n通常属于性能问题，尝试降低内存、CPU的消耗：\n"
    "1、清理垃圾文件，清理缓存。\n2、关闭耗费内存、CPU的其他程序。\n3、降低录像时的帧率。\n4、若电脑过于老旧请更换。\n"
    "5、不要太多摄像头同时录像\n";
constexpr int kDefaultFps = 8;

bool PathExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

}  // namespace

MonitorSession::MonitorSession(AppSettings& settings, SessionHooks hooks, QObject* parent)
    : QObject(parent), m_silentSelection(AllCameraChoices), m_settings(settings), m_hooks(std::move(hooks))
{
    ConfigureOpenCv();
    connect(&m_timer, &QTimer::timeout, this, &MonitorSession::OnTimer);
}

MonitorSession::~MonitorSession()
{
    StopAndWait();
    if (m_pControlThread.joinable()) {
        m_pControlThread.join();
    }
}

void MonitorSession::StartSession(const std::vector<CameraChoice>& cameras)
{
    // Two start requests in a row (a double click) must not add a second set
    // of channels to the list the running controller walks.
    if (m_bStopped == 0) {
        return;
    }
    DisableXvidStatusWindow();

    m_strRecordFolder = m_settings.savepath;
    if (!PathExists(m_strRecordFolder)) {
        m_strRecordFolder = m_settings.GetDefaultRecordFolder();
        m_settings.savepath = m_strRecordFolder;
        m_settings.WriteSavePath(m_strRecordFolder);
    }
    // A folder typed without its trailing slash would put the day folders beside it.
    if (m_strRecordFolder.back() != '/') {
        m_strRecordFolder += '/';
    }

    const std::time_t sessionTime = std::time(nullptr);
    const int count = static_cast<int>(cameras.size());
    if (count == 0) {
        return;
    }

    const GridChoice grid = ChooseGrid(count, m_settings.row, m_settings.col);
    if (grid.chosenAnew) {
        m_settings.row = grid.rows;
        m_settings.col = grid.cols;
        m_settings.WriteInt("main", "row", grid.rows);
        m_settings.WriteInt("main", "col", grid.cols);
    }
    g_grid.rows = grid.rows;
    g_grid.cols = grid.cols;
    SetStatusInfo("视频设备：%d个 排列布局：%d行%d列", count, grid.rows, grid.cols);

    const std::string dayFolder = DayFolder(m_strRecordFolder, sessionTime);
    ::mkdir(dayFolder.c_str(), 0755);

    const auto [previewWidth, previewHeight] = m_hooks.previewSize ? m_hooks.previewSize() : std::pair{0, 0};
    g_grid.cellWidth = CellExtent(previewWidth, grid.cols);
    g_grid.cellHeight = CellExtent(previewHeight, grid.rows);

    const auto sources = CCameraDS::Sources();
    g_cells.clear();
    for (int index = 0; index < count; ++index) {
        const CameraChoice& camera = cameras[index];
        auto* channel = new CCaptureChannel;
        channel->m_nDeviceIndex = camera.deviceIndex;
        channel->m_nWidth = camera.width;
        channel->m_nHeight = camera.height;
        if (camera.deviceIndex >= 0 && camera.deviceIndex < static_cast<int>(sources.size())) {
            channel->m_location = sources[camera.deviceIndex].location;
            channel->m_bIsStream = sources[camera.deviceIndex].kind == CameraSource::Kind::Stream;
        }
        const CellRect rect = CellRectAt(index, grid.cols, g_grid.cellWidth, g_grid.cellHeight);
        channel->m_pCell = m_hooks.createCell ? m_hooks.createCell(index, camera.label, rect) : nullptr;
        g_cells.push_back(channel->m_pCell);
        channel->m_strFileName = RecordingFileName(dayFolder, sessionTime, camera.deviceIndex);
        if (m_sourceFactory) {
            channel->m_injected = m_sourceFactory(camera);
        }
        g_channels.push_back(channel);
    }

    m_bStopped = 0;
    // Until a worker starts, the segment clock counts from now: a session whose
    // cameras all fail must not look hours old and restart at once, forever.
    m_dwSessionStart = GetTickCount32();
    SetStatusPane(0, "正在监控录像中……");
    if (m_hooks.enableStartButton) {
        m_hooks.enableStartButton(false);
    }
    m_timer.start(m_timerPeriodMs);
    m_failingWriters = std::make_shared<std::atomic<int>>(0);
    StartDiskWatcher();
    qCInfo(lcSession, "session started: %d camera(s), %dx%d grid, recording into %s", count, grid.rows, grid.cols,
           dayFolder.c_str());

    // The previous controller may still be returning from its last call into
    // this thread; the new one joins it first.
    std::thread previous = std::move(m_pControlThread);
    ++m_runningControllers;
    const uint32_t stopsBefore = g_stopRequests.load();
    m_pControlThread = std::thread([this, previous = std::move(previous), stopsBefore]() mutable {
        ControllerThread(std::move(previous), stopsBefore);
    });
    emit sessionStarted();
}

WorkerContext MonitorSession::MakeWorkerContext()
{
    WorkerContext context = m_workerDefaults;
    context.recordFolder = m_strRecordFolder;
    context.savepathForStatus = m_settings.savepath;
    context.sessionStart = &m_dwSessionStart;
    context.reportStopped = [this](CCaptureChannel* channel) {
        RunOnMainThread([this, channel] { OnMonitorStopped(channel); });
    };
    context.timeLabel = m_settings.ReadInt("main", "tmlabel", 1);
    int fps = m_settings.ReadInt("main", "fps", kDefaultFps);
    context.framesPerSecond = fps > 0 ? fps : kDefaultFps;
    context.realTime = m_settings.ReadInt("main", "realtime", 0) == 1;
    context.failingWriters = m_failingWriters;
    context.reportWriteFailure = [this](int error) {
        // The watcher lives until every worker has ended.
        m_diskWatcher->LookNow(error == ENOSPC || error == EDQUOT);
    };
    return context;
}

void MonitorSession::ControllerThread(std::thread previous, uint32_t stopsBefore)
{
    if (previous.joinable()) {
        previous.join();
    }
    g_workerThreads.clear();
    int fps = m_settings.ReadInt("main", "fps", kDefaultFps);
    // A rate of 0 or less would leave the session without recordings.
    if (fps <= 0) {
        fps = kDefaultFps;
    }

    // A stop asked for while cameras are still opening must not be overwritten
    // by the next camera's start; one from before this session started is
    // stale and is.
    const auto stopAsked = [stopsBefore] { return g_stopRequests.load() != stopsBefore; };
    for (CCaptureChannel* channel : g_channels) {
        if (stopAsked()) {
            break;
        }
        if (!channel->Open()) {
            qCWarning(lcSession, "camera %d: cannot open %s", channel->m_nDeviceIndex + 1,
                      channel->m_location.c_str());
            if (channel->m_pCell) {
                channel->m_pCell->AppendText(kOpenFailedText);
            }
            continue;
        }
        channel->ProbeFrameSize();
        channel->OpenWriter(static_cast<double>(fps));
        qCInfo(lcSession, "camera %d: opened %dx%d, codec %s, recording into %s", channel->m_nDeviceIndex + 1, channel->m_nWidth,
               channel->m_nHeight, channel->m_bWriterOpen ? channel->Codec().c_str() : "none (not recorded)",
               channel->m_strFileName.c_str());
        if (stopAsked()) {
            break;
        }

        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        try {
            g_workerThreads.emplace_back([channel, opened, context = MakeWorkerContext()]() mutable {
                opened.wait();
                CameraWorkerThread(channel, std::move(context));
            });
        } catch (const std::system_error& error) {
            qCWarning(lcSession, "camera %d: no worker thread: %s", channel->m_nDeviceIndex + 1, error.what());
            continue;
        }
        SetMonitorRunning();
        if (stopAsked()) {
            // The stop came between the check and the start: it stands.
            MonitorState.exchange(MS_STOP);
        }
        gate.set_value();
    }

    for (std::thread& worker : g_workerThreads) {
        worker.join();
    }
    g_workerThreads.clear();
    RunOnMainThread([this] { OnMonitorStopped(nullptr); });
    --m_runningControllers;
}

bool MonitorSession::SegmentElapsed() const
{
    const int hours = m_settings.ReadInt("main", "rinterval", 1);
    return hours > 0 &&
           TicksSince(m_dwSessionStart.load(), GetTickCount32()) > static_cast<uint64_t>(hours) * m_msPerHour;
}

void MonitorSession::OnMonitorStopped(CCaptureChannel* channel)
{
    if (channel != nullptr) {
        channel->Close();
        return;
    }

    SetMonitorStopped();
    // It reads the channels: it goes before they do.
    m_diskWatcher.reset();
    if (m_hooks.destroyCells) {
        m_hooks.destroyCells();
    }
    g_cells.clear();
    m_lastTotals.clear();
    for (CCaptureChannel* each : g_channels) {
        each->Close();
        const ChannelTotals totals{each->m_nDeviceIndex, each->m_framesRead.load(), each->m_framesWritten.load()};
        qCInfo(lcSession, "camera %d: %llu frame(s) read, %llu recorded", totals.deviceIndex + 1,
               static_cast<unsigned long long>(totals.framesRead), static_cast<unsigned long long>(totals.framesWritten));
        m_lastTotals.push_back(totals);
        delete each;
    }
    g_channels.clear();
    m_timer.stop();
    SetStatusPane(0, "监控录像已停止");
    m_bStopped = 1;
    qCInfo(lcSession, "session stopped");

    bool restarted = false;
    if (SegmentElapsed()) {
        const auto cameras = m_silentSelection();
        qCInfo(lcSession, "segment complete, starting the next one");
        StartSession(cameras);
        restarted = !cameras.empty();
    }
    if (!restarted) {
        SetMonitorStopped();
        if (m_hooks.enableStartButton) {
            m_hooks.enableStartButton(true);
        }
    }
    SetStatusInfo("录像文件保存在：%s", m_settings.savepath.c_str());
    if (!restarted) {
        emit sessionStopped();
    }
}

void MonitorSession::OnTimer()
{
    if (m_diskWatcher) {
        m_diskWatcher->LookNow();
    }
    if (SegmentElapsed()) {
        RequestStop();
    }
}

void MonitorSession::StartDiskWatcher()
{
    DiskWatcher::Config config;
    config.recordFolder = m_strRecordFolder;
    config.recycle = m_settings.ReadInt("main", "recycle", 1) == 1;
    config.minimumReserveGiB = m_lowSpaceGiB;
    config.periodMs = m_diskCheckMs;
    config.freeSpace = m_freeSpace;
    config.bytesWritten = [] {
        uint64_t bytes = 0;
        for (const CCaptureChannel* channel : g_channels) {
            bytes += channel->BytesWritten();
        }
        return bytes;
    };
    config.filesInUse = [] {
        std::set<std::string> inUse;
        for (const CCaptureChannel* channel : g_channels) {
            inUse.insert(channel->CurrentFileName());
        }
        return inUse;
    };
    config.status = [](const std::string& text) { PostStatusPane(1, text); };
    m_diskWatcher = std::make_unique<DiskWatcher>(std::move(config));
}

void MonitorSession::StopAndWait()
{
    while (m_pControlThread.joinable() && m_bStopped == 0 && ControllerRunning()) {
        RequestStop();
        QEventLoop wait;
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
    }
}
