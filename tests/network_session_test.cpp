// Network cameras through the whole engine (session, worker, channel) and
// through the program itself, against real RTSP cameras (rtsp-camera.py)
// and a server of the test's own that accepts and never answers.
#include "camera/CameraSources.h"
#include "engine/CameraSettings.h"
#include "engine/CameraWorker.h"
#include "engine/SubStreamReader.h"
#include "record/EventFile.h"
#include "record/MatroskaIndex.h"
#include "record/MatroskaWriter.h"
#include "record/RecordingNames.h"
#include "record/RecordingRepair.h"
#include "record/RecordingStore.h"
#include "review/ReviewModel.h"
#include "review/SpanExport.h"
#include "tests/MediaProbe.h"
#include "tests/SessionFixture.h"
#include "tests/SilentServer.h"

#include <gtest/gtest.h>

#include <QDir>

#include <QSettings>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace media_probe;
using Clock = std::chrono::steady_clock;

#define REQUIRE_CAMERA_TOOL()                                             \
    if (!RtspCamera::ToolThere()) {                                       \
        GTEST_SKIP() << "the RTSP camera tool is not beside the project"; \
    }

// Where `part` lies inside `whole`, as a run of consecutive pictures; -1 when it does not.
// (The test camera starts its picture over when another viewer joins: the
// reference is ffmpeg's copy made while the session records, within ours.)
long RunWithin(const std::vector<std::string>& whole, const std::vector<std::string>& part)
{
    if (part.empty()) {
        return -1;
    }
    for (size_t start = 0; start + part.size() <= whole.size(); ++start) {
        if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(start))) {
            return static_cast<long>(start);
        }
    }
    return -1;
}

class NetworkSessionTest : public SessionTest {
protected:
    void AddNetworkCamera(int index, const std::string& address, bool streamCopy, const std::string& sub = "")
    {
        AddStream(index, address);
        if (streamCopy) {
            g_settings.WriteInt("camera", "streamcopy" + std::to_string(index), 1);
        }
        if (!sub.empty()) {
            g_settings.WriteString("camera", "streamsub" + std::to_string(index), sub);
        }
    }

    // Camera 1 recorded as it sends, on motion with a second either side, no
    // faces; with `masked`, every zone masked so that nothing can raise motion.
    void AddCameraOnMotion(const std::string& address, bool masked = false)
    {
        AddNetworkCamera(0, address, true);
        g_settings.WriteInt("detect", "face", 0);
        CameraSettings own;
        own.mode = RecordingMode::Motion;
        own.secondsBefore = 1;
        own.secondsAfter = 1;
        for (int row = 0; row < kZoneRows && masked; ++row) {
            for (int column = 0; column < kZoneColumns; ++column) {
                own.zones.SetMasked(column, row, true);
            }
        }
        WriteCameraSettings(g_settings, "cam-stream0", own);
    }

    std::vector<std::string> Recordings(const QString& pattern) const
    {
        std::vector<std::string> files;
        const QDir root(QString::fromStdString(m_recordFolder));
        for (const QString& day : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            for (const std::string& file : FilesIn(root.filePath(day).toStdString(), pattern)) {
                files.push_back(file);
            }
        }
        return files;
    }

    // Records while ffmpeg copies `seconds` of the same stream into `copy`.
    std::string RecordAroundFfmpeg(const std::string& address, int seconds, const std::string& copy)
    {
        Start();
        const bool recording =
            WaitUntil([&] { return FirstChannel() && FirstChannel()->m_framesWritten.load() >= 5; }, 30000);
        ChildProcess ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", address, "-t",
                             std::to_string(seconds), "-c", "copy", "-y", copy});
        bool copied = false;
        WaitUntil([&] { return !ffmpeg.Pump(0ms); }, 30000);
        copied = ffmpeg.Wait(5s) == 0;
        RunEventsFor(300);
        EXPECT_TRUE(StopSession(10000));
        return !recording ? "the session recorded nothing" : !copied ? "ffmpeg failed: " + ffmpeg.Errors() : "";
    }
};

TEST_F(NetworkSessionTest, ACameraRecordedAsItSendsKeepsItsOwnPacketsAndSound)
{
    REQUIRE_CAMERA_TOOL();
    struct Case {
        const char* codec;
        const char* audio;
    };
    const Case cases[] = {{"h264", "aac"}, {"h265", "pcmu"}, {"mjpeg", "opus"}};
    for (const Case& each : cases) {
        SCOPED_TRACE(each.codec);
        RtspCamera camera({.codec = each.codec, .audio = each.audio});
        ASSERT_TRUE(camera.Ready()) << camera.Errors();
        AddNetworkCamera(0, camera.Address(), true);
        const std::string copy = TempPath(std::string("ffmpeg-") + each.codec + ".mkv");
        const std::string failure = RecordAroundFfmpeg(camera.Address(), 3, copy);
        ASSERT_EQ(failure, "");
        const auto files = Recordings(QStringLiteral("*.mkv"));
        ASSERT_EQ(files.size(), 1u) << "one Matroska file, no AVI";
        EXPECT_TRUE(Recordings(QStringLiteral("*.avi")).empty());
        const PacketCounts counts = CountPackets(files[0]);
        EXPECT_EQ(counts.videoCodec, FfmpegCodecName(each.codec));
        EXPECT_EQ(counts.audioCodec, FfmpegCodecName(each.audio)) << "the camera's sound is kept";
        EXPECT_GT(counts.audio, 0);
        EXPECT_GE(counts.video, 30);
        EXPECT_EQ(DecodeComplaints(files[0]), "");
        // The same pictures ffmpeg copied meanwhile, in a run of ours: none missing, none added.
        const std::vector<std::string> ours = PictureSums(files[0]);
        const std::vector<std::string> theirs = PictureSums(copy);
        EXPECT_EQ(static_cast<int>(ours.size()), counts.video);
        EXPECT_GE(theirs.size(), 30u);
        EXPECT_GE(RunWithin(ours, theirs), 0)
            << "ffmpeg's " << theirs.size() << " pictures are a run of our " << ours.size();
        // Every picture is in the time map, with its place in the file.
        const auto events = ReadEventFile(EventFilePath(files[0]));
        ASSERT_TRUE(events.has_value());
        ASSERT_FALSE(events->timeMap.empty());
        EXPECT_EQ(events->timeMap.back().first + 1, counts.video);
        EXPECT_EQ(events->positions.size(), events->timeMap.size());
        QDir(QString::fromStdString(m_recordFolder)).removeRecursively();
        QDir().mkpath(QString::fromStdString(m_recordFolder));
    }
}

TEST_F(NetworkSessionTest, SegmentCutsFallOnKeyFramesAndLoseAndDoubleNothing)
{
    REQUIRE_CAMERA_TOOL();
    RtspCamera camera({.rate = 15, .gopSeconds = 0.5, .audio = "aac"});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    AddNetworkCamera(0, camera.Address(), true);
    g_settings.WriteInt("main", "rinterval", 1);
    // An "hour" of 1.2 s, looked at every 300 ms: a cut every second or so.
    m_session->m_msPerHour = 1200;
    m_session->m_timerPeriodMs = 300;
    const std::string copy = TempPath("ffmpeg.mkv");
    ASSERT_EQ(RecordAroundFfmpeg(camera.Address(), 5, copy), "");
    std::vector<std::string> files = Recordings(QStringLiteral("*.mkv"));
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 4u) << "a cut every second or so";
    std::vector<std::string> joined;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const MatroskaLayout layout = ReadMatroskaLayout(file, true);
        ASSERT_FALSE(layout.blocks.empty());
        const auto first = std::find_if(layout.blocks.begin(), layout.blocks.end(),
                                        [&](const MatroskaBlock& block) { return block.track == layout.videoTrack; });
        ASSERT_NE(first, layout.blocks.end());
        EXPECT_TRUE(first->key) << "each file starts at a key frame";
        EXPECT_EQ(InspectMatroska(file), MatroskaCondition::Complete);
        if (file != files.back()) {
            EXPECT_GT(CountPackets(file).audio, 0) << "the sound goes on in each file";
        }
        const std::vector<std::string> pictures = PictureSums(file);
        joined.insert(joined.end(), pictures.begin(), pictures.end());
    }
    const std::vector<std::string> theirs = PictureSums(copy);
    EXPECT_GE(theirs.size(), 60u);
    EXPECT_GE(RunWithin(joined, theirs), 0)
        << "the files one after the other hold the camera's pictures without a gap or a picture twice";
}

TEST_F(NetworkSessionTest, AStoredCameraKeepsReEncodingUntilItsOwnerChangesIt)
{
    REQUIRE_CAMERA_TOOL();
    RtspCamera camera({.audio = "aac"});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    // Stored before the mode existed: no streamcopy0.
    AddNetworkCamera(0, camera.Address(), false);
    const auto streams = ConfiguredStreams(g_settings);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_FALSE(streams[0].streamCopy);
    // Edited for its name only, as the dialog stores what it shows.
    ReplaceStream(g_settings, 0, StreamEntry{"门口", streams[0].location, streams[0].streamCopy, streams[0].subStream});
    Start();
    ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() >= 10; }, 20000));
    ASSERT_TRUE(StopSession(10000));
    const auto avi = AllRecordings();
    ASSERT_EQ(avi.size(), 1u);
    EXPECT_TRUE(Recordings(QStringLiteral("*.mkv")).empty());
    const ::Recording read = ::ReadRecording(avi[0]);
    EXPECT_GE(read.frames, 10);
    EXPECT_GT(RedLabelPixels(read.last), 0) << "re-encoded with the time label, as before";
    EXPECT_EQ(CountPackets(avi[0]).audio, 0);

    // Its owner switches it to its own stream.
    ReplaceStream(g_settings, 0, StreamEntry{"门口", streams[0].location, true, {}});
    ASSERT_TRUE(ConfiguredStreams(g_settings)[0].streamCopy);
    Start();
    ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() >= 10; }, 20000));
    ASSERT_TRUE(StopSession(10000));
    EXPECT_EQ(Recordings(QStringLiteral("*.mkv")).size(), 1u);
}

TEST_F(NetworkSessionTest, AStopEndsAHangingOpenWithinASecondAndASilentCameraSaysTimeOut)
{
    SilentServer server;
    for (const bool streamCopy : {false, true}) {
        SCOPED_TRACE(streamCopy ? "recorded as it sends" : "re-encoded");
        AddNetworkCamera(0, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/cam", streamCopy);
        m_canvases.clear();
        Start();
        // The open waits for an answer that never comes; the camera then says why.
        const bool said = WaitUntil(
            [this] { return !m_canvases.empty() && m_canvases[0]->Text().find("连接超时") != std::string::npos; },
            9000);
        EXPECT_TRUE(said) << (m_canvases.empty() ? "" : m_canvases[0]->Text());
        // The next attempt hangs the same way; a stop in the middle of it.
        RunEventsFor(std::max(300, static_cast<int>(m_session->m_workerDefaults.reconnectEveryMs) + 300));
        const auto asked = Clock::now();
        ASSERT_TRUE(StopSession(5000));
        EXPECT_LT(Clock::now() - asked, 1s);
    }
}

TEST_F(NetworkSessionTest, TheSubStreamIsLookedAtForMotionAndTheMainStreamRecorded)
{
    REQUIRE_CAMERA_TOOL();
    RtspCamera camera({.size = "640x480", .rate = 15, .sub = "160x120"});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    AddNetworkCamera(0, camera.Address(), true, camera.Address("/sub"));
    g_settings.WriteInt("detect", "motion", 1);
    g_settings.WriteInt("detect", "face", 0);
    Start();
    // The ball of the test picture moves all the time.
    const bool moving = WaitUntil([this] { return !m_canvases.empty() && m_canvases[0]->Motion(); }, 20000);
    ASSERT_TRUE(WaitUntil(
        [this] {
            return FirstChannel() && FirstChannel()->SubStream() && FirstChannel()->SubStream()->Pictures() > 10;
        },
        20000));
    const cv::Mat shown = m_canvases[0]->Snapshot();
    // A snapshot is the main stream's current picture, decoded from its last key frame.
    ASSERT_TRUE(m_session->RequestSnapshot());
    ASSERT_TRUE(WaitUntil([this] { return !FilesIn(m_recordFolder, QStringLiteral("*.jpg")).empty(); }, 10000));
    const cv::Mat snapshot = cv::imread(FilesIn(m_recordFolder, QStringLiteral("*.jpg")).front());
    EXPECT_EQ(snapshot.size(), cv::Size(640, 480));
    ASSERT_TRUE(StopSession(10000));
    EXPECT_TRUE(moving) << "motion seen in the sub-stream";
    EXPECT_FALSE(shown.empty()) << "the cell shows the sub-stream's picture";
    const auto files = Recordings(QStringLiteral("*.mkv"));
    ASSERT_EQ(files.size(), 1u);
    const auto probe = RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width",
                                "-of", "csv=p=0", files[0]});
    EXPECT_EQ(std::atoi(probe.out.c_str()), 640) << "the main stream is what is recorded";
    const auto events = ReadEventFile(EventFilePath(files[0]));
    ASSERT_TRUE(events.has_value());
    EXPECT_FALSE(events->events.empty()) << "the motion is in the recording's event file";
}

// A sub-stream whose scene the test decides as it goes: ffmpeg codes the
// pictures the test writes into a pipe (320x240 at 15 a second, a key frame
// every second, none put in where the picture changes) and serves them as a
// live MPEG-TS over HTTP to one viewer. The scene is still until Move(); from
// then on a bright square crosses it.
class ScriptedSubStream {
public:
    explicit ScriptedSubStream(const std::string& fifo) : m_fifo(fifo), m_port(UnusedLoopbackPort())
    {
        ::mkfifo(m_fifo.c_str(), 0600);
        m_ffmpeg.Start({"ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "gray", "-s", "320x240",
                        "-framerate", "15", "-i", m_fifo, "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                        "zerolatency", "-g", "15", "-keyint_min", "15", "-sc_threshold", "0", "-bf", "0", "-pix_fmt",
                        "yuv420p", "-flush_packets", "1", "-muxdelay", "0", "-muxpreload", "0", "-f", "mpegts",
                        "-listen", "1", Address()});
        m_writer = std::jthread([this](std::stop_token stop) { Write(stop); });
    }
    ~ScriptedSubStream()
    {
        m_writer.request_stop();
        m_ffmpeg.Kill();
        m_writer = {};
        ::unlink(m_fifo.c_str());
    }

    std::string Address() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/sub.ts"; }
    // The square starts to move with the next picture; when that picture went
    // to ffmpeg (steady clock), or no time when none went within 5 s (ffmpeg
    // ended, or never read).
    Clock::time_point Move()
    {
        m_move = true;
        const auto until = Clock::now() + 5s;
        while (m_movedAt.load() == Clock::time_point{} && m_writing.load() && Clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        return m_movedAt.load();
    }
    // The scene is still again from the next picture on.
    void Still() { m_move = false; }

private:
    void Write(std::stop_token stop)
    {
        // ffmpeg ending while a picture is half written must end this thread, not the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // Without a reader a blocking open would wait for ever, also for an
        // ffmpeg that never started: looked at again until it opens its end.
        int fd = -1;
        while (fd < 0 && !stop.stop_requested()) {
            fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno != ENXIO) {
                m_writing = false;
                return;
            }
            if (fd < 0) {
                std::this_thread::sleep_for(10ms);
            }
        }
        if (fd < 0) {
            m_writing = false;
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        cv::Mat scene(240, 320, CV_8UC1);
        for (int row = 0; row < scene.rows; ++row) {
            for (int column = 0; column < scene.cols; ++column) {
                scene.at<uint8_t>(row, column) = static_cast<uint8_t>(60 + (row + column) / 6);
            }
        }
        auto next = Clock::now();
        for (int picture = 0, moved = 0; !stop.stop_requested(); ++picture) {
            cv::Mat frame = scene.clone();
            if (m_move.load()) {
                const int x = 20 + (moved * 6) % 240;
                cv::rectangle(frame, cv::Rect(x, 90, 40, 40), cv::Scalar(235), cv::FILLED);
                if (moved++ == 0) {
                    m_movedAt = Clock::now();
                }
            }
            size_t done = 0;
            const size_t size = frame.total();
            while (done < size) {
                const ssize_t written = ::write(fd, frame.data + done, size - done);
                if (written <= 0) {
                    ::close(fd);
                    m_writing = false;
                    return;
                }
                done += static_cast<size_t>(written);
            }
            next += std::chrono::microseconds(1000000 / 15);
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
        m_writing = false;
    }

    std::string m_fifo;
    int m_port;
    ChildProcess m_ffmpeg;
    std::atomic<bool> m_move{false};
    std::atomic<bool> m_writing{true};
    std::atomic<Clock::time_point> m_movedAt{};
    std::jthread m_writer;
};

// With the window hidden, a still sub-stream costs its key frames alone; a
// movement that starts in it is still seen within a second or so (the next
// key frame), and from then on every picture is decoded again.
TEST_F(NetworkSessionTest, MotionStartingInAStillSubStreamIsSeenPromptlyWhileOnlyItsKeyFramesAreDecoded)
{
    REQUIRE_CAMERA_TOOL();
    RtspCamera camera({.size = "320x240", .rate = 15});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    ScriptedSubStream sub(TempPath("sub.fifo"));
    AddNetworkCamera(0, camera.Address(), true, sub.Address());
    g_settings.WriteInt("detect", "motion", 1);
    g_settings.WriteInt("detect", "face", 0);
    Start();
    ASSERT_FALSE(m_canvases.empty());
    m_canvases[0]->SetShown(false);  // the window in the tray
    SubStreamReader* reader = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        reader = FirstChannel() ? FirstChannel()->SubStream() : nullptr;
        return reader != nullptr && reader->Pictures() > 0;
    }, 20000));
    // Past the first looks, while nothing moves: about one picture a second is decoded, not fifteen.
    RunEventsFor(3500);
    const uint64_t decodedBefore = reader->Decoded();
    RunEventsFor(3000);
    const uint64_t stillDecoded = reader->Decoded() - decodedBefore;
    EXPECT_FALSE(m_canvases[0]->Motion());
    EXPECT_LE(stillDecoded, 12u) << "in 3 s of a still scene at 15 pictures a second";
    EXPECT_GE(stillDecoded, 2u) << "the key frames are looked at";

    const Clock::time_point moved = sub.Move();
    ASSERT_NE(moved, Clock::time_point{}) << "the sub-stream took no more pictures";
    ASSERT_TRUE(WaitUntil([this] { return m_canvases[0]->Motion(); }, 6000)) << "the movement was never seen";
    const auto seenAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - moved);
    std::printf("movement seen %lld ms after it started\n", static_cast<long long>(seenAfter.count()));
    // The next key frame within a second, the look at it and two more a tenth of a second apart, the way through ffmpeg.
    EXPECT_LE(seenAfter.count(), 2000);
    const uint64_t movingBefore = reader->Decoded();
    RunEventsFor(2000);
    EXPECT_GE(reader->Decoded() - movingBefore, 24u) << "every picture while it moves";
    ASSERT_TRUE(StopSession(10000));
}

TEST_F(NetworkSessionTest, TheReviewFindsExportsAndShowsARecordingOfTheCamerasOwnStream)
{
    REQUIRE_CAMERA_TOOL();
    RtspCamera camera({.rate = 15, .gopSeconds = 1.0, .audio = "aac"});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    AddNetworkCamera(0, camera.Address(), true);
    Start();
    ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() >= 60; }, 30000));
    ASSERT_TRUE(StopSession(10000));
    const auto files = Recordings(QStringLiteral("*.mkv"));
    ASSERT_EQ(files.size(), 1u);
    const int number = m_firstStream + 1;

    RecordingStore store(m_recordFolder);
    const auto days = store.Days();
    ASSERT_EQ(days.size(), 1u);
    const auto recordings = store.RecordingsOn(days.front());
    ASSERT_EQ(recordings.size(), 1u);
    const RecordingInfo& info = recordings.front();
    EXPECT_TRUE(info.Matroska());
    EXPECT_TRUE(info.complete);
    EXPECT_EQ(info.frames, CountPackets(files[0]).video) << "every picture, from the event file alone";
    EXPECT_FALSE(info.positions.empty());
    const auto spans = SpansOf(info);
    ASSERT_EQ(spans.size(), 1u);
    const RecordedSpan& span = spans.front();

    // The picture of a moment: the frame taken then, decoded from the camera's stream.
    const PictureResult picture = PictureAt(store, number, span.TimeOf(20) + 1);
    ASSERT_TRUE(picture.ok) << picture.error;
    EXPECT_EQ(picture.frame, 20);
    EXPECT_EQ(picture.bgr.size(), cv::Size(320, 240));

    // A span copied as it is, with its sound, from the key frame at or before its start.
    const std::vector<std::string> recorded = PictureSums(files[0]);
    const std::string copied = TempPath("copy.mkv");
    ASSERT_EQ(ExportExtension(store, number, span.TimeOf(20), span.TimeOf(40)), ".mkv");
    const ExportResult copy = ExportWallSpan(store, number, span.TimeOf(20), span.TimeOf(40), copied);
    ASSERT_TRUE(copy.ok) << copy.error;
    EXPECT_LE(copy.startMs, span.TimeOf(20));
    EXPECT_GE(copy.frames, 21);
    EXPECT_LE(copy.frames, 21 + 15) << "at most a key-frame interval before";
    const PacketCounts copiedCounts = CountPackets(copied);
    EXPECT_EQ(copiedCounts.videoCodec, "h264");
    EXPECT_EQ(copiedCounts.video, copy.frames);
    EXPECT_GT(copiedCounts.audio, 0) << "with its sound";
    EXPECT_GE(RunWithin(recorded, PictureSums(copied)), 0) << "the recording's own pictures";

    // With the time put in: encoded again from the moment asked for (the
    // pictures before it, back to the key frame, are only decoded), the sound copied.
    const std::string labelled = TempPath("labelled.mkv");
    const PictureLabel stamp = [](YuvFrame& frame) {
        StampTimeLabel(frame, TimeLabelText(static_cast<std::time_t>(frame.wallMs / 1000)),
                       LabelOrigin(frame.Width(), frame.Height()));
    };
    const ExportResult label = ExportWallSpan(store, number, span.TimeOf(20), span.TimeOf(40), labelled, stamp);
    ASSERT_TRUE(label.ok) << label.error;
    EXPECT_EQ(label.startMs, span.TimeOf(20));
    EXPECT_EQ(label.frames, 21);
    EXPECT_EQ(label.endMs, span.TimeOf(40));
    const PacketCounts labelledCounts = CountPackets(labelled);
    EXPECT_EQ(labelledCounts.videoCodec, "mpeg4");
    EXPECT_EQ(labelledCounts.video, label.frames);
    EXPECT_GT(labelledCounts.audio, 0);
    cv::VideoCapture capture(labelled, cv::CAP_FFMPEG);
    cv::Mat frame;
    ASSERT_TRUE(capture.read(frame));
    EXPECT_GT(RedLabelPixels(frame), 0) << "the time is in the picture";

    EXPECT_FALSE(ExportWallSpan(store, number, span.TimeOf(20), span.TimeOf(40), TempPath("wrong.avi")).ok)
        << "the camera's stream does not go into an AVI";
}

TEST_F(NetworkSessionTest, RecordingOnMotionKeepsTheCamerasPacketsInMemoryUntilSomethingMoves)
{
    REQUIRE_CAMERA_TOOL();
    RtspCamera camera({.rate = 15, .gopSeconds = 0.5, .audio = "aac"});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    // The test camera's ball moves all the time: with every zone masked nothing can raise motion.
    for (const bool masked : {true, false}) {
        SCOPED_TRACE(masked ? "nothing can move" : "the ball moves");
        QDir(QString::fromStdString(m_recordFolder)).removeRecursively();
        QDir().mkpath(QString::fromStdString(m_recordFolder));
        AddCameraOnMotion(camera.Address(), masked);
        Start();
        ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesRead.load() >= 45; }, 20000));
        ASSERT_TRUE(StopSession(10000));
        const auto files = Recordings(QStringLiteral("*.mkv"));
        if (masked) {
            EXPECT_TRUE(files.empty()) << "nothing moved, nothing is recorded";
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        const MatroskaLayout layout = ReadMatroskaLayout(files[0], true);
        const auto first = std::find_if(layout.blocks.begin(), layout.blocks.end(),
                                        [&](const MatroskaBlock& block) { return block.track == layout.videoTrack; });
        ASSERT_NE(first, layout.blocks.end());
        EXPECT_TRUE(first->key) << "the file starts at a key frame kept in memory";
        EXPECT_EQ(DecodeComplaints(files[0]), "");
        const auto events = ReadEventFile(EventFilePath(files[0]));
        ASSERT_TRUE(events.has_value());
        EXPECT_FALSE(events->events.empty());
    }
}

// Hours that record all the time record whether or not anybody looks at the
// pictures: with motion off and the window in the tray no picture is decoded,
// and the hours alone say when to record.
TEST_F(NetworkSessionTest, AScheduleRecordsItsContinuousHoursWhileNoPictureIsLookedAt)
{
    REQUIRE_CAMERA_TOOL();
    RtspCamera camera({.rate = 15, .gopSeconds = 0.5});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "the cell is shown" : "the window is in the tray");
        QDir(QString::fromStdString(m_recordFolder)).removeRecursively();
        QDir().mkpath(QString::fromStdString(m_recordFolder));
        m_cellsShown = shown;
        AddNetworkCamera(0, camera.Address(), true);
        CameraSettings own;
        own.motion = false;
        own.mode = RecordingMode::Schedule;  // every hour continuous
        WriteCameraSettings(g_settings, "cam-stream" + std::to_string(0), own);
        Start();
        ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesRead.load() >= 30; }, 20000));
        const uint64_t written = FirstChannel()->m_framesWritten.load();
        ASSERT_TRUE(StopSession(10000));
        EXPECT_GT(written, 0u);
        const auto files = Recordings(QStringLiteral("*.mkv"));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(DecodeComplaints(files[0]), "");
    }
}

// A recording on motion of a camera recorded as it sends ends while the
// session goes on: the file is finished (its index written) and plays, and
// the next movement starts a file of its own.
TEST_F(NetworkSessionTest, ARecordingOnMotionEndsInAFinishedFileWhileTheCameraGoesOn)
{
    ScriptedSubStream scene(TempPath("scene.fifo"));
    AddCameraOnMotion(scene.Address());
    Start();
    ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesRead.load() >= 45; }, 20000));
    EXPECT_TRUE(Recordings(QStringLiteral("*.mkv")).empty()) << "nothing moved yet";
    for (size_t movement = 1; movement <= 2; ++movement) {
        SCOPED_TRACE("movement " + std::to_string(movement));
        scene.Move();
        ASSERT_TRUE(WaitUntil([&] { return Recordings(QStringLiteral("*.mkv")).size() >= movement; }, 6000));
        RunEventsFor(1000);
        scene.Still();
        const std::string file = Recordings(QStringLiteral("*.mkv")).back();
        EXPECT_TRUE(WaitUntil([&] { return InspectMatroska(file) == MatroskaCondition::Complete; }, 8000))
            << "the file of the movement is finished while the camera goes on: " << file;
        EXPECT_EQ(DecodeComplaints(file), "");
    }
    ASSERT_TRUE(StopSession(10000));
}

// The program itself records a camera as it sends and is killed: the file
// plays without repair, lost at most the last second, and the next start
// repairs it where it lies.
class NetworkProgramTest : public IsolatedSettingsTest {};

TEST_F(NetworkProgramTest, SigkillLosesAtMostASecondAndTheFilePlaysThenIsRepairedInPlace)
{
    REQUIRE_CAMERA_TOOL();
    RtspCamera camera({.rate = 25, .audio = "aac"});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    const std::string records = TempPath("rec");
    QDir().mkpath(QString::fromStdString(records));
    QDir().mkpath(QString::fromStdString(TempPath("run")));
    {
        QSettings settings(QString::fromStdString(ConfigDir()) +
                               QStringLiteral("/应用程序向导生成的本地应用程序/Orvane摄像头监控录像软件2016.conf"),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("main/savepath"), QString::fromStdString(records));
        settings.setValue(QStringLiteral("detect/motion"), 0);
        settings.setValue(QStringLiteral("camera/stream0"), QString::fromStdString(camera.Address()));
        settings.setValue(QStringLiteral("camera/streamcopy0"), 1);
    }
    ::setenv("XDG_RUNTIME_DIR", TempPath("run").c_str(), 1);
    const std::string copy = TempPath("ffmpeg.mkv");
    ChildProcess ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", camera.Address(), "-c",
                         "copy", "-flush_packets", "1", "-y", copy});
    // The camera starts its picture over for each viewer that joins: ffmpeg
    // must be watching before the recorder joins, or the recording does not
    // lie within its copy. Flushing each packet, its file grows
    // once it plays.
    {
        const auto watching = Clock::now() + 15s;
        struct stat info {};
        while ((::stat(copy.c_str(), &info) != 0 || info.st_size == 0) && Clock::now() < watching) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_GT(info.st_size, 0) << "ffmpeg never played the camera";
    }
    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start({LUMVEX_BINARY, "--headless"}, TempPath("recorder.log")));
    // Until it has recorded a few seconds.
    std::string file;
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
        std::this_thread::sleep_for(200ms);
        const QDir root(QString::fromStdString(records));
        for (const QString& day : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const QString& name : QDir(root.filePath(day)).entryList({QStringLiteral("*.mkv")})) {
                file = QDir(root.filePath(day)).filePath(name).toStdString();
            }
        }
        struct stat info {};
        if (!file.empty() && ::stat(file.c_str(), &info) == 0 && info.st_size > 40000) {
            break;
        }
    }
    ASSERT_FALSE(file.empty()) << "nothing recorded";
    std::this_thread::sleep_for(1500ms);
    recorder.Signal(SIGKILL);
    recorder.Reap();
    ffmpeg.Signal(SIGINT);
    ffmpeg.Wait(20s);

    EXPECT_EQ(InspectMatroska(file), MatroskaCondition::Unfinished);
    EXPECT_EQ(DecodeComplaints(file), "") << "the cut file plays without repair";
    const std::vector<std::string> ours = PictureSums(file);
    const std::vector<std::string> theirs = PictureSums(copy);
    const long at = RunWithin(theirs, ours);
    ASSERT_GE(at, 0) << "our pictures are a run of the camera's";
    // ffmpeg, stopped right after the kill, has what the camera sent until then.
    const long after = static_cast<long>(theirs.size()) - at - static_cast<long>(ours.size());
    EXPECT_LE(after, 25 + 5) << "a second at 25 pictures a second, and the moment ffmpeg took to stop";

    // The next start repairs it where it lies, and the review sees every picture.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const auto unfinished = FindUnfinishedRecordings(records, std::chrono::system_clock::now());
    ASSERT_EQ(unfinished.size(), 1u);
    const RepairOutcome repaired = RepairRecording(unfinished[0]);
    ASSERT_TRUE(repaired.repaired) << repaired.error;
    struct stat afterwards {};
    ASSERT_EQ(::stat(file.c_str(), &afterwards), 0);
    EXPECT_EQ(afterwards.st_ino, before.st_ino) << "repaired in place, not copied";
    EXPECT_LT(afterwards.st_size - before.st_size, before.st_size / 50) << "only the index was added";
    EXPECT_EQ(InspectMatroska(file), MatroskaCondition::Complete);
    EXPECT_TRUE(HasCues(file));
    EXPECT_EQ(PictureSums(file), ours);
    EXPECT_EQ(repaired.frames, static_cast<int64_t>(ours.size()));
    RecordingStore store(records);
    const auto days = store.Days();
    ASSERT_FALSE(days.empty());
    const auto recordings = store.RecordingsOn(days.front());
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_TRUE(recordings[0].complete);
    EXPECT_EQ(recordings[0].frames, static_cast<int64_t>(ours.size())) << "the event file learnt the last picture";
}

TEST_F(NetworkProgramTest, ARepairCutOffItselfIsDoneAgain)
{
    REQUIRE_CAMERA_TOOL();
    RtspCamera camera({.audio = "aac"});
    ASSERT_TRUE(camera.Ready()) << camera.Errors();
    // A recording cut off by a kill, made by the writer as the program makes it.
    const std::string file = TempPath("cut.mkv");
    {
        NetworkSource source(camera.Address());
        ASSERT_TRUE(source.Open()) << source.Error();
        MatroskaWriter writer;
        const std::string written = TempPath("written.mkv");
        ASSERT_EQ(writer.Open(written, source.Tracks()), MatroskaWriter::OpenResult::Opened);
        while (writer.VideoPacketsWritten() < 40) {
            MediaPacket packet;
            ASSERT_EQ(source.Read(packet), NetworkSource::ReadResult::Packet);
            writer.Write(packet);
        }
        // What the system holds while it is written is what a killed recorder leaves.
        std::filesystem::copy_file(written, file);
    }
    const std::vector<std::string> before = PictureSums(file);
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(RepairMatroska(file).repaired);
    // Cut off just before the last step: the segment's size is unknown again.
    const MatroskaLayout layout = ReadMatroskaLayout(file, false);
    {
        std::fstream patch(file, std::ios::in | std::ios::out | std::ios::binary);
        patch.seekp(static_cast<std::streamoff>(layout.segmentSizeAt));
        const char unknown[8] = {0x01, '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF'};
        patch.write(unknown, sizeof unknown);
    }
    ASSERT_EQ(InspectMatroska(file), MatroskaCondition::Unfinished);
    struct stat once {};
    ::stat(file.c_str(), &once);
    const MatroskaRepairOutcome again = RepairMatroska(file);
    ASSERT_TRUE(again.repaired) << again.error;
    struct stat twice {};
    ::stat(file.c_str(), &twice);
    EXPECT_EQ(twice.st_size, once.st_size) << "the index is written once, over the one cut off";
    EXPECT_EQ(InspectMatroska(file), MatroskaCondition::Complete);
    EXPECT_TRUE(HasCues(file));
    EXPECT_EQ(PictureSums(file), before);
}

}  // namespace
