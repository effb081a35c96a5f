#include "engine/CameraWorker.h"

#include "camera/CellCanvas.h"
#include "engine/CCaptureChannel.h"
#include "engine/GridLayout.h"
#include "engine/MonitorState.h"
#include "engine/RecordingNames.h"
#include "engine/StatusText.h"
#include "engine/Ticks.h"

#include <QLoggingCategory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

Q_LOGGING_CATEGORY(lcWorker, "lumvex.engine.worker")

namespace {

constexpr int kLabelFont = cv::FONT_HERSHEY_DUPLEX;
// The label font is 0.8 wide and 0.6 high; OpenCV draws one scale, their mean.
constexpr double kLabelScale = (0.8 + 0.6) / 2;
constexpr const char* kSignalLostText = "\n信号中断，正在重新连接…";

}  // namespace

cv::Point LabelOrigin(int frameWidth, int frameHeight)
{
    int baseline = 0;
    const cv::Size text = cv::getTextSize("0000-00-00 00:00:00", kLabelFont, kLabelScale, 1, &baseline);
    return {frameWidth - text.width - 2, frameHeight - text.height - 2};
}

void StampTimeLabel(cv::Mat& frame, const std::string& text, cv::Point origin)
{
    cv::putText(frame, text, origin, kLabelFont, kLabelScale, cv::Scalar(0, 0, 255), 1, cv::LINE_8, false);
}

CameraWorker::CameraWorker(CCaptureChannel& channel, WorkerContext context)
    : m_channel(channel), m_context(std::move(context))
{
}

int CameraWorkerThread(CCaptureChannel* channel, WorkerContext context)
{
    CameraWorker worker(*channel, std::move(context));
    worker.Run();
    return 0;
}

void CameraWorker::Run()
{
    Start();
    while (m_state != MS_STOP) {
        Pass();
    }
    End();
}

void CameraWorker::Start()
{
    if (m_context.sessionStart != nullptr) {
        m_context.sessionStart->store(GetTickCount32());
    }
    m_labelOrigin = LabelOrigin(m_channel.m_nWidth, m_channel.m_nHeight);
    if (m_channel.m_pCell) {
        m_label = m_channel.m_pCell->Text();
    }
    m_clockStart = GetTickCount32();
    // A request made before this worker ran is not for it.
    m_snapshotsAnswered = g_snapshotRequests.load();
    m_state = ReadMonitorState();
}

void CameraWorker::Pass()
{
    const int32_t stateBefore = m_state;
    const uint32_t requests = g_snapshotRequests.load();
    const bool snapshot = stateBefore == MS_SNAPSHOT || requests != m_snapshotsAnswered;
    m_snapshotsAnswered = requests;
    const std::time_t now = std::time(nullptr);
    const std::string timeText = TimeLabelText(now);

    cv::Mat frame;
    m_channel.ReadFrame(frame);
    const uint32_t ticks = GetTickCount32();
    if (frame.empty()) {
        HandleMissingFrame(ticks);
    } else {
        HandleFrameArrived(frame, now);
        if (m_context.timeLabel == 1) {
            StampTimeLabel(frame, timeText, m_labelOrigin);
        }
        Record(frame, ticks);
        Paint(frame);
    }
    if (snapshot) {
        if (!frame.empty()) {
            SaveSnapshot(frame, now);
        }
        SetStatusInfo("截图文件保存在：%s", m_context.savepathForStatus.c_str());
    }
    frame.release();
    if (snapshot) {
        AnswerSnapshot();
    }
    m_state = ReadMonitorState();
}

void CameraWorker::End()
{
    if (m_context.reportStopped) {
        m_context.reportStopped(&m_channel);
    }
}

void CameraWorker::HandleMissingFrame(uint32_t now)
{
    if (!m_failing) {
        m_failing = true;
        m_failingSince = now;
    }
    if (!m_reconnecting && TicksSince(m_failingSince, now) >= m_context.signalLostAfterMs) {
        m_reconnecting = true;
        m_lastReconnect = now;
        qCWarning(lcWorker, "camera %d: no frames for %u ms, reconnecting", m_channel.m_nDeviceIndex + 1,
                  TicksSince(m_failingSince, now));
        if (m_channel.m_pCell) {
            m_channel.m_pCell->SetText(m_label + kSignalLostText);
        }
    }
    if (m_reconnecting && TicksSince(m_lastReconnect, now) >= m_context.reconnectEveryMs) {
        Reconnect(now);
    }
    if (m_context.realTime && !m_lastFrame.empty()) {
        // The picture freezes while the signal is away, so the recording keeps the clock.
        Record(m_lastFrame, now);
    }
    SleepUnlessStopping(m_context.retryPauseMs);
}

void CameraWorker::Reconnect(uint32_t now)
{
    m_lastReconnect = now;
    m_channel.CloseCapture();
    if (m_channel.Open()) {
        qCInfo(lcWorker, "camera %d: reopened", m_channel.m_nDeviceIndex + 1);
    }
}

void CameraWorker::SleepUnlessStopping(uint32_t milliseconds)
{
    // Short slices, so that a stop request ends the worker promptly.
    const uint32_t slice = 20;
    for (uint32_t slept = 0; slept < milliseconds && ReadMonitorState() != MS_STOP; slept += slice) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, milliseconds - slept)));
    }
}

void CameraWorker::HandleFrameArrived(const cv::Mat& frame, std::time_t time)
{
    if (m_reconnecting) {
        qCInfo(lcWorker, "camera %d: signal back", m_channel.m_nDeviceIndex + 1);
        if (m_channel.m_pCell) {
            m_channel.m_pCell->SetText(m_label);
        }
    }
    m_failing = false;
    m_reconnecting = false;

    if (frame.cols != m_channel.m_nWidth || frame.rows != m_channel.m_nHeight) {
        // The writer takes frames of one size only: go on in a new file.
        const std::string dayFolder = DayFolder(m_context.recordFolder, time);
        ::mkdir(dayFolder.c_str(), 0755);
        const std::string fileName = RecordingFileName(dayFolder, time, m_channel.m_nDeviceIndex);
        qCInfo(lcWorker, "camera %d: frame size now %dx%d, recording into %s", m_channel.m_nDeviceIndex + 1,
               frame.cols, frame.rows, fileName.c_str());
        m_channel.RestartRecording(fileName, frame.cols, frame.rows);
        m_labelOrigin = LabelOrigin(frame.cols, frame.rows);
        m_clockStart = GetTickCount32();
        m_framesWritten = 0;
        m_lastFrame.release();
    }
}

void CameraWorker::Record(const cv::Mat& frame, uint32_t now)
{
    if (!m_context.realTime) {
        m_channel.WriteFrame(frame);
        return;
    }
    const double fps = m_context.framesPerSecond > 0 ? m_context.framesPerSecond : 8.0;
    const int64_t due = static_cast<int64_t>(TicksSince(m_clockStart, now) * fps / 1000.0) + 1;
    // Repeat this frame for every slot it fills; a frame that comes too early is skipped.
    while (m_framesWritten < due) {
        m_channel.WriteFrame(frame);
        ++m_framesWritten;
    }
    if (&frame != &m_lastFrame) {
        frame.copyTo(m_lastFrame);
    }
}

void CameraWorker::Paint(const cv::Mat& frame)
{
    if (!m_channel.m_pCell) {
        return;
    }
    const CornerRect cell{0, 0, g_grid.cellWidth.load(), g_grid.cellHeight.load()};
    m_painter.m_pImage = frame;
    m_painter.PaintIntoRect(m_channel.m_pCell.get(), &cell);
    m_painter.m_pImage.release();
}

void CameraWorker::SaveSnapshot(const cv::Mat& frame, std::time_t time)
{
    const std::string path = SnapshotFileName(m_context.recordFolder, time, m_channel.m_nDeviceIndex);
    try {
        if (cv::imwrite(path, frame)) {
            qCInfo(lcWorker, "camera %d: snapshot %s", m_channel.m_nDeviceIndex + 1, path.c_str());
        } else {
            qCWarning(lcWorker, "camera %d: cannot write snapshot %s", m_channel.m_nDeviceIndex + 1, path.c_str());
        }
    } catch (const cv::Exception& error) {
        qCWarning(lcWorker, "camera %d: snapshot %s: %s", m_channel.m_nDeviceIndex + 1, path.c_str(), error.what());
    }
}
