/*
 * Runs one camera on its own thread: opens it, then repeats a pass that reads a picture, looks for
 * motion, stamps the time, paints the preview and records, until a stop is asked for. A continuous
 * camera has its writer opened along with it; a gated one keeps pictures in memory, and
 * ReachTarget starts and ends files as the gate decides. Lost signals and failed writes do not end
 * the worker: both are retried at intervals. The loops test m_state, a copy of the shared state,
 * so each has to read it anew before testing it again.
 */
#include "engine/CameraWorker.h"

#include "camera/CameraChoice.h"
#include "camera/CameraSources.h"
#include "camera/CellCanvas.h"
#include "camera/JpegCodec.h"
#include "detect/FaceFinder.h"
#include "engine/CCaptureChannel.h"
#include "engine/GridLayout.h"
#include "engine/MonitorState.h"
#include "record/RecordingNames.h"
#include "record/RecordingStore.h"
#include "engine/StatusText.h"
#include "record/Ticks.h"
#include "settings/Translate.h"

#include <QLoggingCategory>

#include <opencv2/imgproc.hpp>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

Q_LOGGING_CATEGORY(lcWorker, "lumvex.engine.worker")
Q_LOGGING_CATEGORY(lcEvents, "lumvex.events")

namespace {

constexpr int kLabelFont = cv::FONT_HERSHEY_DUPLEX;
// The label font is 0.8 wide and 0.6 high; OpenCV draws one scale, their mean.
constexpr double kLabelScale = (0.8 + 0.6) / 2;
// Starts with a line break because it is put after the camera's label, which stays as the first
// line.
constexpr const char* kSignalLostText = QT_TRANSLATE_NOOP("CameraWorker", "\n信号中断，正在重新连接…");
// Frame rate given to the writer when the context names none.
constexpr int kProbedOpenFps = 8;
// Passes that threw in a row before the worker slows down to spare the CPU.
constexpr int kErrorsBeforeBackOff = 3;
constexpr uint32_t kBackOffMs = 200;


}  // namespace

const char* const kOpenFailedText = QT_TRANSLATE_NOOP(
    "CameraWorker",
    "\n【设备打开失败：0x8007001f】\n连接到系统上的设备没有发挥作用。\n通常属于性能问题，尝试降低内存、CPU的消耗：\n"
    "1、清理垃圾文件，清理缓存。\n2、关闭耗费内存、CPU的其他程序。\n3、降低录像时的帧率。\n4、若电脑过于老旧请更换。\n"
    "5、不要太多摄像头同时录像\n");

namespace {

// The extent of a label's text and the depth below its baseline; every
// label has the same width, its digits are all as wide.
struct LabelExtent {
    cv::Size text;
    int baseline = 0;
};

// Measured at the first call and kept. A static local is initialised once even when several camera
// threads get here together.
const LabelExtent& TimeLabelExtent()
{
    static const LabelExtent extent = [] {
        LabelExtent measured;
        measured.text = cv::getTextSize("0000-00-00 00:00:00", kLabelFont, kLabelScale, 1, &measured.baseline);
        return measured;
    }();
    return extent;
}

}  // namespace

// OpenCV places text by the left end of its baseline, so this is not a top corner. Were the text
// 300 x 16, a 640 x 480 frame would give (338, 462): two pixels free on the right, and room below
// the baseline. A frame smaller than the label gives negative values, which the stamping clips.
cv::Point LabelOrigin(int frameWidth, int frameHeight)
{
    const cv::Size text = TimeLabelExtent().text;
    return {frameWidth - text.width - 2, frameHeight - text.height - 2};
}

// Two pixels more than the text on each side, which takes in the one-pixel rim. With the origin
// (338, 462), text of 300 x 16 and a baseline depth of 7, the area is 304 x 27 at (336, 444). It
// is not clipped to the frame.
cv::Rect TimeLabelArea(cv::Point origin)
{
    const LabelExtent& extent = TimeLabelExtent();
    return {origin.x - 2, origin.y - extent.text.height - 2, extent.text.width + 4,
            extent.text.height + extent.baseline + 4};
}

namespace {

// Marks within the mask, not colours. They must differ from each other and from 0, which means a
// pixel the label leaves alone.
constexpr uint8_t kStroke = 255;
constexpr uint8_t kRim = 128;

// The label's glyphs within `area` of the frame: kStroke where the red text
// goes, kRim on every pixel around it. The thin red text alone disappears
// over grey, white or noise; a dark rim one pixel wide makes it read on any
// picture without moving or growing it.
cv::Mat LabelMask(const std::string& text, cv::Point origin, const cv::Rect& area)
{
    cv::Mat strokes(area.size(), CV_8UC1, cv::Scalar(0));
    // The mask starts at the area's corner, so the origin is shifted by it. LINE_8 draws without
    // smoothing: the mask holds only 0 and kStroke, and the tests for equal values depend on that.
    cv::putText(strokes, text, origin - area.tl(), kLabelFont, kLabelScale, cv::Scalar(kStroke), 1, cv::LINE_8, false);
    cv::Mat mask;
    cv::dilate(strokes, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    // Dilation widens the strokes but also contains them, so everything is marked as rim first and
    // the strokes are put back after. The other way round, the text would vanish into its rim.
    mask.setTo(cv::Scalar(kRim), mask);
    mask.setTo(cv::Scalar(kStroke), strokes);
    return mask;
}

// Where the glyphs and their rim can touch, inside a frame of that size.
cv::Rect LabelBounds(const std::string& text, cv::Point origin, cv::Size frame)
{
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, kLabelFont, kLabelScale, 1, &baseline);
    return cv::Rect(origin.x - 2, origin.y - size.height - 2, size.width + 4, size.height + baseline + 4) &
           cv::Rect(cv::Point(0, 0), frame);
}

}  // namespace

void StampTimeLabel(cv::Mat& frame, const std::string& text, cv::Point origin)
{
    if (frame.empty() || frame.type() != CV_8UC3 || text.empty()) {
        return;
    }
    // An origin partly outside the frame is allowed: the bounds are cut to the frame, and a label
    // wholly outside leaves nothing to draw.
    const cv::Rect area = LabelBounds(text, origin, frame.size());
    if (area.width <= 0 || area.height <= 0) {
        return;
    }
    const cv::Mat mask = LabelMask(text, origin, area);
    // A view onto the frame's own pixels, not a copy, so the two fills below change the frame.
    // Colours are in BGR order: (0, 0, 255) is red.
    cv::Mat pixels = frame(area);
    pixels.setTo(cv::Scalar(0, 0, 0), mask == kRim);
    pixels.setTo(cv::Scalar(0, 0, 255), mask == kStroke);
}

void StampTimeLabel(YuvFrame& frame, const std::string& text, cv::Point origin)
{
    if (frame.Empty() || text.empty()) {
        return;
    }
    // The area the glyphs can touch, on even coordinates so that it covers
    // whole chroma samples.
    cv::Rect area = LabelBounds(text, origin, cv::Size(frame.Width(), frame.Height()));
    // An odd x will move one pixel left, so the width grows first to keep the right edge where it
    // was: x 337 with width 303 becomes x 336 with width 304, and both end at 640. Height follows
    // the same rule.
    area.width += area.x & 1;
    area.height += area.y & 1;
    area.x &= ~1;
    area.y &= ~1;
    area.width = (area.width + 1) & ~1;
    area.height = (area.height + 1) & ~1;
    // The loops below touch rows and columns in pairs, so the area must stay even after clipping.
    // In a frame 641 wide the last column is therefore never stamped.
    area &= cv::Rect(0, 0, frame.Width() & ~1, frame.Height() & ~1);
    if (area.width <= 0 || area.height <= 0) {
        return;
    }
    const cv::Mat mask = LabelMask(text, origin, area);

    static const YuvColour red = YuvFromBgr(0, 0, 255);
    static const YuvColour rim = YuvFromBgr(0, 0, 0);
    for (int row = 0; row < area.height; row += 2) {
        // Each step handles two luma rows and the one chroma row they share. Chroma has half the
        // size both ways: an area at (336, 444) starts at chroma (168, 222).
        const uint8_t* masks[2] = {mask.ptr(row), mask.ptr(row + 1)};
        uint8_t* lumas[2] = {frame.y.ptr(area.y + row) + area.x, frame.y.ptr(area.y + row + 1) + area.x};
        uint8_t* u = frame.u.ptr((area.y + row) / 2) + area.x / 2;
        uint8_t* v = frame.v.ptr((area.y + row) / 2) + area.x / 2;
        for (int column = 0; column < area.width; column += 2) {
            int strokes = 0;
            int rims = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t kind = masks[dy][column + dx];
                    if (kind == kStroke) {
                        lumas[dy][column + dx] = red.y;
                        ++strokes;
                    } else if (kind == kRim) {
                        lumas[dy][column + dx] = rim.y;
                        ++rims;
                    }
                }
            }
            if (strokes + rims > 0) {
                // A 2 x 2 block's chroma is the mean of its four pixels.
                const int rest = 4 - strokes - rims;
                uint8_t& cb = u[column / 2];
                uint8_t& cr = v[column / 2];
                // Pixels the label leaves alone keep the old chroma as their share, and the 2
                // rounds to nearest. With one stroke, two rim and one untouched pixel, and values
                // 90, 128 and 100, the result is (90 + 256 + 100 + 2) / 4 = 112.
                cb = static_cast<uint8_t>((strokes * red.u + rims * rim.u + rest * cb + 2) / 4);
                cr = static_cast<uint8_t>((strokes * red.v + rims * rim.v + rest * cr + 2) / 4);
            }
        }
    }
}

// How many frames the recording should hold by now. The first is due at once, hence the 1 added:
// at 8 frames per second, 0 ms gives 1 and 500 ms gives 5. A rate of zero or less counts as 8.
int64_t FramesDue(int64_t startMs, int64_t nowMs, double framesPerSecond)
{
    const double fps = framesPerSecond > 0 ? framesPerSecond : 8.0;
    return static_cast<int64_t>(static_cast<double>(nowMs - startMs) * fps / 1000.0) + 1;
}

// Turns an errno value into words for the user. Codes without a text of their own get the system's
// description.
std::string WriteErrorText(int error)
{
    switch (error) {
    case ENOSPC: return TrText("CameraWorker", "磁盘已满");
    case EDQUOT: return TrText("CameraWorker", "磁盘配额已用完");
    case EROFS: return TrText("CameraWorker", "磁盘只读，不能写入");
    case EACCES:
    case EPERM: return TrText("CameraWorker", "没有写入录像文件夹的权限");
    case ENOENT:
    case ENOTDIR: return TrText("CameraWorker", "录像文件夹不存在");
    case EFBIG: return TrText("CameraWorker", "文件超过了允许的大小");
    case EIO: return TrText("CameraWorker", "磁盘读写出错（磁盘可能已被拔出）");
    case EEXIST: return TrText("CameraWorker", "文件名已全部被占用");
    default: return FillArgs(TrText("CameraWorker", "写入出错：%1"), std::strerror(error));
    }
}

// The context parameter is moved from, so m_motion and m_gate are built from m_context. That works
// only while m_context is declared ahead of them in the class, since members are initialised in
// the order of declaration.
CameraWorker::CameraWorker(CCaptureChannel& channel, WorkerContext context)
    : m_channel(channel), m_context(std::move(context)), m_motion(m_context.sensitivity), m_gate(m_context.afterMs)
{
    m_motion.SetZones(m_context.zones);
    m_gated = m_context.recordingMode != RecordingMode::Continuous;
}

// Thread body of one camera; it returns when the worker has ended. The channel is used by
// reference and must live at least that long. Linux allows thread names of 15 characters, so the
// prefix has to stay short.
int CameraWorkerThread(CCaptureChannel* channel, WorkerContext context)
{
    // Named for top, perf and the benchmark, which count each camera's CPU apart.
    const std::string name = "cam " + std::to_string(channel->m_nDeviceIndex + 1);
    ::pthread_setname_np(::pthread_self(), name.c_str());
    CameraWorker worker(*channel, std::move(context));
    worker.Run();
    return 0;
}

void CameraWorker::Run()
{
    // Whatever a library throws while the camera starts, opens or ends, the
    // worker ends as it should: its session is told, the program goes on.
    bool opened = false;
    Guarded("could not be started", [this, &opened] {
        Start();
        opened = OpenCamera();
    });
    // Reached when a stop came during the wait for the camera, or when starting threw and left the
    // flag false. End still runs, because the session has to be told.
    if (!opened) {
        End();
        return;
    }
    while (!Stopping()) {
        // One bad frame or library call must not end the program and leave
        // every recording unfinished: the pass is given up, the camera goes on.
        try {
            Pass();
            // Only passes failing in a row add up: one good pass clears the count, so the next
            // error is logged and shown again.
            m_passErrors = 0;
            continue;
        } catch (const std::exception& error) {
            if (m_passErrors == 0) {
                qCWarning(lcWorker, "camera %d: a frame could not be handled: %s", m_channel.m_nDeviceIndex + 1,
                          error.what());
            }
        } catch (...) {
            if (m_passErrors == 0) {
                qCWarning(lcWorker, "camera %d: a frame could not be handled", m_channel.m_nDeviceIndex + 1);
            }
        }
        if (++m_passErrors == 1) {
            ShowCellText(m_label + TrText("CameraWorker", "\n【画面处理出错，已跳过】"));
        }
        // From the third failure in a row, each further one is followed by a pause of 200 ms;
        // without it a lasting error would keep the loop spinning.
        if (m_passErrors >= kErrorsBeforeBackOff) {
            SleepUnlessStopping(kBackOffMs);
        }
        // Pass reads the state as its last step, which a throw skips. Without this read, a camera
        // failing on each pass would not notice MS_STOP.
        m_state = m_context.state->Read();
    }
    End();
}

// Tests the state as last read, not as it is now, while the leave flag is looked up live. A loop
// relying on this has to refresh m_state itself.
bool CameraWorker::Stopping() const
{
    return m_state == MS_STOP || (m_context.leave != nullptr && m_context.leave->load());
}

// The clock of the recording's timeline, which the context can replace. Retry times and the load
// measurement use the monotonic clock directly and do not follow a replaced one.
int64_t CameraWorker::Now() const
{
    return m_context.clock ? m_context.clock() : MonotonicMs();
}

// Tries until the camera opens or a stop is asked for; true only when it is open. A recording file
// that cannot be created does not count as a failed opening.
bool CameraWorker::OpenCamera()
{
    const int number = m_channel.m_nDeviceIndex + 1;
    bool failedBefore = false;
    while (!Stopping()) {
        // A cut can fall due while the camera is still away; taking it here gives the first file
        // the newer name.
        CutIfAsked();
        bool open = false;
        // An exception leaves the flag false, so it is handled like a camera that refused to open,
        // and tried again.
        Guarded("the camera could not be opened", [this, &open] { open = m_channel.Open(); });
        if (open) {
            if (m_channel.ProbeFrameSize() == 1) {
                NoteDeliveredSize(m_channel.m_location, m_channel.m_nWidth, m_channel.m_nHeight);
            }
            const double fps = m_context.framesPerSecond > 0 ? m_context.framesPerSecond : kProbedOpenFps;
            if (!m_gated) {
                m_channel.OpenWriter(fps);
                qCInfo(lcWorker, "camera %d: opened %dx%d, codec %s, recording into %s", number, m_channel.m_nWidth,
                       m_channel.m_nHeight, m_channel.m_bWriterOpen ? m_channel.Codec().c_str() : "none (not recorded)",
                       m_channel.CurrentFileName().c_str());
            } else {
                // The files come with the frames, as the gate decides.
                m_heldFps = fps;
                qCInfo(lcWorker, "camera %d: opened %dx%d, recording %s (%lld s before motion, %lld s after it) into %s",
                       number, m_channel.m_nWidth, m_channel.m_nHeight,
                       m_context.recordingMode == RecordingMode::Motion ? "on motion" : "by its schedule",
                       static_cast<long long>(m_context.beforeMs / 1000), static_cast<long long>(m_context.afterMs / 1000),
                       m_context.recordFolder.c_str());
            }
            // Puts the plain label back in place of the failure text shown while waiting.
            if (failedBefore) {
                ShowCellText(m_label);
            }
            // Start worked this out from the size known before opening, which the camera may have
            // changed.
            m_labelOrigin = LabelOrigin(m_channel.m_nWidth, m_channel.m_nHeight);
            // The timeline starts with the open camera. Counted from the thread's start, the time
            // spent waiting would be filled with repeats of the first frame.
            m_clockStart = Now();
            // No writer and no error means there is nothing to record with, and no retry follows.
            // With an error, the failure is noted and later frames try again.
            if (m_channel.m_bWriterOpen == 0 && m_channel.WriteError() != 0) {
                RecordingFailed(m_channel.WriteError(), true);
            }
            return true;
        }
        // The log and the cell get the first failure only; further attempts stay quiet.
        if (!failedBefore) {
            failedBefore = true;
            qCWarning(lcWorker, "camera %d: cannot open %s%s%s; trying again every %u ms", number,
                      RedactAddress(m_channel.m_location).c_str(), m_channel.OpenError().empty() ? "" : ": ",
                      m_channel.OpenError().c_str(), m_context.reconnectEveryMs);
            if (m_channel.m_pCell) {
                const std::string reason = OpenFailureReason(m_channel.OpenError());
                m_channel.m_pCell->AppendText(
                    TrText("CameraWorker", kOpenFailedText) +
                    (reason.empty() ? std::string() : FillArgs(TrText("CameraWorker", "原因：%1\n"), reason)));
            }
        }
        SleepUnlessStopping(m_context.reconnectEveryMs);
        m_state = m_context.state->Read();
    }
    return false;
}

// Starts a new file when a cut was requested since the last look. Requests are counted, and the
// test is for any difference, so several between two looks make one new file.
void CameraWorker::CutIfAsked()
{
    const uint32_t cuts = m_context.state->Cuts();
    if (cuts == m_cutsSeen) {
        return;
    }
    // Noted before the work is done, so a cut that fails or throws is not attempted again on each
    // pass.
    m_cutsSeen = cuts;
    const std::string fileName = NewFileName(m_context.state->CutTime());
    if (m_channel.StreamCopy()) {
        // At the first key frame at or after the cut: nothing is lost or doubled.
        qCInfo(lcWorker, "camera %d: segment cut, recording into %s from the next key frame",
               m_channel.m_nDeviceIndex + 1, fileName.c_str());
        // The cut time is in whole seconds and the channel takes milliseconds; widening to 64 bits
        // comes before the multiplication so that it cannot overflow.
        m_channel.CutPacketsAt(static_cast<int64_t>(m_context.state->CutTime()) * 1000, fileName);
        return;
    }
    if (m_gated) {
        // Only a file being written is cut; the next one is named when it starts.
        if (m_channel.m_bWriterOpen == 1 && m_channel.Held()) {
            m_jointPending = true;
            m_jointBefore = {m_lastWrittenRead, 0, m_lastWrittenSequence, -1};
            qCInfo(lcWorker, "camera %d: segment cut, recording into %s", m_channel.m_nDeviceIndex + 1,
                   fileName.c_str());
            // The file ends but the held writer stays, so the next file can start at once from the
            // same writer.
            m_channel.EndHeldFile();
            if (m_channel.StartHeldFile(fileName) != 1 && m_channel.WriteError() != 0) {
                RecordingFailed(m_channel.WriteError(), true);
            }
        }
        return;
    }
    // A failed recording is left out of this case on purpose of the test: it goes on to the
    // restart below, which then serves as one more attempt.
    if (m_channel.m_nSource == CCaptureChannel::kNone && m_channel.m_bWriterOpen == 0 && !m_writeFailed) {
        // Not open yet: it will record under the new name once it opens.
        m_channel.SetRecordingName(fileName);
        return;
    }
    // Between two frames: the last one went into the old file, the next goes into this one.
    m_jointPending = true;
    // Notes the last frame of the old file. The 0 and -1 are filled in by WriteOne when the first
    // frame reaches the new file, and only then is the joint added to m_cutJoints.
    m_jointBefore = {m_lastWrittenRead, 0, m_lastWrittenSequence, -1};
    qCInfo(lcWorker, "camera %d: segment cut, recording into %s", m_channel.m_nDeviceIndex + 1, fileName.c_str());
    if (m_channel.RestartRecording(fileName, m_channel.m_nWidth, m_channel.m_nHeight) == 1) {
        if (m_writeFailed) {
            RecordingResumed();
        }
    } else if (m_channel.WriteError() != 0) {
        RecordingFailed(m_channel.WriteError(), true);
    }
    // Clock and count belong together and are reset together. If 250 frames were written at 25 per
    // second and only the clock restarted, nothing would be recorded for about ten seconds, until
    // the frames due passed 250 again.
    m_clockStart = Now();
    m_framesWritten = 0;
}

// Prepares what the opening and the passes rely on, and so must come before OpenCamera: the
// label's text and place, the cancel call and the counters already seen.
void CameraWorker::Start()
{
    if (m_context.sessionStart != nullptr) {
        m_context.sessionStart->store(GetTickCount32());
    }
    m_labelOrigin = LabelOrigin(m_channel.m_nWidth, m_channel.m_nHeight);
    if (m_channel.StreamCopy()) {
        // The camera's own stream is kept as it is: no label goes into it, so none is left out of motion.
        m_context.timeLabel = 0;
    }
    // The cell's text at this moment becomes the base that later messages are added to and that is
    // restored after them.
    if (m_channel.m_pCell) {
        m_label = m_channel.m_pCell->Text();
    }
    // Lets a long opening ask whether to give up. It reads the state anew, since the loops of the
    // worker are not running meanwhile. It holds a pointer to this worker, which End takes back.
    m_channel.m_openCancelled = [this] {
        m_state = m_context.state->Read();
        return Stopping();
    };
    m_clockStart = Now();
    // A request or a cut made before this worker ran is not for it.
    m_snapshotsAnswered = m_context.state->Snapshots();
    m_cutsSeen = m_context.state->Cuts();
    m_state = m_context.state->Read();
}

void CameraWorker::Pass()
{
    if (m_channel.StreamCopy()) {
        PacketPass();
        return;
    }
    CutIfAsked();
    const int32_t stateBefore = m_state;
    const uint32_t requests = m_context.state->Snapshots();
    // A snapshot can be asked for by the state or by the counter. Both are read before the
    // picture, so the one saved was read after the request. Several requests between two passes
    // are met by one picture.
    const bool snapshot = stateBefore == MS_SNAPSHOT || requests != m_snapshotsAnswered;
    m_snapshotsAnswered = requests;
    const std::time_t now = std::time(nullptr);
    const std::string timeText = TimeLabelText(now);

    // One frame is read into again and again; the other only while the last
    // one is kept by reference (repeated by the clock while the signal is away).
    YuvFrame& frame = m_frames[0].Held() ? m_frames[1] : m_frames[0];
    const bool arrived = m_channel.ReadPicture(frame);
    const uint32_t ticks = GetTickCount32();
    if (!arrived) {
        HandleMissingFrame(ticks);
    } else {
        // Taken after the read, so that waiting for the camera does not count as work.
        const int64_t arrivedUs = MonotonicUs();
        HandleFrameArrived(frame, now);
        // Before the label: the clock's digits change every second.
        Detect(frame);
        if (m_context.timeLabel == 1) {
            StampTimeLabel(frame, timeText, m_labelOrigin);
        }
        // The picture first: the preview must not wait for an encode.
        Paint(frame);
        // The gate has to come between detection, whose result it uses, and recording: a file it
        // starts now already takes this frame.
        if (m_gated) {
            FollowGate(frame);
        }
        Record(frame);
        const int64_t work = MonotonicUs() - arrivedUs;
        // A running mean in which the new value weighs one eighth: 8000 followed by 16000 gives
        // 9000. Zero means nothing was measured yet. The next Detect compares it with the gap
        // between frames.
        m_workUs = m_workUs == 0 ? work : (7 * m_workUs + work) / 8;
    }
    // Runs without a frame too, on the wall clock, so that events can end while the camera
    // delivers nothing.
    FollowEvents(WallClockMs());
    if (snapshot) {
        if (arrived) {
            SaveSnapshot(frame, now);
        }
        SetStatusInfo(TrText("CameraWorker", "截图文件保存在：%s").c_str(), m_context.savepathForStatus.c_str());
    }
    if (snapshot) {
        // Answered whether or not a picture was read, so a request made while the signal is away
        // does not stay open.
        m_context.state->AnswerSnapshot();
    }
    m_state = m_context.state->Read();
}

// Runs a step and logs what it throws instead of passing it on. Callers are not told of a failure
// here; they see it by a captured flag that stayed false.
void CameraWorker::Guarded(const char* what, const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& error) {
        qCWarning(lcWorker, "camera %d: %s: %s", m_channel.m_nDeviceIndex + 1, what, error.what());
    } catch (...) {
        qCWarning(lcWorker, "camera %d: %s", m_channel.m_nDeviceIndex + 1, what);
    }
}

void CameraWorker::End()
{
    // Only this block may be cut short by an exception. What follows stands outside it so that the
    // callback is removed and the session told all the same.
    Guarded("could not end cleanly", [this] {
        // Events end with the camera, before its recording closes.
        Apply(EventKind::Motion, m_motionEvents.Finish());
        Apply(EventKind::Face, m_faceEvents.Finish());
        if (m_detectionsSkipped > 0) {
            qCInfo(lcWorker, "camera %d: motion detection gave way on %llu frame(s) to keep up with the camera",
                   m_channel.m_nDeviceIndex + 1, static_cast<unsigned long long>(m_detectionsSkipped));
        }
        if (m_channel.m_pCell) {
            m_channel.m_pCell->SetRecording(false);
        }
    });
    // The channel outlives this worker: it must not call back into it. A
    // network camera's source holds that call, so it goes now.
    m_channel.m_openCancelled = nullptr;
    if (m_channel.m_nSource == CCaptureChannel::kNetwork) {
        m_channel.CloseCapture();
    }
    // The session waits for this, whatever went wrong before.
    if (m_context.reportStopped) {
        m_context.reportStopped(&m_channel);
    }
    if (m_writeFailed && m_framesLost > 0) {
        qCWarning(lcWorker, "camera %d: %llu frame(s) could not be recorded before the stop",
                  m_channel.m_nDeviceIndex + 1, static_cast<unsigned long long>(m_framesLost));
    }
}

// Replaces the cell's whole text, which is why callers put m_label in front of a message. A
// channel may have no cell.
void CameraWorker::ShowCellText(const std::string& text)
{
    if (m_channel.m_pCell) {
        m_channel.m_pCell->SetText(text);
    }
}

// Works in two stages: after signalLostAfterMs without a frame the signal counts as lost, and from
// then on the camera is reopened every reconnectEveryMs. With 5000 and 3000, the loss is reported
// at 5 seconds and the first reopening comes at 8.
void CameraWorker::HandleMissingFrame(uint32_t now)
{
    if (!m_failing) {
        m_failing = true;
        m_failingSince = now;
    }
    if (!m_reconnecting && TicksSince(m_failingSince, now) >= m_context.signalLostAfterMs) {
        m_reconnecting = true;
        // Starts the waiting time of the first reopening, which therefore does not follow at once.
        m_lastReconnect = now;
        qCWarning(lcWorker, "camera %d: no frames for %u ms, reconnecting", m_channel.m_nDeviceIndex + 1,
                  TicksSince(m_failingSince, now));
        ShowCellText(m_label + TrText("CameraWorker", kSignalLostText));
        // The loss is dated back to the first missing frame: the wall clock now, less the ticks
        // since then.
        m_signalLostMs = WallClockMs() - TicksSince(m_failingSince, now);
        Report(CameraEvent::Kind::SignalLost, m_signalLostMs);
    }
    if (m_reconnecting && TicksSince(m_lastReconnect, now) >= m_context.reconnectEveryMs) {
        Reconnect(now);
    }
    if (m_context.realTime && !m_lastFrame.Empty()) {
        // The picture freezes while the signal is away, so the recording keeps the clock.
        Record(m_lastFrame);
    }
    // Keeps a camera that fails at once from turning the loop into a busy one.
    SleepUnlessStopping(m_context.retryPauseMs);
}

// Touches the capture only, so the recording goes on in its file. Opening does not yet mean the
// signal is back: that is settled when a frame arrives.
void CameraWorker::Reconnect(uint32_t now)
{
    m_lastReconnect = now;
    m_channel.CloseCapture();
    if (m_channel.Open()) {
        qCInfo(lcWorker, "camera %d: reopened", m_channel.m_nDeviceIndex + 1);
    }
}

// Reads the shared state directly but does not store it in m_state, so callers read it afterwards.
// The last slice is shortened: 50 ms are slept as 20, 20 and 10.
void CameraWorker::SleepUnlessStopping(uint32_t milliseconds)
{
    // Short slices, so that a stop request ends the worker promptly.
    const uint32_t slice = 20;
    for (uint32_t slept = 0; slept < milliseconds && m_context.state->Read() != MS_STOP &&
                             !(m_context.leave != nullptr && m_context.leave->load());
         slept += slice) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, milliseconds - slept)));
    }
}

// One time gives both the day folder and the name. A file whose first held frame is from before
// midnight thus goes into the folder of the earlier day.
std::string CameraWorker::NewFileName(std::time_t time) const
{
    // The channel makes the day folder as it opens the file, and says why when it cannot.
    return RecordingFileName(DayFolder(m_context.recordFolder, time), time, m_channel.m_nDeviceIndex,
                             m_channel.RecordingExtension());
}

void CameraWorker::SignalArrived(int64_t wallMs)
{
    // Set only after the loss was reported, so a gap too short to count as a loss ends without a
    // message. A frame without a wall time is dated now.
    if (m_reconnecting) {
        qCInfo(lcWorker, "camera %d: signal back", m_channel.m_nDeviceIndex + 1);
        ShowCellText(m_label);
        Report(CameraEvent::Kind::SignalBack, wallMs != 0 ? wallMs : WallClockMs());
    }
    m_failing = false;
    m_reconnecting = false;
}

void CameraWorker::HandleFrameArrived(const YuvFrame& frame, std::time_t time)
{
    SignalArrived(frame.wallMs);

    if (m_gated && (frame.Width() != m_channel.m_nWidth || frame.Height() != m_channel.m_nHeight)) {
        // Memory holds pictures of the old size: the file ends, memory starts anew.
        qCInfo(lcWorker, "camera %d: frame size now %dx%d", m_channel.m_nDeviceIndex + 1, frame.Width(),
               frame.Height());
        // With the held writer closed, ReachTarget opens one for the new size when the gate is
        // followed later in this pass.
        m_channel.CloseRecording();
        m_channel.m_nWidth = frame.Width();
        m_channel.m_nHeight = frame.Height();
        m_labelOrigin = LabelOrigin(frame.Width(), frame.Height());
        m_clockStart = Now();
        m_framesWritten = 0;
        m_lastFrame.Release();
    } else if (frame.Width() != m_channel.m_nWidth || frame.Height() != m_channel.m_nHeight) {
        // The writer takes frames of one size only: go on in a new file.
        const std::string fileName = NewFileName(time);
        qCInfo(lcWorker, "camera %d: frame size now %dx%d, recording into %s", m_channel.m_nDeviceIndex + 1,
               frame.Width(), frame.Height(), fileName.c_str());
        if (m_channel.RestartRecording(fileName, frame.Width(), frame.Height()) == 0 &&
            m_channel.WriteError() != 0) {
            RecordingFailed(m_channel.WriteError(), true);
        }
        m_labelOrigin = LabelOrigin(frame.Width(), frame.Height());
        m_clockStart = Now();
        m_framesWritten = 0;
        // The kept frame has the old size and must not be repeated into the new file.
        m_lastFrame.Release();
    }
}

// Without real time, each frame is written once as it comes. With it, frames are repeated or left
// out so that the file runs at the clock's pace.
void CameraWorker::Record(const YuvFrame& frame)
{
    if (!m_context.realTime) {
        WriteOne(frame);
        return;
    }
    // At 8 frames per second, 500 ms after the start, 5 frames are due; with 3 written, this one
    // is written twice. A slot counts as filled even if its frame was lost, so a recovered
    // recording gets no burst of repeats.
    const int64_t due = FramesDue(m_clockStart, Now(), m_context.framesPerSecond);
    // Repeat this frame for every slot it fills; a frame that comes too early is skipped.
    while (m_framesWritten < due) {
        WriteOne(frame);
        ++m_framesWritten;
    }
    // Kept by reference: the next read gets buffers of its own.
    m_lastFrame = frame;
}

void CameraWorker::WriteOne(const YuvFrame& frame)
{
    if (m_writeFailed) {
        // Tries to recover first, so the frame that finds the disk writable again is itself
        // recorded. The attempt is limited in rate; frames between attempts are only counted as
        // lost.
        RetryRecording(frame);
        if (m_writeFailed) {
            ++m_framesLost;
            return;
        }
    }
    const auto result = m_channel.WriteFrame(frame);
    if (m_channel.m_pCell) {
        m_channel.m_pCell->SetRecording(result == CCaptureChannel::WriteResult::Written);
    }
    // A frame held in memory is neither written nor lost, and it leaves a pending joint open.
    if (result == CCaptureChannel::WriteResult::Kept) {
        return;
    }
    if (result == CCaptureChannel::WriteResult::Failed) {
        ++m_framesLost;
        RecordingFailed(m_channel.WriteError(), false);
    } else if (result == CCaptureChannel::WriteResult::Written) {
        // Remembered for each written frame, because a cut needs to know the last one of the old
        // file.
        m_lastWrittenSequence = m_channel.LastSequence();
        m_lastWrittenRead = m_channel.m_framesRead.load();
        if (m_jointPending) {
            m_jointPending = false;
            m_jointBefore.firstRead = m_lastWrittenRead;
            m_jointBefore.firstSequence = m_lastWrittenSequence;
            m_channel.m_cutJoints.push_back(m_jointBefore);
        }
    }
}

namespace {

std::string NameForStatus(const WorkerContext& context, int number)
{
    return context.cameraName.empty() ? FillArgs(TrText("CameraWorker", "摄像头%1"), number) : context.cameraName;
}

}  // namespace

// Enters the failed state once; repeated calls return at once, so a camera counts only once among
// the failing writers. The flag atOpen changes only the wording of the log.
void CameraWorker::RecordingFailed(int error, bool atOpen)
{
    if (m_writeFailed) {
        return;
    }
    m_writeFailed = true;
    m_lastRewrite = MonotonicMs();
    const int number = m_channel.m_nDeviceIndex + 1;
    const std::string reason = WriteErrorText(error);
    qCWarning(lcWorker, "camera %d: %s %s: %s; frames are not recorded until it can be written again", number,
              atOpen ? "cannot create" : "writing failed for", m_channel.CurrentFileName().c_str(),
              std::strerror(error));
    ShowCellText(m_label +
                 FillArgs(TrText("CameraWorker", "\n【录像写入失败：%1】\n画面没有被录下，可以写入后自动继续录像。"), reason));
    // The counter is shared between cameras, and fetch_add gives the value before the change. Only
    // the first camera to fail changes the pane; the last to recover, which sees 1 in
    // RecordingResumed, changes it back.
    if (m_context.failingWriters && m_context.failingWriters->fetch_add(1) == 0) {
        SetStatusPane(0, TrText("CameraWorker", "录像写入失败！"));
    }
    SetStatusInfo(TrText("CameraWorker", "%s录像写入失败：%s").c_str(), NameForStatus(m_context, number).c_str(),
                  reason.c_str());
    if (m_context.reportWriteFailure) {
        m_context.reportWriteFailure(error);
    }
}

// Called with the frame about to be written, whose size the new file takes. It does nothing until
// rewriteEveryMs has passed since the last attempt.
void CameraWorker::RetryRecording(const YuvFrame& frame)
{
    const int64_t now = MonotonicMs();
    if (now - m_lastRewrite < static_cast<int64_t>(m_context.rewriteEveryMs)) {
        return;
    }
    // Set before the attempt, so a failed one also waits its full interval.
    m_lastRewrite = now;
    if (m_gated) {
        if (!m_channel.Held()) {
            m_channel.OpenHeldWriter(m_heldFps, m_context.beforeMs);
        }
        // While the gate wants no file, a working held writer is enough to count as recovered;
        // otherwise the file has to start as well.
        const bool wanted = m_gate.Target() == RecordingTarget::File;
        if (m_channel.Held() && (!wanted || m_channel.StartHeldFile(NewFileName(std::time(nullptr))) == 1)) {
            RecordingResumed();
        }
        return;
    }
    if (m_channel.RestartRecording(NewFileName(std::time(nullptr)), frame.Width(), frame.Height()) == 1) {
        RecordingResumed();
    }
}

// To be called only while m_writeFailed is set, as its callers ensure: it takes this camera off
// the shared counter, which would otherwise fall too low.
void CameraWorker::RecordingResumed()
{
    m_writeFailed = false;
    if (m_context.failingWriters && m_context.failingWriters->fetch_sub(1) == 1) {
        SetStatusPane(0, TrText("CameraWorker", "正在监控录像中……"));
    }
    const int number = m_channel.m_nDeviceIndex + 1;
    qCInfo(lcWorker, "camera %d: recording again into %s; %llu frame(s) could not be recorded meanwhile", number,
           m_channel.CurrentFileName().c_str(), static_cast<unsigned long long>(m_framesLost));
    ShowCellText(m_label);
    SetStatusInfo(TrText("CameraWorker", "%s已恢复录像，中断期间有%llu帧没有录下").c_str(), NameForStatus(m_context, number).c_str(),
                  static_cast<unsigned long long>(m_framesLost));
    // Cleared only after the log and the status line have named the number, so the next failure
    // counts from zero.
    m_framesLost = 0;
}

// Scales the frame for its cell, and skips that work for a cell that is not shown.
void CameraWorker::Paint(const YuvFrame& frame)
{
    if (!m_channel.m_pCell || !m_channel.m_pCell->Shown()) {
        return;
    }
    // The cell's own size (one camera may fill the window alone), else the grid's.
    const CellCanvas::Area area = m_channel.m_pCell->GetArea();
    const bool laidOut = area.width > 0 && area.height > 0;
    const int cellWidth = laidOut ? area.width : g_grid.cellWidth.load();
    const int cellHeight = laidOut ? area.height : g_grid.cellHeight.load();
    // A cell with no room shows nothing.
    if (cellWidth <= 0 || cellHeight <= 0) {
        return;
    }
    const auto [width, height] = PictureSize(frame.Width(), frame.Height(), cellWidth, cellHeight, area.keepAspect);
    if (m_preview.Scale(frame, width, height, m_picture)) {
        m_channel.m_pCell->SwapPicture(m_picture);
    }
}

// Saves the frame as Pass left it, with the time label when labels are on.
void CameraWorker::SaveSnapshot(const YuvFrame& frame, std::time_t time)
{
    const int number = m_channel.m_nDeviceIndex + 1;
    cv::Mat picture;
    std::vector<uint8_t> jpeg;
    // Caught here rather than in Run, so a picture that cannot be converted does not end the pass
    // before its recording state is read and the request answered.
    try {
        if (!m_converter.ToBgr(frame, picture) || !EncodeJpeg(picture, jpeg)) {
            qCWarning(lcWorker, "camera %d: the snapshot could not be made", number);
            return;
        }
    } catch (const cv::Exception& error) {
        qCWarning(lcWorker, "camera %d: the snapshot could not be made: %s", number, error.what());
        return;
    }
    const SavedFile saved = SaveSnapshotFile(m_context.recordFolder, time, m_channel.m_nDeviceIndex, jpeg);
    if (saved.error != 0) {
        qCWarning(lcWorker, "camera %d: cannot write snapshot %s: %s", number, saved.path.c_str(), std::strerror(saved.error));
        return;
    }
    qCInfo(lcWorker, "camera %d: snapshot %s", number, saved.path.c_str());
    if (m_channel.m_pCell) {
        m_channel.m_pCell->MarkSnapshot();
    }
}

void CameraWorker::Detect(const YuvFrame& frame)
{
    // Cleared before any return below, so a frame that is not looked at counts as still for the
    // gate.
    m_moving = false;
    m_lookedForMotion = false;
    if (!m_context.motion) {
        return;
    }
    const int64_t nowUs = MonotonicUs();
    if (m_lastArrivalUs > 0) {
        const int64_t gap = nowUs - m_lastArrivalUs;
        // The same running mean as for the work, updated before the test below so that skipped
        // frames keep it current.
        m_frameGapUs = m_frameGapUs == 0 ? gap : (7 * m_frameGapUs + gap) / 8;
    }
    m_lastArrivalUs = nowUs;
    // At 25 frames per second the gap is 40000 us, so detection is skipped once the mean work
    // exceeds 36000. The work includes detection itself, so skipping lowers the mean and detection
    // can return.
    if (m_frameGapUs > 0 && m_workUs > m_frameGapUs * 9 / 10) {
        // The recording comes first: this frame is not looked at.
        ++m_detectionsSkipped;
        return;
    }
    const cv::Rect ignore = m_context.timeLabel == 1 ? TimeLabelArea(m_labelOrigin) : cv::Rect();
    const int64_t frameMs = frame.wallMs;
    const double share = m_motion.Look(frame.y, ignore, frameMs);
    const bool moving = share >= m_motion.Threshold();
    m_moving = moving;
    m_lookedForMotion = true;
    if (m_motion.BusyCellsChanged()) {
        const int busy = m_motion.BusyCells().MaskedCount();
        if (busy > 0) {
            qCInfo(lcEvents, "camera %d: %d cell(s) of the picture keep changing and are left out of motion until they "
                   "calm down; mask them to make that lasting",
                   m_channel.m_nDeviceIndex + 1, busy);
        } else {
            qCInfo(lcEvents, "camera %d: every cell of the picture is looked at for motion again",
                   m_channel.m_nDeviceIndex + 1);
        }
    }
    // The share is a fraction of the picture; events keep it as a percentage, the unit in which
    // the log shows the peak.
    Apply(EventKind::Motion, m_motionEvents.Look(frameMs, moving, share * 100.0));
    if (moving) {
        m_channel.m_lastMotionMs = frameMs;
    }
    // Raises the stored peak while the event lasts, so it is not left until the end.
    if (m_motionEvents.Active()) {
        m_channel.m_events.Measure(EventKind::Motion, m_motionEvents.Peak());
    }
    if (m_context.faces && moving) {
        OfferFaceSearch(frame);
    }
}

// Picks the changed cells due for a face search and offers the part of the picture around them.
// The result is not awaited: FollowEvents collects it in this or a later pass.
void CameraWorker::OfferFaceSearch(const YuvFrame& frame)
{
    const CellSet cells = m_facePlan.Next(m_motion.ChangedCells(), frame.wallMs);
    if (cells.none()) {
        return;
    }
    // Faces centred in those cells are looked for; the picture around them
    // holds the largest face one could centre there.
    const cv::Size size = frame.y.size();
    cv::Rect centres;
    for (size_t cell = 0; cell < cells.size(); ++cell) {
        if (cells[cell]) {
            // Cells are numbered row by row: with 16 columns, cell 35 is column 3 of row 2.
            // Joining an empty rectangle with another gives the other, so the first cell needs no
            // special case.
            centres |= ZoneMask::CellRect(size, static_cast<int>(cell) % kZoneColumns, static_cast<int>(cell) / kZoneColumns);
        }
    }
    const cv::Rect cell = ZoneMask::CellRect(size, 0, 0);
    // Two cells on each side, by the longer edge. Cells of 40 x 45 give 90, so centres of 80 x 45
    // at (400, 180) become a search of 260 x 225 at (310, 90), before clipping to the picture.
    const int margin = 2 * std::max(cell.width, cell.height);
    const cv::Rect search =
        cv::Rect(centres.x - margin, centres.y - margin, centres.width + 2 * margin, centres.height + 2 * margin) &
        cv::Rect(0, 0, size.width, size.height);
    if (search.area() <= 0) {
        return;
    }
    // Marks with 1 where a face's centre may lie. The joined rectangle can span cells that were
    // not chosen, and these stay 0. Coordinates are those of the search area, hence the shift by
    // its corner.
    cv::Mat where(search.size(), CV_8UC1, cv::Scalar(0));
    for (size_t index = 0; index < cells.size(); ++index) {
        if (cells[index]) {
            const cv::Rect area = ZoneMask::CellRect(size, static_cast<int>(index) % kZoneColumns,
                                                     static_cast<int>(index) / kZoneColumns) & search;
            where(area - search.tl()).setTo(cv::Scalar(1));
        }
    }
    // Masked zones go along in the same shifted coordinates, as far as they reach into the search
    // area.
    std::vector<cv::Rect> hidden;
    for (const cv::Rect& masked : m_context.zones.MaskedRects(size)) {
        const cv::Rect inSearch = masked & search;
        if (inSearch.area() > 0) {
            hidden.push_back(inSearch - search.tl());
        }
    }
    // Cells are noted as searched only if the offer was taken; after a refusal the plan does not
    // count them as done. The last value is the searched share of the picture.
    if (m_context.faces->Offer(m_channel.m_nDeviceIndex, frame.y(search), frame.wallMs, hidden, where)) {
        m_facePlan.Searched(cells, frame.wallMs, static_cast<double>(search.area()) / size.area());
    }
}

void CameraWorker::FollowEvents(int64_t nowMs)
{
    if (m_context.faces) {
        // Taken before the idle checks, so that a face just found counts before its event could be
        // ended for lack of news. The result carries the time of its own frame.
        if (const auto result = m_context.faces->Take(m_channel.m_nDeviceIndex)) {
            Apply(EventKind::Face, m_faceEvents.Look(result->timeMs, result->faces > 0, result->faces));
            if (m_faceEvents.Active()) {
                m_channel.m_events.Measure(EventKind::Face, m_faceEvents.Peak());
            }
        }
    }
    Apply(EventKind::Motion, m_motionEvents.Idle(nowMs));
    Apply(EventKind::Face, m_faceEvents.Idle(nowMs));
    // With frames missing, FollowGate is not reached, so time alone moves the gate here and can
    // end a file.
    if (m_gated && m_failing) {
        ReachTarget(m_gate.Idle(nowMs, PlanNow()), nowMs);
    }
}

// The plan is worked out at most once per second and kept between, since this is asked for each
// frame. The first call sets it without logging a change.
HourPlan CameraWorker::PlanNow()
{
    const std::time_t now = std::time(nullptr);
    if (now != m_planSecond) {
        const HourPlan plan = PlanAt(m_context.recordingMode, m_context.schedule, now);
        if (plan != m_plan && m_planSecond != 0 && m_context.recordingMode == RecordingMode::Schedule) {
            static const char* const kPlans[] = {"records continuously", "records on motion", "records nothing"};
            qCInfo(lcWorker, "camera %d: from now on it %s, as its schedule says", m_channel.m_nDeviceIndex + 1,
                   kPlans[plan == HourPlan::Continuous ? 0 : plan == HourPlan::Motion ? 1 : 2]);
        }
        m_planSecond = now;
        m_plan = plan;
    }
    return m_plan;
}

void CameraWorker::FollowGate(const YuvFrame& frame)
{
    // Movement in one frame is not enough: a motion event must also be running, so a flicker that
    // starts no event starts no file.
    const bool motion = m_moving && m_motionEvents.Active();
    ReachTarget(m_gate.Next(frame.wallMs, PlanNow(), motion, m_motion.BusyAreaChanged()), frame.wallMs);
}

// Brings the channel to what the gate wants: nothing, pictures in memory, or a file. It is called
// again and again with the same target and acts only where the channel differs from it.
void CameraWorker::ReachTarget(RecordingTarget target, int64_t frameMs)
{
    const int number = m_channel.m_nDeviceIndex + 1;
    if (target == RecordingTarget::Nothing) {
        if (m_channel.Held()) {
            m_channel.CloseRecording();
            qCInfo(lcWorker, "camera %d: not recording in this hour", number);
        }
        return;
    }
    if (m_writeFailed) {
        // Tried again by the write itself, once a second.
        return;
    }
    if (!m_channel.Held()) {
        if (m_channel.OpenHeldWriter(m_heldFps, m_context.beforeMs) != 1) {
            qCWarning(lcWorker, "camera %d: no recording codec takes %dx%d at %.1f fps", number, m_channel.m_nWidth,
                      m_channel.m_nHeight, m_heldFps);
            return;
        }
    }
    if (target == RecordingTarget::Memory) {
        if (m_channel.m_bWriterOpen == 1) {
            qCInfo(lcWorker, "camera %d: recording on motion ends: %s", number, m_channel.CurrentFileName().c_str());
            // Only the file ends. The held writer goes on collecting, so the next motion again has
            // its seconds before.
            m_channel.EndHeldFile();
            if (m_channel.m_pCell) {
                m_channel.m_pCell->SetRecording(false);
            }
        }
        return;
    }
    if (m_channel.m_bWriterOpen == 1) {
        return;
    }
    // Named after its first frame, which memory kept from before the motion.
    const int64_t firstMs = m_channel.OldestHeldMs() != 0 ? m_channel.OldestHeldMs() : frameMs;
    // If memory reaches back to 10:00:05 and the motion frame is from 10:00:10, the file is named
    // for 10:00:05 and the log says 5.0 s before. With nothing held, the current frame gives the
    // name.
    const std::string fileName = NewFileName(static_cast<std::time_t>(firstMs / 1000));
    if (m_channel.StartHeldFile(fileName) == 1) {
        qCInfo(lcWorker, "camera %d: recording into %s, from %.1f s before", number, m_channel.CurrentFileName().c_str(),
               static_cast<double>(frameMs - firstMs) / 1000.0);
    } else if (m_channel.WriteError() != 0) {
        RecordingFailed(m_channel.WriteError(), true);
    }
}

void CameraWorker::Report(CameraEvent::Kind kind, int64_t startMs, int64_t endMs)
{
    if (m_context.reportEvent) {
        m_context.reportEvent({kind, m_channel.m_nDeviceIndex + 1, m_context.cameraName, startMs, endMs});
    }
}

// The one place where a change of an event is passed on: to the channel's event list, the log, the
// cell and, for motion only, the event report.
void CameraWorker::Apply(EventKind kind, const EventChange& change)
{
    if (change.what == EventChange::None) {
        return;
    }
    const int number = m_channel.m_nDeviceIndex + 1;
    const char* what = kind == EventKind::Motion ? "motion" : "face(s)";
    if (change.what == EventChange::Started) {
        m_channel.m_events.Began(kind, change.startMs);
        if (kind == EventKind::Motion) {
            Report(CameraEvent::Kind::MotionStarted, change.startMs);
        }
        qCInfo(lcEvents, "camera %d: %s seen from %s", number, what, LocalTimeText(change.startMs, "%H:%M:%S", true).c_str());
    } else {
        // The final peak is stored before the event is closed, while there is still an open one to
        // hold it.
        m_channel.m_events.Measure(kind, change.peak);
        m_channel.m_events.Ended(kind, change.endMs);
        const double seconds = static_cast<double>(change.endMs - change.startMs) / 1000.0;
        if (kind == EventKind::Motion) {
            Report(CameraEvent::Kind::MotionEnded, change.startMs, change.endMs);
            qCInfo(lcEvents, "camera %d: motion ended at %s after %.1f s, at most %.1f%% of the picture changed",
                   number, LocalTimeText(change.endMs, "%H:%M:%S", true).c_str(), seconds, change.peak);
        } else {
            qCInfo(lcEvents, "camera %d: face(s) last seen at %s after %.1f s, at most %.0f at once", number,
                   LocalTimeText(change.endMs, "%H:%M:%S", true).c_str(), seconds, change.peak);
        }
    }
    // Both kinds are set together from the trackers, so the end of one does not hide the other.
    if (m_channel.m_pCell) {
        m_channel.m_pCell->SetActivity(m_motionEvents.Active(), m_faceEvents.Active());
    }
}
