/*
 * Runs one recording session at a time: it starts a worker thread for each chosen camera, cuts the
 * recordings into segments and winds everything down at a stop. StartSession builds a Run, which
 * holds the cameras, the threads and the shared state word, and starts the disk watcher, the
 * controller and the workers in that order. The main thread changes the list of cameras; other
 * threads read it under a mutex, and workers are steered through the state word and a leave flag
 * of their own. At a stop the controller joins the workers and then has the main thread run
 * OnMonitorStopped(nullptr), which closes the channels and parks the Run in m_ended. The main
 * event loop must therefore keep turning until that call is done.
 */
#include "engine/MonitorSession.h"

#include "camera/CCameraDS.h"
#include "camera/CellCanvas.h"
#include "detect/FaceFinder.h"
#include "engine/CCaptureChannel.h"
#include "engine/CameraSettings.h"
#include "engine/MainThread.h"
#include "record/RecordFolder.h"
#include "record/RecordingNames.h"
#include "record/RetentionKeeper.h"
#include "engine/StatusText.h"
#include "record/Ticks.h"
#include "settings/AppSettings.h"
#include "settings/Translate.h"

#include <QEventLoop>
#include <QLoggingCategory>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

Q_LOGGING_CATEGORY(lcSession, "lumvex.engine.session")

namespace {

constexpr int kDefaultFps = 8;

// An empty path counts as missing, and so does one that stat() cannot reach for any other reason.
// A plain file passes as well as a folder.
bool PathExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Where a camera's frames come from, as a segment cut matches the running
// cameras against a new list: its node path or stream address.
std::string IdentityOf(const CameraChoice& choice, const std::vector<CameraSource>& sources)
{
    const bool listed = choice.deviceIndex >= 0 && choice.deviceIndex < static_cast<int>(sources.size());
    // A camera without a listed location is matched by its number instead: device index 2 gives
    // "#2", so it still counts as the same camera at a cut as long as its index stays the same.
    return listed && !sources[choice.deviceIndex].location.empty() ? sources[choice.deviceIndex].location
                                                                    : "#" + std::to_string(choice.deviceIndex);
}

}  // namespace

// Zero or a negative value counts as unset and gives 8, not the lower limit; other values are only
// pulled into the allowed range. So -5 becomes 8, while a rate above kMaxFramesPerSecond becomes
// that maximum.
int UsableFrameRate(int stored)
{
    if (stored <= 0) {
        return kDefaultFps;
    }
    return std::clamp(stored, kMinFramesPerSecond, kMaxFramesPerSecond);
}

struct MonitorSession::Camera {
    CameraChoice choice;
    CameraSettings settings;  // its own, read when it joined
    std::string name;         // what texts call it ("门口", "摄像头2")
    std::string identity;  // where its frames come from: matched against the list at a cut
    std::unique_ptr<CCaptureChannel> channel;
    // Set on the main thread at a cut and handed to the worker by address, to end this one camera
    // while the others go on. It also keeps later cuts from matching the camera again.
    std::atomic<bool> leave{false};
};

struct MonitorSession::Run {
    SessionSettings settings;
    std::string recordFolder;
    MonitorStateWord state;
    // Grows at a cut; the disk watcher reads it from its thread.
    mutable std::mutex camerasMutex;
    // Held by pointer, so that a camera stays at its address when the vector grows at a cut:
    // workers keep pointers to its channel and its leave flag.
    std::vector<std::unique_ptr<Camera>> cameras;
    // One worker per camera; the controller joins them as they come.
    std::mutex workersMutex;
    std::condition_variable workersChanged;
    // Pointers again, because the controller lets go of the mutex while it joins a thread, and
    // StartWorker may grow the vector in that time.
    std::vector<std::unique_ptr<std::thread>> workers;
    std::thread controller;
    std::unique_ptr<DiskWatcher> watcher;
    std::unique_ptr<RetentionKeeper> retention;
    // One counter for the whole session, starting at 0; each worker's context holds a share of it.
    std::shared_ptr<std::atomic<int>> failingWriters = std::make_shared<std::atomic<int>>(0);
    // Shared by the workers; its thread ends with the last of them.
    std::shared_ptr<FaceFinder> faces;
};

MonitorSession::MonitorSession(AppSettings& settings, SessionHooks hooks, QObject* parent)
    : QObject(parent), m_silentSelection(AllCameraChoices), m_settings(settings), m_hooks(std::move(hooks))
{
    ConfigureOpenCv();
    connect(&m_timer, &QTimer::timeout, this, &MonitorSession::OnTimer);
}

// After StopAndWait the last controller may still be on its way out of its thread function. It has
// to be joined, since destroying a joinable std::thread ends the process.
MonitorSession::~MonitorSession()
{
    StopAndWait();
    if (m_ended && m_ended->controller.joinable()) {
        m_ended->controller.join();
    }
}

// Fills g_grid for the given number of cameras, and stores the grid only when a new one had to be
// chosen. With 2 x 2 stored and 5 cameras it becomes 2 x 3, and that is written to the settings.
// AddCamera reads these sizes, so this has to run before cameras are added.
void MonitorSession::ChooseGridFor(int cameras)
{
    const GridChoice grid = ChooseGrid(cameras, m_settings.row, m_settings.col);
    if (grid.chosenAnew) {
        m_settings.row = grid.rows;
        m_settings.col = grid.cols;
        m_settings.WriteInt("main", "row", grid.rows);
        m_settings.WriteInt("main", "col", grid.cols);
    }
    g_grid.rows = grid.rows;
    g_grid.cols = grid.cols;
    // A preview of 1000 x 600 with 2 rows and 3 columns gives cells of 332 x 299: 1002 / 3 - 2 and
    // 602 / 2 - 2. Without the hook the area is 0 x 0 and CellExtent gives cells of one pixel.
    const auto [previewWidth, previewHeight] = m_hooks.previewSize ? m_hooks.previewSize() : std::pair{0, 0};
    g_grid.cellWidth = CellExtent(previewWidth, grid.cols);
    g_grid.cellHeight = CellExtent(previewHeight, grid.rows);
}

void MonitorSession::StartSession(const std::vector<CameraChoice>& cameras)
{
    // Two start requests in a row (a double click) must not start a second set of cameras.
    if (m_bStopped == 0) {
        return;
    }
    // The previous controller thread lives in m_ended; it must be joined before the reset destroys
    // it.
    if (m_ended && m_ended->controller.joinable()) {
        m_ended->controller.join();
    }
    m_ended.reset();
    DisableXvidStatusWindow();

    const std::string chosen = m_settings.ChosenRecordFolder();
    m_strRecordFolder = RecordFolderFor(chosen, m_settings.exeDir);
    // When the chosen folder does not exist, the folder really used becomes the stored save path,
    // so that the settings name the place the files go to.
    if (!PathExists(chosen)) {
        m_settings.savepath = m_strRecordFolder;
        m_settings.WriteSavePath(m_strRecordFolder);
    }

    const std::time_t sessionTime = std::time(nullptr);
    const int count = static_cast<int>(cameras.size());
    // Leaves before m_bStopped is touched: no session exists, and a later start is still accepted.
    if (count == 0) {
        return;
    }

    // Built aside and moved into m_run only when its cameras are ready. Until then the functions
    // that test m_run answer as if no session were there.
    auto run = std::make_unique<Run>();
    run->recordFolder = m_strRecordFolder;
    SessionSettings& settings = run->settings;
    settings.savepath = m_settings.savepath;
    const int storedFps = m_settings.ReadInt("main", "fps", kDefaultFps);
    settings.framesPerSecond = UsableFrameRate(storedFps);
    if (storedFps > kMaxFramesPerSecond) {
        qCWarning(lcSession, "the frame rate %d is more than the recordings can take; recording at %d", storedFps,
                  kMaxFramesPerSecond);
    }
    settings.timeLabel = m_settings.ReadInt("main", "tmlabel", 1);
    settings.realTime = m_settings.ReadInt("main", "realtime", 0) == 1;
    settings.segmentHours = m_settings.ReadInt("main", "rinterval", 1);
    settings.recycle = m_settings.ReadInt("main", "recycle", 1) == 1;
    settings.retention = UsableRetentionRule(m_settings.ReadInt("main", "keepdays", 0),
                                             m_settings.ReadInt("main", "eventdays", 0));
    settings.motion = m_settings.ReadInt("detect", "motion", 1) == 1;
    settings.sensitivity = std::clamp(m_settings.ReadInt("detect", "sensitivity", kDefaultSensitivity),
                                      kMinSensitivity, kMaxSensitivity);
    settings.faces = settings.motion && m_settings.ReadInt("detect", "face", 1) == 1;
    run->state.SetRunning();
    if (settings.faces) {
        const std::string cascade = m_faceCascade.empty() ? DefaultFaceCascadePath() : m_faceCascade;
        run->faces = std::make_shared<FaceFinder>(cascade);
        // The finder is dropped but settings.faces stays true. That pair is how the status text
        // below tells a missing model from a face search that is switched off.
        if (!run->faces->Loaded()) {
            run->faces.reset();
            qCWarning(lcSession, "face search is off: the face model %s cannot be read (package opencv-data)",
                      cascade.c_str());
        }
    }

    ChooseGridFor(count);
    if (settings.faces && !run->faces) {
        SetStatusPane(1, TrText("MonitorSession",
                                "人脸识别未启用：找不到人脸模型文件（请安装 opencv-data 软件包）；移动侦测照常进行"));
    } else {
        SetStatusInfo(TrText("MonitorSession", "视频设备：%d个 排列布局：%d行%d列").c_str(), count, g_grid.rows.load(),
                      g_grid.cols.load());
    }
    const DayFolderResult day = MakeDayFolder(m_strRecordFolder, sessionTime);
    if (day.error != 0) {
        qCWarning(lcSession, "cannot make the day folder %s: %s", day.path.c_str(), std::strerror(day.error));
    }
    const std::string& dayFolder = day.path;

    // One listing for every camera: a listing opens every video node.
    const auto sources = CCameraDS::Sources();
    for (int index = 0; index < count; ++index) {
        AddCamera(*run, cameras[index], index, sources);
        CCaptureChannel& channel = *run->cameras.back()->channel;
        // The name can be made only after AddCamera, because the extension is asked of the channel
        // once its source is set.
        channel.m_strFileName =
            RecordingFileName(dayFolder, sessionTime, cameras[index].deviceIndex, channel.RecordingExtension());
    }

    m_bStopped = 0;
    // Until a worker starts, the segment clock counts from now.
    m_dwSessionStart = GetTickCount32();
    SetStatusPane(0, TrText("MonitorSession", "正在监控录像中……"));
    if (m_hooks.enableStartButton) {
        m_hooks.enableStartButton(false);
    }
    m_timer.start(m_timerPeriodMs);
    // Must come before the first StartWorker: each worker's context takes the watcher's pointer as
    // it is at that moment.
    StartDiskWatcher(*run);
    qCInfo(lcSession, "session started: %d camera(s), %dx%d grid, recording into %s", count, g_grid.rows.load(),
           g_grid.cols.load(), dayFolder.c_str());

    m_run = std::move(run);
    // Counted before the thread exists, so that its own decrement at the end cannot come first.
    ++m_runningControllers;
    // The controller gets the plain address: m_run is later moved into m_ended on the main thread,
    // but the Run itself stays where it is.
    Run* started = m_run.get();
    m_run->controller = std::thread([this, started] { ControllerThread(started); });
    for (const auto& camera : m_run->cameras) {
        StartWorker(*m_run, *camera);
    }
    emit sessionStarted();
}

void MonitorSession::AddCamera(Run& run, const CameraChoice& choice, int index, const std::vector<CameraSource>& sources)
{
    auto camera = std::make_unique<Camera>();
    camera->choice = choice;
    auto channel = std::make_unique<CCaptureChannel>();
    channel->m_nDeviceIndex = choice.deviceIndex;
    channel->m_nWidth = choice.width;
    channel->m_nHeight = choice.height;
    // An index outside the listing leaves the channel's location, identity and sub-stream at their
    // defaults; the camera is still added and IdentityOf falls back to its number.
    if (choice.deviceIndex >= 0 && choice.deviceIndex < static_cast<int>(sources.size())) {
        channel->m_location = sources[choice.deviceIndex].location;
        channel->m_bIsStream = sources[choice.deviceIndex].kind == CameraSource::Kind::Stream;
        channel->m_identity = sources[choice.deviceIndex].identity;
        channel->m_streamCopy = sources[choice.deviceIndex].streamCopy;
        channel->m_subLocation = sources[choice.deviceIndex].subStream;
    }
    camera->identity = IdentityOf(choice, sources);
    camera->name = CameraDisplayName(choice.deviceIndex, sources);
    camera->settings = ReadCameraSettings(m_settings, CameraSettingsSection(sources, choice.deviceIndex));
    const CellRect rect = CellRectAt(index, g_grid.cols, g_grid.cellWidth, g_grid.cellHeight);
    channel->m_pCell = m_hooks.createCell ? m_hooks.createCell(index, choice.label, rect) : nullptr;
    if (m_sourceFactory) {
        channel->m_injected = m_sourceFactory(choice);
    }
    camera->channel = std::move(channel);
    // Only the main thread changes the list, so its own loops may read it without the lock. The
    // lock here keeps the vector from being moved while a callback of the disk watcher walks
    // through it.
    std::lock_guard lock(run.camerasMutex);
    run.cameras.push_back(std::move(camera));
}

WorkerContext MonitorSession::MakeWorkerContext(Run& run, Camera& camera)
{
    // Starts from the defaults, so a field not set below keeps its value from m_workerDefaults.
    // The pointers set here lead into the Run, the camera and this session, which must all outlive
    // the worker; the controller's join before the Run is taken apart sees to that.
    WorkerContext context = m_workerDefaults;
    context.state = &run.state;
    context.leave = &camera.leave;
    context.recordFolder = run.recordFolder;
    context.savepathForStatus = run.settings.savepath;
    context.cameraName = camera.name;
    context.sessionStart = &m_dwSessionStart;
    // The worker waits here until the main thread has closed its channel. A main thread that
    // joined workers without running its event loop would wait for ever.
    context.reportStopped = [this](CCaptureChannel* channel) {
        RunOnMainThread([this, channel] { OnMonitorStopped(channel); });
    };
    context.timeLabel = run.settings.timeLabel;
    context.framesPerSecond = run.settings.framesPerSecond;
    context.realTime = run.settings.realTime;
    context.failingWriters = run.failingWriters;
    const CameraSettings& own = camera.settings;
    // Detection follows the camera's own settings, not the session's. A camera that does not
    // detect gets no face finder, even when the session has loaded one.
    context.motion = own.Detects();
    context.sensitivity = own.sensitivity;
    context.faces = own.Detects() ? run.faces : nullptr;
    context.zones = own.zones;
    context.recordingMode = own.mode;
    context.schedule = own.schedule;
    // Widened before the multiplication, so the product is made in 64 bits: 10 seconds become
    // 10000 ms.
    context.beforeMs = static_cast<int64_t>(own.secondsBefore) * 1000;
    context.afterMs = static_cast<int64_t>(own.secondsAfter) * 1000;
    context.reportEvent = [this](const CameraEvent& event) {
        // Dropped when the session is gone by then.
        QMetaObject::invokeMethod(this, [this, event] { emit cameraEvent(event); }, Qt::QueuedConnection);
    };
    DiskWatcher* watcher = run.watcher.get();
    context.reportWriteFailure = [watcher](int error) {
        // The watcher lives until every worker has ended.
        watcher->LookNow(error == ENOSPC || error == EDQUOT);
    };
    return context;
}

void MonitorSession::StartWorker(Run& run, Camera& camera)
{
    CCaptureChannel* channel = camera.channel.get();
    // The context is built on the calling thread, before the new thread exists, and then moved
    // into the worker, which owns its copy.
    auto worker = std::make_unique<std::thread>(
        [channel, context = MakeWorkerContext(run, camera)]() mutable { CameraWorkerThread(channel, std::move(context)); });
    {
        std::lock_guard lock(run.workersMutex);
        run.workers.push_back(std::move(worker));
    }
    run.workersChanged.notify_all();
}

void MonitorSession::ControllerThread(Run* run)
{
    // Every worker is joined, also one that joined the session at a cut;
    // the session is over once a stop was asked for and all have ended.
    size_t joined = 0;
    std::unique_lock lock(run->workersMutex);
    for (;;) {
        // Joins strictly in the order of starting, so the controller may stay with the first
        // worker for most of the session while later ones end unjoined. The stop is looked at only
        // when no worker is left to join, so one added shortly before a stop is still waited for.
        if (joined < run->workers.size()) {
            std::thread* worker = run->workers[joined].get();
            lock.unlock();
            worker->join();
            lock.lock();
            ++joined;
            continue;
        }
        if (run->state.Read() == MS_STOP) {
            break;
        }
        // RequestStop notifies without holding this mutex, so a notification can fall between the
        // reading of the state and the wait. The limit of 100 ms bounds the delay in that case.
        run->workersChanged.wait_for(lock, std::chrono::milliseconds(100));
    }
    lock.unlock();
    // The lock is released first, and the call blocks until the main thread has taken the session
    // down. The Run is not touched after it.
    RunOnMainThread([this] { OnMonitorStopped(nullptr); });
    --m_runningControllers;
}

// With hours at 0 or below, recordings are not cut by time. With 2 the cut is due once more than 2
// * m_msPerHour ticks have passed since the segment began; the product is made in 64 bits.
bool MonitorSession::SegmentElapsed() const
{
    const int hours = m_run ? m_run->settings.segmentHours : 0;
    return hours > 0 &&
           TicksSince(m_dwSessionStart.load(), GetTickCount32()) > static_cast<uint64_t>(hours) * m_msPerHour;
}

// Compares the running cameras with a fresh list by identity. With A and C running and A and B
// listed, A goes on in a new file, C is told to leave and B joins with a worker of its own.
void MonitorSession::CutSegment()
{
    Run& run = *m_run;
    const auto cameras = m_silentSelection();
    if (cameras.empty()) {
        qCInfo(lcSession, "segment complete and no camera left: the session ends");
        RequestStop();
        return;
    }
    const std::time_t cutTime = std::time(nullptr);
    const auto sources = CCameraDS::Sources();
    std::vector<bool> matched(cameras.size(), false);
    size_t running = 0;
    for (const auto& camera : run.cameras) {
        if (camera->leave) {
            continue;
        }
        bool stays = false;
        for (size_t index = 0; index < cameras.size() && !stays; ++index) {
            // Each list entry is used up by one running camera, so two entries of the same
            // identity keep two cameras and not one entry both.
            if (!matched[index] && IdentityOf(cameras[index], sources) == camera->identity) {
                matched[index] = stays = true;
            }
        }
        if (stays) {
            ++running;
        } else {
            // Gone from the list (unplugged, or its stream removed): its worker ends.
            qCInfo(lcSession, "camera %d: no longer listed, it stops at the cut", camera->choice.deviceIndex + 1);
            camera->leave = true;
            if (camera->channel->m_pCell) {
                camera->channel->m_pCell->AppendText(TrText("MonitorSession", "\n（已不在摄像头列表中，停止录像）"));
            }
        }
    }
    // The cameras that stay go on in new files between two frames.
    run.state.RequestCut(cutTime);
    // Without this restart of the clock, SegmentElapsed would stay true and the next timer tick
    // would cut again.
    m_dwSessionStart = GetTickCount32();
    qCInfo(lcSession, "segment cut: %zu camera(s) go on in new files", running);

    std::vector<size_t> joining;
    for (size_t index = 0; index < cameras.size(); ++index) {
        if (!matched[index]) {
            joining.push_back(index);
        }
    }
    if (joining.empty()) {
        return;
    }
    // Cameras that have left keep their place in the list and their cell, so they count too: four
    // cameras of which one leaves and one joins need five cells.
    const int total = static_cast<int>(run.cameras.size() + joining.size());
    if (g_grid.rows.load() * g_grid.cols.load() < total) {
        ChooseGridFor(total);
    }
    const std::string dayFolder = DayFolder(run.recordFolder, cutTime);
    for (size_t index : joining) {
        // The cell index is the list's size before the push, so a newcomer takes the next free
        // cell and never that of a camera that has left.
        AddCamera(run, cameras[index], static_cast<int>(run.cameras.size()), sources);
        Camera& camera = *run.cameras.back();
        camera.channel->m_strFileName =
            RecordingFileName(dayFolder, cutTime, camera.choice.deviceIndex, camera.channel->RecordingExtension());
        qCInfo(lcSession, "camera %d: joins the session at the cut", camera.choice.deviceIndex + 1);
        StartWorker(run, camera);
    }
    if (m_hooks.layoutCells) {
        m_hooks.layoutCells();
    }
}

// The pointers are good only until OnMonitorStopped clears the cameras, so callers must not keep
// them past the session. Cameras that left at a cut are still among them.
std::vector<CCaptureChannel*> MonitorSession::Channels() const
{
    std::vector<CCaptureChannel*> channels;
    if (m_run) {
        std::lock_guard lock(m_run->camerasMutex);
        for (const auto& camera : m_run->cameras) {
            channels.push_back(camera->channel.get());
        }
    }
    return channels;
}

std::vector<int> MonitorSession::CamerasWithMotionSince(int64_t wallMs) const
{
    std::vector<int> numbers;
    for (const CCaptureChannel* channel : Channels()) {
        const int64_t last = channel->m_lastMotionMs.load();
        // Zero means no motion so far and is tested apart, so that it cannot pass for a time when
        // wallMs is 0 or less. A motion exactly at wallMs counts.
        if (last != 0 && last >= wallMs) {
            numbers.push_back(channel->m_nDeviceIndex + 1);
        }
    }
    return numbers;
}

// The number counts from 1, as in the log. An unknown number, or no session, gives a general name:
// 3 becomes "摄像头3".
std::string MonitorSession::CameraName(int number) const
{
    if (m_run) {
        std::lock_guard lock(m_run->camerasMutex);
        for (const auto& camera : m_run->cameras) {
            if (camera->choice.deviceIndex + 1 == number) {
                return camera->name;
            }
        }
    }
    return FillArgs(TrText("MonitorSession", "摄像头%1"), number);
}

// Only asks for the stop and returns at once; the session is over when OnMonitorStopped(nullptr)
// has run. Until then a repeated call returns true again and does no harm.
bool MonitorSession::RequestStop()
{
    if (!m_run || m_bStopped != 0) {
        return false;
    }
    m_run->state.RequestStop();
    m_run->workersChanged.notify_all();
    return true;
}

bool MonitorSession::RequestSnapshot()
{
    return m_run && m_bStopped == 0 && m_run->state.RequestSnapshot();
}

int32_t MonitorSession::ReadMonitorState() const
{
    // Once a session has ended m_run is empty, so the state it ended with is answered from
    // m_lastState.
    return m_run ? m_run->state.Read() : m_lastState;
}

// Has two uses, both on the main thread: with a channel it closes that one for a worker that is
// ending, with null it takes down the whole session after the controller has joined every worker.
void MonitorSession::OnMonitorStopped(CCaptureChannel* channel)
{
    if (channel != nullptr) {
        channel->Close();
        return;
    }
    if (!m_run) {
        return;
    }
    m_run->state.SetStopped();
    m_lastState = MS_STOPPED;
    // They read the channels: they go before they do.
    m_run->retention.reset();
    m_run->watcher.reset();
    if (m_hooks.destroyCells) {
        m_hooks.destroyCells();
    }
    m_lastTotals.clear();
    for (const auto& camera : m_run->cameras) {
        CCaptureChannel& each = *camera->channel;
        // A channel whose worker has reported its end is closed a second time here, so Close()
        // must bear being called twice. The totals are read after it and before the cameras are
        // cleared.
        each.Close();
        const ChannelTotals totals{each.m_nDeviceIndex, each.m_framesRead.load(), each.m_framesWritten.load(),
                                   each.DroppedAtSource(), each.m_cutJoints};
        qCInfo(lcSession, "camera %d: %llu frame(s) read, %llu recorded", totals.deviceIndex + 1,
               static_cast<unsigned long long>(totals.framesRead), static_cast<unsigned long long>(totals.framesWritten));
        if (totals.droppedAtSource > 0) {
            qCWarning(lcSession, "camera %d: %llu frame(s) came while the camera's buffers were full and were lost",
                      totals.deviceIndex + 1, static_cast<unsigned long long>(totals.droppedAtSource));
        }
        m_lastTotals.push_back(totals);
    }
    // The controller is still in this call; it is joined before the next session.
    if (m_ended && m_ended->controller.joinable()) {
        m_ended->controller.join();
    }
    // The Run is moved, not destroyed, because its controller thread is still waiting for this
    // call to return. Joining it here would block both threads for good.
    m_ended = std::move(m_run);
    m_ended->cameras.clear();
    m_timer.stop();
    SetStatusPane(0, TrText("MonitorSession", "监控录像已停止"));
    m_bStopped = 1;
    qCInfo(lcSession, "session stopped");
    if (m_hooks.enableStartButton) {
        m_hooks.enableStartButton(true);
    }
    // Where this session's files went, even when the options named another folder meanwhile.
    SetStatusInfo(TrText("MonitorSession", "录像文件保存在：%s").c_str(), m_ended->recordFolder.c_str());
    // Comes last, when m_bStopped and m_run already show the end. The controller is still held by
    // this call, and StartSession joins it, so a new session has to be started after this function
    // has returned.
    emit sessionStopped();
}

void MonitorSession::OnTimer()
{
    if (!m_run) {
        return;
    }
    if (m_run->watcher) {
        m_run->watcher->LookNow();
    }
    // Once a stop is asked for no cut follows, since it could add cameras and workers to a session
    // that is ending.
    if (SegmentElapsed() && m_run->state.Read() != MS_STOP) {
        CutSegment();
    }
}

void MonitorSession::StartDiskWatcher(Run& run)
{
    DiskWatcher::Config config;
    config.recordFolder = run.recordFolder;
    config.recycle = run.settings.recycle;
    config.minimumReserveGiB = m_lowSpaceGiB;
    config.periodMs = m_diskCheckMs;
    config.freeSpace = m_freeSpace;
    // The callbacks below run outside the main thread and keep this address. OnMonitorStopped
    // therefore resets the keeper and the watcher before it clears the cameras.
    Run* watched = &run;
    config.bytesWritten = [watched] {
        std::lock_guard lock(watched->camerasMutex);
        uint64_t bytes = 0;
        for (const auto& camera : watched->cameras) {
            bytes += camera->channel->BytesWritten();
        }
        return bytes;
    };
    config.filesInUse = [watched] {
        std::lock_guard lock(watched->camerasMutex);
        std::set<std::string> inUse;
        for (const auto& camera : watched->cameras) {
            const auto files = camera->channel->FilesInUse();
            inUse.insert(files.begin(), files.end());
        }
        return inUse;
    };
    // Everything the channels have opened during the session, while filesInUse asks for the files
    // in use at the moment of the call.
    config.sessionFiles = [watched] {
        std::lock_guard lock(watched->camerasMutex);
        std::set<std::string> files;
        for (const auto& camera : watched->cameras) {
            const auto opened = camera->channel->FilesOpened();
            files.insert(opened.begin(), opened.end());
        }
        return files;
    };
    // Between two frames of every camera, as a segment cut: nothing is lost.
    config.cutRecordings = [watched] { watched->state.RequestCut(std::time(nullptr)); };
    config.status = [](const std::string& text) { PostStatusPane(1, text); };

    // Days run out on a thread of their own; the watcher stays the last resort.
    RetentionKeeper::Config retention;
    retention.recordFolder = run.recordFolder;
    retention.rule = run.settings.retention;
    retention.periodMs = m_retentionCheckMs;
    retention.clock = m_wallClock;
    // Copied from the watcher's config, so this has to be done before that config is moved away
    // below.
    retention.filesInUse = config.filesInUse;
    retention.status = config.status;
    run.watcher = std::make_unique<DiskWatcher>(std::move(config));
    run.retention = std::make_unique<RetentionKeeper>(std::move(retention));
}

void MonitorSession::StopAndWait()
{
    // A nested event loop runs in slices of 100 ms, because the ending workers and the controller
    // need the main thread to run their calls. The loop ends when OnMonitorStopped(nullptr) has
    // emptied m_run and set m_bStopped.
    while (m_run && m_bStopped == 0) {
        RequestStop();
        QEventLoop wait;
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
    }
}
