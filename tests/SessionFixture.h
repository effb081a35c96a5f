/*
 * Runs monitoring sessions in tests without a window, feeds them from test sources and reads back
 * what they recorded. SetUp points the settings at a temporary folder and builds the session with
 * hooks that leave canvases, cell rectangles and status texts in the fixture. A test adds streams,
 * calls Start, waits with WaitUntil and ends with StopSession; AllRecordings then finds the files
 * and ReadRecording decodes them. The waits run the Qt event loop, so work queued for the test's
 * thread goes on meanwhile.
 */
#pragma once

#include "app/ProcessObjects.h"
#include "camera/CellCanvas.h"
#include "camera/V4l2Device.h"
#include "engine/CCaptureChannel.h"
#include "engine/MonitorSession.h"
#include "engine/MonitorState.h"
#include "engine/StatusText.h"
#include "tests/RecordingFixture.h"
#include "tests/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>
#include <memory>
#include <string>
#include <vector>

// A live GStreamer test source of the given size and rate, as a configured stream.
inline std::string TestPipeline(int width, int height, int fps, const std::string& options = "")
{
    // The options land directly behind the source element, so they must be properties of
    // videotestsrc, such as "num-buffers=30" for a stream that ends after 30 pictures.
    return "videotestsrc is-live=true pattern=ball " + options + " ! video/x-raw,width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",framerate=" + std::to_string(fps) +
           "/1 ! videoconvert ! video/x-raw,format=BGR ! appsink";
}

struct Recording {
    bool opened = false;
    int frames = 0;
    cv::Size size;
    int fourcc = 0;
    cv::Mat last;
};

// Reads a recording to its last frame.
inline Recording ReadRecording(const std::string& path)
{
    // Frames are counted by decoding them, not taken from the file's header. A file that does not
    // open gives opened false and 0 frames; size is that of the last picture.
    Recording result;
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    result.opened = capture.isOpened();
    result.fourcc = static_cast<int>(capture.get(cv::CAP_PROP_FOURCC));
    cv::Mat frame;
    while (capture.read(frame)) {
        ++result.frames;
        result.size = frame.size();
        // A deep copy, because the next read may reuse the buffer of `frame`.
        frame.copyTo(result.last);
    }
    return result;
}

// Pixels of the time label's colour in the lower right corner.
inline int RedLabelPixels(const cv::Mat& frame)
{
    if (frame.empty()) {
        return 0;
    }
    // The right half of the lowest 30 rows: for 320 x 240, columns 160 to 319 and rows 210 to 239.
    // The frame must be 8-bit BGR, so pixel[2] below is red.
    const cv::Rect corner(frame.cols / 2, frame.rows - 30, frame.cols / 2, 30);
    int count = 0;
    for (int y = corner.y; y < corner.y + corner.height; ++y) {
        for (int x = corner.x; x < corner.x + corner.width; ++x) {
            const cv::Vec3b pixel = frame.at<cv::Vec3b>(y, x);
            count += (pixel[2] > 150 && pixel[1] < 100 && pixel[0] < 100) ? 1 : 0;
        }
    }
    return count;
}

inline void RunEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0, and one met during the last 20 ms slice still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        RunEventsFor(20);
    }
    return true;
}

// Numbered pictures at a steady rate, as an injected source: a picture may
// change its size after a number of frames, and every `throwEvery`th read
// throws, as a broken library call would.
class ScriptedSource : public FrameSource {
public:
    struct Script {
        int fps = 15;
        cv::Size size{320, 240};
        int newSizeAfter = -1;  // frames
        cv::Size newSize{160, 120};
        int throwEvery = 0;
        int failedOpens = 0;  // the first opens fail, as a camera that boots later would
        // Pictures of a scene instead of numbered ones: the picture at `seconds` since the first frame.
        std::function<YuvFrame(double seconds)> scene;
    };

    explicit ScriptedSource(Script script) : m_script(script), m_start(std::chrono::steady_clock::now()) {}

    bool Open() override
    {
        if (m_opens++ < m_script.failedOpens) {
            return false;
        }
        // Moves the start back so that the next picture is due now. After 30 pictures at 15 fps
        // the start lies 2 s in the past and picture 30 comes at once; numbering goes on across a
        // reopen instead of starting over.
        m_start = std::chrono::steady_clock::now() - std::chrono::microseconds(1000000LL * m_count / m_script.fps);
        return true;
    }

    // Ignores the timeout and blocks until the picture is due. A reader that fell behind gets the
    // overdue pictures without a pause.
    bool Read(YuvFrame& out, std::chrono::milliseconds) override
    {
        const auto due = m_start + std::chrono::microseconds(1000000LL * m_count / m_script.fps);
        std::this_thread::sleep_until(due);
        const int number = m_count++;
        // With throwEvery 5, pictures 4, 9 and 14 throw. The number is used up before the throw,
        // so the next read delivers the following picture.
        if (m_script.throwEvery > 0 && number % m_script.throwEvery == m_script.throwEvery - 1) {
            throw std::runtime_error("a library call failed on this frame");
        }
        // A scene decides its own picture size; size and newSize apply only to numbered pictures.
        if (m_script.scene) {
            out = m_script.scene(static_cast<double>(number) / m_script.fps);
            return true;
        }
        const bool resized = m_script.newSizeAfter >= 0 && number >= m_script.newSizeAfter;
        const cv::Size size = resized ? m_script.newSize : m_script.size;
        out = NumberedFrame(number, size.width, size.height);
        return true;
    }

private:
    Script m_script;
    std::chrono::steady_clock::time_point m_start;
    int m_count = 0;
    int m_opens = 0;
};

// A session without a window: cells are plain canvases, status texts are kept.
class SessionTest : public IsolatedSettingsTest {
protected:
    void SetUp() override
    {
        IsolatedSettingsTest::SetUp();
        m_recordFolder = TempPath("rec/");
        QDir().mkpath(QString::fromStdString(m_recordFolder));
        g_settings.WriteSavePath(m_recordFolder);
        g_settings.Load();
        // Depends on the capture devices of the machine running the test, so it is counted rather
        // than assumed to be 0.
        m_firstStream = static_cast<int>(ListCaptureNodes().size());

        SessionHooks hooks;
        hooks.createCell = [this](int, const std::string& label, const CellRect& rect) {
            // Rectangle and canvas are added together, so the same index in both lists means the
            // same cell. Destroying cells only raises a counter: a later session's cells follow
            // the earlier ones.
            m_cellRects.push_back(rect);
            m_canvases.push_back(std::make_shared<CellCanvas>(label));
            m_canvases.back()->SetShown(m_cellsShown);
            return m_canvases.back();
        };
        hooks.destroyCells = [this] { ++m_cellsDestroyed; };
        hooks.previewSize = [] { return std::pair{642, 482}; };
        hooks.enableStartButton = [this](bool enabled) { m_startEnabled = enabled; };
        m_session = std::make_unique<MonitorSession>(g_settings, std::move(hooks));
        // Short times let tests of a lost signal and of reconnecting finish within seconds.
        m_session->m_workerDefaults.signalLostAfterMs = 600;
        m_session->m_workerDefaults.reconnectEveryMs = 600;
        SetStatusSink([this](int pane, const std::string& text) { m_status[pane].push_back(text); });
    }

    void TearDown() override
    {
        // The session must go while the fixture is whole: its hooks use members declared after
        // m_session, which would be destroyed before it. The sink is removed afterwards, so texts
        // sent during shutdown are still kept.
        m_session.reset();
        SetStatusSink(nullptr);
    }

    void AddStream(int index, const std::string& location, const std::string& name = "")
    {
        g_settings.WriteString("camera", "stream" + std::to_string(index), location);
        if (!name.empty()) {
            g_settings.WriteString("camera", "streamname" + std::to_string(index), name);
        }
    }

    void Start()
    {
        g_settings.Load();
        // Set after Load, so that the test's folder holds whatever Load read. Streams must be
        // added before Start, since this Load picks them up.
        g_settings.savepath = m_recordFolder;
        m_session->StartSession(m_session->m_silentSelection());
    }

    bool StopSession(int timeoutMs = 5000)
    {
        m_session->RequestStop();
        return WaitUntil([this] { return m_session->m_bStopped == 1 && !m_session->ControllerRunning(); },
                         timeoutMs);
    }

    // The running session's first channel, once it has one.
    CCaptureChannel* FirstChannel() const
    {
        const auto channels = m_session->Channels();
        return channels.empty() ? nullptr : channels[0];
    }

    std::vector<std::string> FilesIn(const std::string& folder, const QString& pattern) const
    {
        std::vector<std::string> files;
        const QDir dir(QString::fromStdString(folder));
        for (const QString& name : dir.entryList({pattern}, QDir::Files, QDir::Name)) {
            files.push_back(dir.filePath(name).toStdString());
        }
        return files;
    }

    std::vector<std::string> AllRecordings() const
    {
        std::vector<std::string> files;
        const QDir root(QString::fromStdString(m_recordFolder));
        // Looks exactly one folder deep: files lying directly in m_recordFolder are left out. The
        // result is ordered by folder name, then by file name.
        for (const QString& day : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            for (const std::string& file : FilesIn(root.filePath(day).toStdString(), QStringLiteral("*.avi"))) {
                files.push_back(file);
            }
        }
        return files;
    }

    bool StatusSeen(int pane, const std::string& text) const
    {
        const auto found = m_status.find(pane);
        if (found == m_status.end()) {
            return false;
        }
        for (const std::string& each : found->second) {
            // The whole text must match, but it may be any text the pane was ever given, not just
            // the latest.
            if (each == text) {
                return true;
            }
        }
        return false;
    }

    std::string m_recordFolder;
    int m_firstStream = 0;
    std::unique_ptr<MonitorSession> m_session;
    std::vector<std::shared_ptr<CellCanvas>> m_canvases;
    // Whether the cells made from now on can be seen (false: a window hidden in the tray).
    bool m_cellsShown = true;
    std::vector<CellRect> m_cellRects;
    int m_cellsDestroyed = 0;
    bool m_startEnabled = true;
    std::map<int, std::vector<std::string>> m_status;
};
