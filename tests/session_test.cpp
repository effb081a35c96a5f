#include "record/RecordingNames.h"
#include "record/Ticks.h"
#include "record/EventFile.h"
#include "tests/SceneFixture.h"
#include "tests/SessionFixture.h"
#include "tests/TestPorts.h"
#include "tests/TestHttpServer.h"

#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iterator>

namespace {


TEST_F(SessionTest, RecordsEveryStreamWithTheTimeAndTakesSnapshots)
{
    AddStream(0, TestPipeline(640, 480, 15), "门口");
    AddStream(1, TestPipeline(320, 240, 10));
    g_settings.WriteString("camera", "streamsize1", "320x240");
    const std::time_t started = std::time(nullptr);
    const auto startTicks = std::chrono::steady_clock::now();
    Start();

    EXPECT_EQ(m_session->m_bStopped, 0);
    EXPECT_FALSE(m_startEnabled);
    EXPECT_EQ(g_grid.rows.load(), 1);
    EXPECT_EQ(g_grid.cols.load(), 2);
    EXPECT_EQ(g_settings.ReadInt("main", "row", 0), 1) << "a grid chosen anew is stored";
    EXPECT_EQ(g_grid.cellWidth.load(), 320);
    ASSERT_EQ(m_canvases.size(), 2u);
    EXPECT_EQ(m_canvases[0]->Text(), "门口 #" + std::to_string(m_firstStream + 1));
    EXPECT_EQ(m_session->CameraName(m_firstStream + 1), "门口") << "the tray calls it by its name";
    EXPECT_EQ(m_session->CameraName(m_firstStream + 3), "摄像头" + std::to_string(m_firstStream + 3)) << "none such";
    EXPECT_EQ(m_cellRects[1].x, 322);
    EXPECT_TRUE(StatusSeen(1, "视频设备：2个 排列布局：1行2列"));
    EXPECT_TRUE(StatusSeen(0, "正在监控录像中……"));

    RunEventsFor(1500);
    EXPECT_TRUE(m_canvases[0]->Recording()) << "the cell shows that its camera records";
    EXPECT_TRUE(m_session->RequestSnapshot());
    ASSERT_TRUE(WaitUntil([this] { return FilesIn(m_recordFolder, QStringLiteral("*.jpg")).size() == 2; }, 3000));
    EXPECT_EQ(m_canvases[0]->Snapshots(), 1u) << "and flashes for a snapshot";
    RunEventsFor(1500);
    // The options name another folder meanwhile; this session's files stay where they are.
    g_settings.savepath = TempPath("elsewhere/");
    ASSERT_TRUE(StopSession());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTicks).count();

    EXPECT_TRUE(StatusSeen(0, "监控录像已停止"));
    EXPECT_TRUE(StatusSeen(1, "录像文件保存在：" + m_recordFolder)) << "the folder the files were written to";
    EXPECT_FALSE(StatusSeen(1, "录像文件保存在：" + TempPath("elsewhere/")));
    EXPECT_TRUE(StatusSeen(1, "截图文件保存在：" + m_recordFolder));
    EXPECT_TRUE(m_startEnabled);
    EXPECT_EQ(m_cellsDestroyed, 1);
    EXPECT_TRUE(m_session->Channels().empty());
    EXPECT_EQ(m_session->ReadMonitorState(), MS_STOPPED);

    // The day folder and file names come from the session's start time.
    const std::string day = DayFolder(m_recordFolder, started);
    const auto recordings = AllRecordings();
    ASSERT_EQ(recordings.size(), 2u);
    for (int camera = 0; camera < 2; ++camera) {
        const std::string& path = recordings[camera];
        EXPECT_EQ(path.substr(0, day.size()), day);
        EXPECT_TRUE(IsRecordingFileName(QFileInfo(QString::fromStdString(path)).fileName().toStdString())) << path;
        EXPECT_NE(path.find("#" + std::to_string(m_firstStream + camera + 1) + ".avi"), std::string::npos) << path;

        const Recording recording = ReadRecording(path);
        ASSERT_TRUE(recording.opened) << path;
        const int fps = camera == 0 ? 15 : 10;
        EXPECT_EQ(recording.size, camera == 0 ? cv::Size(640, 480) : cv::Size(320, 240));
        EXPECT_EQ(recording.fourcc, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'));
        EXPECT_GT(recording.frames, seconds * fps * 0.6) << path;
        EXPECT_LT(recording.frames, seconds * fps * 1.2) << path;
        EXPECT_GT(RedLabelPixels(recording.last), 60) << "the label is recorded";
    }
    const auto snapshots = FilesIn(m_recordFolder, QStringLiteral("*.jpg"));
    ASSERT_EQ(snapshots.size(), 2u);
    // One from each camera; each may fall in another second, so either name may sort first.
    const std::string first = "]#" + std::to_string(m_firstStream + 1) + ".jpg";
    const std::string second = "]#" + std::to_string(m_firstStream + 2) + ".jpg";
    const bool inOrder = snapshots[0].find(first) != std::string::npos;
    EXPECT_NE((inOrder ? snapshots[0] : snapshots[1]).find(first), std::string::npos) << snapshots[0];
    EXPECT_NE((inOrder ? snapshots[1] : snapshots[0]).find(second), std::string::npos) << snapshots[1];
    EXPECT_GT(RedLabelPixels(cv::imread(inOrder ? snapshots[0] : snapshots[1])), 60);

    // Each cell shows the scaled picture.
    const cv::Mat cell = m_canvases[0]->Snapshot();
    EXPECT_GE(cell.cols, 320);
    EXPECT_GE(cell.rows, 480);
}

TEST_F(SessionTest, NoLabelWhenTheSwitchIsOff)
{
    g_settings.WriteInt("main", "tmlabel", 0);
    AddStream(0, TestPipeline(640, 480, 15));
    Start();
    RunEventsFor(1200);
    ASSERT_TRUE(StopSession());
    const auto recordings = AllRecordings();
    ASSERT_EQ(recordings.size(), 1u);
    const Recording recording = ReadRecording(recordings[0]);
    ASSERT_GT(recording.frames, 5);
    EXPECT_LT(RedLabelPixels(recording.last), 5);
}

TEST_F(SessionTest, ASourceThatFailsToOpenSaysSoWhileTheOthersRecord)
{
    AddStream(0, "nosuchelement ! appsink", "坏的");
    AddStream(1, TestPipeline(320, 240, 15));
    Start();
    ASSERT_TRUE(WaitUntil([this] { return m_canvases[0]->Text().find("设备打开失败") != std::string::npos; }, 5000));
    EXPECT_EQ(m_canvases[0]->Text().rfind("坏的 #", 0), 0u) << "the failure text follows the cell's own text";
    EXPECT_NE(m_canvases[0]->Text().find("\n【设备打开失败：0x8007001f】\n"), std::string::npos);
    RunEventsFor(1000);
    ASSERT_TRUE(StopSession());
    const auto recordings = AllRecordings();
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_NE(recordings[0].find("#" + std::to_string(m_firstStream + 2) + ".avi"), std::string::npos);
    EXPECT_GT(ReadRecording(recordings[0]).frames, 5);
}

TEST_F(SessionTest, AFolderThatCannotHoldRecordingsIsReportedNotShownAsRecording)
{
    // The recording folder is a file: no day folder, no recording can be made in it.
    const std::string notAFolder = TempPath("not-a-folder");
    std::ofstream(notAFolder) << "x";
    m_recordFolder = notAFolder;
    AddStream(0, TestPipeline(160, 120, 10));
    Start();
    ASSERT_TRUE(WaitUntil([this] { return StatusSeen(0, "录像写入失败！"); }, 5000));
    ASSERT_TRUE(WaitUntil([this] { return m_canvases[0]->Text().find("录像写入失败") != std::string::npos; }, 5000));
    bool told = false;
    for (const std::string& text : m_status[1]) {
        told = told || text.find("录像写入失败：录像文件夹不存在") != std::string::npos;
    }
    EXPECT_TRUE(told);
    ASSERT_TRUE(StopSession());
    ASSERT_EQ(m_session->LastTotals().size(), 1u);
    EXPECT_GT(m_session->LastTotals()[0].framesRead, 0u) << "the camera still shows its picture";
    EXPECT_EQ(m_session->LastTotals()[0].framesWritten, 0u);
}

// A camera whose library throws while it opens is tried again like one that
// does not answer; the other cameras record and the stop is prompt.
TEST_F(SessionTest, ACameraThatThrowsWhileOpeningIsTriedAgainNotTheEndOfTheProgram)
{
    struct Throwing : FrameSource {
        explicit Throwing(std::shared_ptr<std::atomic<int>> opens) : opens(std::move(opens)) {}
        bool Open() override
        {
            ++*opens;
            throw std::runtime_error("the driver said no");
        }
        bool Read(YuvFrame&, std::chrono::milliseconds) override { return false; }
        std::shared_ptr<std::atomic<int>> opens;
    };
    AddStream(0, "throwing");
    AddStream(1, TestPipeline(160, 120, 10));
    const int broken = m_firstStream;
    auto opens = std::make_shared<std::atomic<int>>(0);
    m_session->m_workerDefaults.reconnectEveryMs = 200;
    m_session->m_sourceFactory = [broken, opens](const CameraChoice& camera) -> std::unique_ptr<FrameSource> {
        return camera.deviceIndex == broken ? std::make_unique<Throwing>(opens) : nullptr;
    };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return opens->load() >= 3; }, 5000)) << "it is tried again";
    ASSERT_TRUE(WaitUntil([this] { return m_session->Channels().size() == 2 && m_session->Channels()[1]->m_framesWritten.load() > 5; }, 5000));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(StopSession());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    EXPECT_EQ(AllRecordings().size(), 1u) << "the camera that never opened has no file";
}

// Links named like the files a session is about to write (its event file,
// its snapshot), pointing out of the recording folder: they are left alone,
// their targets untouched, and the session writes under names of its own.
TEST_F(SessionTest, LinksNamedLikeOurFilesAreNeverWrittenThrough)
{
    AddStream(0, TestPipeline(160, 120, 10));
    const std::string number = std::to_string(m_firstStream + 1);
    const std::string outside = TempPath("outside.txt");
    std::ofstream(outside) << "keep";
    const std::time_t now = std::time(nullptr);
    for (std::time_t second = now; second < now + 4; ++second) {
        const std::string day = DayFolder(m_recordFolder, second);
        QDir().mkpath(QString::fromStdString(day));
        const std::string events = RecordingFileName(day, second, m_firstStream);
        ::symlink(outside.c_str(), EventFilePath(events).c_str());
        ::symlink(outside.c_str(), SnapshotFileName(m_recordFolder, second, m_firstStream).c_str());
    }
    Start();
    ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() > 5; }, 5000));
    EXPECT_TRUE(m_session->RequestSnapshot());
    ASSERT_TRUE(WaitUntil([this] { return m_canvases[0]->Snapshots() == 1; }, 5000));
    ASSERT_TRUE(StopSession());
    std::ifstream in(outside);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep") << "nothing was written through a link";
    const auto recordings = AllRecordings();
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_NE(recordings[0].find(" (2).avi"), std::string::npos) << "a name of its own: " << recordings[0];
    const auto contents = ReadEventFile(EventFilePath(recordings[0]));
    ASSERT_TRUE(contents) << "its event file is beside it";
    EXPECT_FALSE(contents->timeMap.empty());
    bool snapshot = false;
    for (const QString& name : QDir(QString::fromStdString(m_recordFolder)).entryList({QStringLiteral("*.jpg")}, QDir::Files)) {
        QFileInfo info(QDir(QString::fromStdString(m_recordFolder)).filePath(name));
        snapshot = snapshot || (!info.isSymLink() && name.contains(QStringLiteral(" (2)")));
    }
    EXPECT_TRUE(snapshot) << "the snapshot went under a name of its own";
}

TEST_F(SessionTest, AFrameThatThrowsCostsThatFrameOnlyAndEveryFileStaysIntact)
{
    AddStream(0, "scripted");
    AddStream(1, TestPipeline(320, 240, 15));
    const int broken = m_firstStream;
    m_session->m_sourceFactory = [broken](const CameraChoice& camera) -> std::unique_ptr<FrameSource> {
        if (camera.deviceIndex != broken) {
            return nullptr;
        }
        ScriptedSource::Script script;
        script.throwEvery = 10;
        return std::make_unique<ScriptedSource>(script);
    };
    Start();
    ASSERT_TRUE(WaitUntil([this] { return m_canvases[0]->Text().find("画面处理出错") != std::string::npos; }, 5000));
    RunEventsFor(2000);
    ASSERT_TRUE(StopSession());
    const auto totals = m_session->LastTotals();
    ASSERT_EQ(totals.size(), 2u);
    const auto recordings = AllRecordings();
    ASSERT_EQ(recordings.size(), 2u);
    for (size_t index = 0; index < recordings.size(); ++index) {
        const FileContents contents = ReadNumberedFile(recordings[index]);
        EXPECT_TRUE(contents.opened) << recordings[index];
        EXPECT_EQ(contents.numbers.size(), totals[index].framesWritten) << recordings[index];
        EXPECT_GT(totals[index].framesWritten, 20u);
    }
    // Every frame but the ones that threw, in order (frame 0 went to the size probe).
    const FileContents scripted = ReadNumberedFile(recordings[0]);
    std::vector<int> expected;
    for (int number = 1; expected.size() < scripted.numbers.size(); ++number) {
        if (number % 10 != 9) {
            expected.push_back(number);
        }
    }
    EXPECT_EQ(scripted.numbers, expected);
}

TEST_F(SessionTest, ANewFileInTheSameSecondGetsItsOwnNameAndReplacesNothing)
{
    AddStream(0, "scripted");
    m_session->m_sourceFactory = [](const CameraChoice&) -> std::unique_ptr<FrameSource> {
        ScriptedSource::Script script;
        script.fps = 30;
        script.newSizeAfter = 3;  // well within the second the session started in
        return std::make_unique<ScriptedSource>(script);
    };
    // Whatever second the files start in, a recording of that name is there already.
    const std::time_t now = std::time(nullptr);
    const std::string dayFolder = DayFolder(m_recordFolder, now);
    QDir().mkpath(QString::fromStdString(dayFolder));
    std::vector<std::string> placeholders;
    for (std::time_t second = now; second < now + 6; ++second) {
        placeholders.push_back(RecordingFileName(dayFolder, second, m_firstStream));
        std::ofstream(placeholders.back()) << "an earlier recording";
    }
    Start();
    RunEventsFor(1500);
    ASSERT_TRUE(StopSession());
    for (const std::string& path : placeholders) {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "an earlier recording") << path << " was replaced";
    }
    std::vector<std::string> recordings;
    for (const std::string& path : AllRecordings()) {
        if (path.find(" (") != std::string::npos) {
            recordings.push_back(path);
            EXPECT_TRUE(IsRecordingFileName(QFileInfo(QString::fromStdString(path)).fileName().toStdString())) << path;
        }
    }
    ASSERT_EQ(recordings.size(), 2u);
    // The first file holds the frames before the size changed (frame 0 went to the size probe).
    const FileContents one = ReadNumberedFile(recordings[0]);
    const FileContents two = ReadNumberedFile(recordings[1]);
    const bool inOrder = !one.numbers.empty() && one.numbers.front() == 1;
    const FileContents& before = inOrder ? one : two;
    const FileContents& after = inOrder ? two : one;
    EXPECT_EQ(before.numbers, (std::vector<int>{1, 2}));
    EXPECT_EQ(before.size, cv::Size(320, 240));
    EXPECT_EQ(after.size, cv::Size(160, 120));
    ASSERT_FALSE(after.numbers.empty());
    EXPECT_EQ(after.numbers.front(), 3);
}

TEST_F(SessionTest, ACellSaysWhyItsStreamDoesNotOpenAndNeverShowsThePassword)
{
    TestHttpServer server([](const std::string& path) -> TestHttpServer::Reply {
        return path == "/locked" ? TestHttpServer::Status(401, "Unauthorized") : TestHttpServer::Status(404, "Not Found");
    });
    const std::string refused = "rtsp://admin:s3cret@127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/cam";
    AddStream(0, "nosuchelement ! appsink");
    AddStream(1, refused);
    AddStream(2, "http://admin:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/locked");
    AddStream(3, server.Url("/gone.mjpg"));
    static std::string logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged += text.toStdString() + "\n"; });
    Start();
    const char* reasons[] = {"视频源描述有误", "连接被拒绝", "用户名或密码不对", "找不到该地址"};
    for (int cell = 0; cell < 4; ++cell) {
        EXPECT_TRUE(WaitUntil([&] { return m_canvases[cell]->Text().find(reasons[cell]) != std::string::npos; }, 15000))
            << cell << ": " << m_canvases[cell]->Text();
        EXPECT_NE(m_canvases[cell]->Text().find("【设备打开失败：0x8007001f】"), std::string::npos) << "after the usual text";
        EXPECT_EQ(m_canvases[cell]->Text().find("s3cret"), std::string::npos);
    }
    ASSERT_TRUE(StopSession(15000));
    qInstallMessageHandler(previous);
    EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
    EXPECT_NE(logged.find("admin:***@"), std::string::npos) << "the log names the camera without its password";
}

TEST_F(SessionTest, ACameraThatCannotOpenYetIsTriedAgainUntilItRecords)
{
    AddStream(0, "scripted", "晚到");
    m_session->m_sourceFactory = [](const CameraChoice&) -> std::unique_ptr<FrameSource> {
        ScriptedSource::Script script;
        script.failedOpens = 2;  // a network camera that boots after the PC
        return std::make_unique<ScriptedSource>(script);
    };
    Start();
    ASSERT_TRUE(WaitUntil([this] { return m_canvases[0]->Text().find("设备打开失败") != std::string::npos; }, 5000));
    EXPECT_EQ(m_session->m_bStopped, 0) << "the session waits for it";
    ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() > 10; }, 8000))
        << "the camera was not tried again";
    EXPECT_EQ(m_canvases[0]->Text(), "晚到 #" + std::to_string(m_firstStream + 1)) << "the failure text is gone";
    ASSERT_TRUE(StopSession());
    ASSERT_EQ(AllRecordings().size(), 1u);
}

// Two numbered streams at 20 fps, segments of `hourMs`, looked at every 100 ms.
void ConfigureTwoScriptedStreamsWithSegments(MonitorSession& session, uint32_t hourMs)
{
    g_settings.WriteInt("main", "rinterval", 1);
    g_settings.WriteString("camera", "stream0", "scripted");
    g_settings.WriteString("camera", "stream1", "scripted");
    session.m_sourceFactory = [](const CameraChoice&) -> std::unique_ptr<FrameSource> {
        ScriptedSource::Script script;
        script.fps = 20;
        return std::make_unique<ScriptedSource>(script);
    };
    session.m_msPerHour = hourMs;
    session.m_timerPeriodMs = 100;
}

TEST_F(SessionTest, ACutChangesFilesBetweenTwoFramesAndLosesNone)
{
    ConfigureTwoScriptedStreamsWithSegments(*m_session, 1200);
    Start();
    // Three cuts; file names change by the second, so wait until four of each are there.
    ASSERT_TRUE(WaitUntil([this] { return AllRecordings().size() >= 8; }, 15000)) << AllRecordings().size();
    ASSERT_TRUE(StopSession());
    const auto totals = m_session->LastTotals();
    ASSERT_EQ(totals.size(), 2u);
    for (int camera = 0; camera < 2; ++camera) {
        const std::string suffix = "#" + std::to_string(m_firstStream + camera + 1) + ".avi";
        std::vector<int> numbers;
        int files = 0;
        for (const std::string& path : AllRecordings()) {
            if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
                const FileContents contents = ReadNumberedFile(path);
                ASSERT_FALSE(contents.numbers.empty()) << path;
                numbers.insert(numbers.end(), contents.numbers.begin(), contents.numbers.end());
                ++files;
            }
        }
        EXPECT_GE(files, 4) << suffix;
        // Frame 0 went to the size probe; from there on, every frame in one of the files, in order.
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.front(), 1);
        for (size_t index = 1; index < numbers.size(); ++index) {
            ASSERT_EQ(numbers[index], numbers[index - 1] + 1) << suffix << " at " << index;
        }
        EXPECT_EQ(numbers.size(), totals[camera].framesWritten);
    }
}

TEST_F(SessionTest, AtACutACameraCanJoinOrLeaveWhileTheOthersGoOn)
{
    ConfigureTwoScriptedStreamsWithSegments(*m_session, 1500);
    Start();
    // By the first cut the second stream is gone and a third one has come.
    const int first = m_firstStream;
    m_session->m_silentSelection = [first] {
        return std::vector<CameraChoice>{{first, 320, 240, "一"}, {first + 2, 320, 240, "三"}};
    };
    g_settings.WriteString("camera", "stream2", "scripted-3");
    ASSERT_TRUE(WaitUntil([this] { return m_session->Channels().size() == 3; }, 8000)) << "nobody joined";
    ASSERT_TRUE(WaitUntil([this] { return m_canvases.size() == 3 && FirstChannel() != nullptr &&
                                          m_session->Channels()[2]->m_framesWritten.load() > 10; }, 8000));
    EXPECT_NE(m_canvases[1]->Text().find("已不在摄像头列表中"), std::string::npos) << m_canvases[1]->Text();
    ASSERT_TRUE(StopSession());
    const auto totals = m_session->LastTotals();
    ASSERT_EQ(totals.size(), 3u);
    EXPECT_EQ(totals[2].deviceIndex, first + 2);
    EXPECT_GT(totals[2].framesWritten, 10u);
    // The camera in both lists lost nothing at the cut.
    std::vector<int> numbers;
    const std::string suffix = "#" + std::to_string(first + 1) + ".avi";
    for (const std::string& path : AllRecordings()) {
        if (path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const auto contents = ReadNumberedFile(path).numbers;
            numbers.insert(numbers.end(), contents.begin(), contents.end());
        }
    }
    ASSERT_FALSE(numbers.empty());
    for (size_t index = 1; index < numbers.size(); ++index) {
        ASSERT_EQ(numbers[index], numbers[index - 1] + 1) << index;
    }
}

TEST_F(SessionTest, AnEmptyListStartsNothing)
{
    m_session->StartSession({});
    EXPECT_EQ(m_session->m_bStopped, 1);
    EXPECT_TRUE(m_status.empty());
    EXPECT_EQ(m_session->m_strRecordFolder, m_recordFolder);
}

TEST_F(SessionTest, AMissingRecordFolderFallsBackToTheDefaultAndAFolderGetsItsSlash)
{
    AddStream(0, TestPipeline(160, 120, 10));
    const std::string typed = TempPath("typed");  // as typed into the options, without a slash
    QDir().mkpath(QString::fromStdString(typed));
    g_settings.Load();
    g_settings.savepath = typed;
    m_session->StartSession(m_session->m_silentSelection());
    EXPECT_EQ(m_session->m_strRecordFolder, typed + "/");
    ASSERT_TRUE(StopSession());
    EXPECT_TRUE(QDir(QString::fromStdString(DayFolder(typed + "/", std::time(nullptr)))).exists());

    g_settings.savepath = TempPath("gone/");
    m_session->StartSession(m_session->m_silentSelection());
    EXPECT_EQ(m_session->m_strRecordFolder, g_settings.GetDefaultRecordFolder());
    EXPECT_EQ(g_settings.ReadString("main", "savepath", ""), m_session->m_strRecordFolder);
    ASSERT_TRUE(StopSession());
}

TEST_F(SessionTest, ARateTheRecordingsCannotTakeIsMadeUsable)
{
    struct Case {
        int stored;
        double recorded;
    };
    // 0 or less is the default; MPEG-4 takes no time base past 65535, and players little past 120.
    const Case cases[] = {{-5, 8.0}, {0, 8.0}, {100000, 120.0}, {65536, 120.0}};
    AddStream(0, TestPipeline(160, 120, 10));
    for (const Case& c : cases) {
        g_settings.WriteInt("main", "fps", c.stored);
        Start();
        ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() > 3; }, 5000));
        ASSERT_TRUE(StopSession());
        const auto recordings = AllRecordings();
        ASSERT_FALSE(recordings.empty());
        const Recording recording = ReadRecording(recordings.back());
        cv::VideoCapture capture(recordings.back());
        ASSERT_TRUE(capture.isOpened()) << c.stored;
        EXPECT_NEAR(capture.get(cv::CAP_PROP_FPS), c.recorded, 0.01) << c.stored;
        EXPECT_GT(recording.frames, 2) << c.stored;
        QDir(QString::fromStdString(m_recordFolder)).removeRecursively();
        QDir().mkpath(QString::fromStdString(m_recordFolder));
    }
}

TEST_F(SessionTest, ASessionRunsWithTheSettingsItStartedWith)
{
    g_settings.WriteInt("main", "fps", 8);
    g_settings.WriteInt("main", "tmlabel", 1);
    AddStream(0, TestPipeline(320, 240, 10));
    Start();
    // The options dialog changes the store while the cameras are still opening.
    const std::string elsewhere = TempPath("elsewhere/");
    QDir().mkpath(QString::fromStdString(elsewhere));
    g_settings.WriteInt("main", "fps", 25);
    g_settings.WriteInt("main", "tmlabel", 0);
    g_settings.WriteSavePath(elsewhere);
    g_settings.savepath = elsewhere;
    ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() > 5; }, 5000));
    EXPECT_TRUE(m_session->RequestSnapshot());
    ASSERT_TRUE(WaitUntil([this] { return FilesIn(m_recordFolder, QStringLiteral("*.jpg")).size() == 1; }, 3000));
    ASSERT_TRUE(StopSession());
    const auto recordings = AllRecordings();
    ASSERT_EQ(recordings.size(), 1u);
    cv::VideoCapture capture(recordings[0]);
    EXPECT_NEAR(capture.get(cv::CAP_PROP_FPS), 8.0, 0.01);
    EXPECT_GT(RedLabelPixels(ReadRecording(recordings[0]).last), 60) << "the label it started with";
    EXPECT_TRUE(FilesIn(elsewhere, QStringLiteral("*.jpg")).empty());
}

TEST_F(SessionTest, AStopStandsWhateverIsAskedAfterIt)
{
    AddStream(0, TestPipeline(160, 120, 10));
    Start();
    ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() > 2; }, 5000));
    EXPECT_TRUE(m_session->RequestStop());
    EXPECT_FALSE(m_session->RequestSnapshot()) << "a snapshot asked after the stop does not replace it";
    EXPECT_EQ(m_session->ReadMonitorState(), MS_STOP);
    ASSERT_TRUE(WaitUntil([this] { return m_session->m_bStopped == 1; }, 5000)) << "the session went on";
}

TEST_F(SessionTest, ASourceThatStopsDeliveringReconnectsWithoutSpinning)
{
    // 20 frames, then the stream ends: every read fails at once until it is reopened.
    AddStream(0, TestPipeline(320, 240, 20, "num-buffers=20"), "断线");
    Start();
    const std::string lostText = "断线 #" + std::to_string(m_firstStream + 1) + "\n信号中断，正在重新连接…";
    ASSERT_TRUE(WaitUntil([&] { return m_canvases[0]->Text() == lostText; }, 5000));

    // While the signal is away the worker sleeps between attempts.
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const auto wallStart = std::chrono::steady_clock::now();
    RunEventsFor(400);
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const auto cpuMs = [](const rusage& usage) {
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
    EXPECT_LT(cpuMs(after) - cpuMs(before), wallMs * 0.5) << "a lost camera must not spin a core";

    // The reopened stream delivers again, into the same file.
    ASSERT_TRUE(WaitUntil([&] { return m_canvases[0]->Text() == "断线 #" + std::to_string(m_firstStream + 1); }, 5000));
    RunEventsFor(300);
    const auto stopAsked = std::chrono::steady_clock::now();
    ASSERT_TRUE(StopSession());
    EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, std::chrono::seconds(2));
    const auto recordings = AllRecordings();
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_GT(ReadRecording(recordings[0]).frames, 25) << "frames from before and after the break";
}

TEST_F(SessionTest, AStopEndsAWorkerThatWaitsForItsCamera)
{
    AddStream(0, TestPipeline(160, 120, 20, "num-buffers=5"));
    m_session->m_workerDefaults.signalLostAfterMs = 60000;
    m_session->m_workerDefaults.reconnectEveryMs = 60000;
    Start();
    RunEventsFor(1000);
    const auto stopAsked = std::chrono::steady_clock::now();
    ASSERT_TRUE(StopSession());
    EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, std::chrono::seconds(1));
}

TEST_F(SessionTest, SegmentsStartNewFilesWithEveryCamera)
{
    g_settings.WriteInt("main", "rinterval", 1);
    AddStream(0, TestPipeline(160, 120, 10));
    AddStream(1, TestPipeline(160, 120, 10));
    m_session->m_msPerHour = 1500;
    m_session->m_timerPeriodMs = 250;
    Start();
    ASSERT_TRUE(WaitUntil([this] { return AllRecordings().size() >= 4; }, 8000));
    EXPECT_EQ(m_session->m_bStopped, 0) << "the next segment runs";
    ASSERT_TRUE(StopSession());
    const auto recordings = AllRecordings();
    ASSERT_GE(recordings.size(), 4u);
    for (const std::string& path : recordings) {
        EXPECT_TRUE(ReadRecording(path).opened) << path;
    }
    // The first segment ran its full length; the last one was cut by the stop.
    EXPECT_GT(ReadRecording(recordings[0]).frames, 8);
    EXPECT_GT(ReadRecording(recordings[1]).frames, 8);
}

TEST_F(SessionTest, NoSegmentsWhenTheLengthIsZero)
{
    g_settings.WriteInt("main", "rinterval", 0);
    AddStream(0, TestPipeline(160, 120, 10));
    m_session->m_msPerHour = 1;
    m_session->m_timerPeriodMs = 100;
    Start();
    RunEventsFor(1500);
    EXPECT_EQ(m_session->m_bStopped, 0);
    ASSERT_TRUE(StopSession());
    EXPECT_EQ(AllRecordings().size(), 1u);
}

TEST_F(SessionTest, AFullDiskRemovesTheOldestRecordingsOnly)
{
    const auto make = [this](const std::string& relative) {
        const std::string path = m_recordFolder + relative;
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
        std::ofstream(path) << "old";
        return path;
    };
    const std::string oldest = make("2001-01-01/10：00：00 #1.avi");
    const std::string older = make("2001-01-02/10：00：00 #1.avi");
    const std::string keep = make("2001-01-03/10：00：00 #1.avi");
    const std::string foreign = make("2001-01-01/家庭录像.avi");

    // A fake disk that is full until two files are gone.
    auto removedSoFar = std::make_shared<int>(0);
    m_session->m_freeSpace = [this, oldest, older](const std::string&) -> std::optional<uint64_t> {
        const int gone = !QFileInfo::exists(QString::fromStdString(oldest)) + !QFileInfo::exists(QString::fromStdString(older));
        return gone >= 2 ? (1ull << 32) : 1000;
    };
    AddStream(0, TestPipeline(160, 120, 10));
    Start();
    RunEventsFor(500);
    m_session->OnTimer();
    ASSERT_TRUE(WaitUntil([&] { return !QFileInfo::exists(QString::fromStdString(older)); }, 3000));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(oldest)));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(keep)));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(foreign)));
    // Said once the freed blocks are synced, which a busy disk may take a while for.
    const auto told = [this] {
        return std::any_of(m_status[1].begin(), m_status[1].end(), [](const std::string& text) {
            return text.find("已删除最早的2个录像文件") != std::string::npos;
        });
    };
    EXPECT_TRUE(WaitUntil(told, 3000));
    ASSERT_TRUE(StopSession());
    EXPECT_EQ(AllRecordings().size(), 3u) << "the session's own file, the one kept and the foreign one";
}

TEST_F(SessionTest, WithRecyclingOffAFullDiskOnlyWarns)
{
    g_settings.WriteInt("main", "recycle", 0);
    const std::string old = m_recordFolder + "2001-01-01/10：00：00 #1.avi";
    QDir().mkpath(QString::fromStdString(m_recordFolder + "2001-01-01"));
    std::ofstream(old) << "old";
    m_session->m_freeSpace = [](const std::string&) -> std::optional<uint64_t> { return 0; };
    AddStream(0, TestPipeline(160, 120, 10));
    Start();
    m_session->OnTimer();
    RunEventsFor(200);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(old)));
    EXPECT_TRUE(StatusSeen(1, "录像磁盘剩余空间不足，请清理磁盘或更换录像保存目录！"));
    ASSERT_TRUE(StopSession());
}

TEST_F(SessionTest, RealTimeRecordingPlaysForAsLongAsItRecorded)
{
    g_settings.WriteInt("main", "realtime", 1);
    g_settings.WriteInt("main", "fps", 8);
    AddStream(0, TestPipeline(160, 120, 25));
    const auto started = std::chrono::steady_clock::now();
    Start();
    RunEventsFor(2500);
    ASSERT_TRUE(StopSession());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const Recording recording = ReadRecording(AllRecordings().at(0));
    // 25 frames a second come in, 8 a second are written.
    EXPECT_GT(recording.frames, (seconds - 1.0) * 8);
    EXPECT_LT(recording.frames, (seconds + 0.5) * 8);
}

TEST_F(SessionTest, ASecondStartWhileRunningChangesNothing)
{
    AddStream(0, TestPipeline(160, 120, 10));
    Start();
    Start();
    EXPECT_EQ(m_session->Channels().size(), 1u);
    EXPECT_EQ(m_canvases.size(), 1u);
    ASSERT_TRUE(StopSession());
}

TEST_F(SessionTest, AStopDuringTheOpeningIsNotLost)
{
    for (int i = 0; i < 3; ++i) {
        AddStream(i, TestPipeline(160, 120, 10));
    }
    Start();
    m_session->RequestStop();  // once, while the cameras are still opening
    ASSERT_TRUE(WaitUntil([this] { return m_session->m_bStopped == 1; }, 8000));
}

TEST_F(SessionTest, ASnapshotOrStopBeforeTheSessionHasNoEffect)
{
    AddStream(0, TestPipeline(160, 120, 10));
    EXPECT_FALSE(m_session->RequestSnapshot()) << "no session takes it";
    EXPECT_FALSE(m_session->RequestStop());
    Start();
    RunEventsFor(800);
    EXPECT_TRUE(FilesIn(m_recordFolder, QStringLiteral("*.jpg")).empty());
    EXPECT_EQ(m_session->m_bStopped, 0);
    ASSERT_TRUE(StopSession());
}

// Someone walks through the room from 2 s to 4 s of the camera's picture: the
// recording's event file says so, dated to the frame it began in, the cell
// showed it meanwhile, and the window can tell that this camera saw motion.
TEST_F(SessionTest, MotionIsAnEventBesideTheRecordingDatedToItsFrame)
{
    g_settings.WriteInt("detect", "face", 0);
    AddStream(0, "scripted");
    auto walkerShownMs = std::make_shared<std::atomic<int64_t>>(0);
    m_session->m_sourceFactory = [walkerShownMs](const CameraChoice&) -> std::unique_ptr<FrameSource> {
        ScriptedSource::Script script;
        script.fps = 10;
        const cv::Mat room = Room(cv::Size(320, 240));
        script.scene = [room, walkerShownMs](double seconds) {
            cv::Mat luma = room.clone();
            DrawWalker(luma, Walker{2.0, 4.0, 0.5}, seconds);
            if (seconds >= 2.0 && walkerShownMs->load() == 0) {
                walkerShownMs->store(WallClockMs());
            }
            cv::Mat bgr;
            cv::cvtColor(luma, bgr, cv::COLOR_GRAY2BGR);
            YuvFrame frame;
            PixelConverter().FromBgr(bgr, frame);
            return frame;
        };
        return std::make_unique<ScriptedSource>(script);
    };
    Start();
    ASSERT_TRUE(WaitUntil([this] { return m_canvases[0]->Motion(); }, 6000)) << "the cell never showed motion";
    EXPECT_EQ(m_session->CamerasWithMotionSince(WallClockMs() - 60000), std::vector<int>{1});
    ASSERT_TRUE(WaitUntil([this] { return !m_canvases[0]->Motion(); }, 8000)) << "the motion never ended";
    ASSERT_TRUE(StopSession());

    const auto recordings = AllRecordings();
    ASSERT_EQ(recordings.size(), 1u);
    const auto events = ReadEventFile(EventFilePath(recordings[0]));
    ASSERT_TRUE(events) << EventFilePath(recordings[0]);
    ASSERT_EQ(events->events.size(), 1u);
    const RecordedEvent& motion = events->events[0];
    EXPECT_EQ(motion.kind, EventKind::Motion);
    EXPECT_TRUE(motion.finished);
    EXPECT_NEAR(static_cast<double>(motion.startMs - walkerShownMs->load()), 0.0, 500.0);
    EXPECT_NEAR(static_cast<double>(motion.endMs - motion.startMs), 2000.0, 600.0);
    EXPECT_GT(motion.measure, 1.0) << "percent of the picture";
    // The time map dates the event's frames as the event does.
    ASSERT_FALSE(events->timeMap.empty());
    EXPECT_EQ(events->timeMap.front().first, 0);
    const auto mapped = std::find_if(events->timeMap.begin(), events->timeMap.end(),
                                     [&](const auto& entry) { return entry.first > motion.startFrame; });
    ASSERT_NE(mapped, events->timeMap.begin());
    const auto& before = *(mapped - 1);
    EXPECT_NEAR(static_cast<double>(before.second + (motion.startFrame - before.first) * 100), motion.startMs, 150.0);
    EXPECT_GE(events->timeMap.back().first + 1, static_cast<int64_t>(m_session->LastTotals()[0].framesWritten) - 1);
}

TEST_F(SessionTest, WithoutTheFaceModelTheUserIsToldAndMotionGoesOn)
{
    AddStream(0, TestPipeline(160, 120, 15));
    m_session->m_faceCascade = TempPath("missing/haarcascade_frontalface_default.xml");
    Start();
    ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() > 30; }, 10000));
    const bool told = std::any_of(m_status[1].begin(), m_status[1].end(), [](const std::string& text) {
        return text.find("人脸识别未启用") != std::string::npos && text.find("opencv-data") != std::string::npos;
    });
    EXPECT_TRUE(told);
    // The test picture's ball keeps moving.
    EXPECT_FALSE(m_session->CamerasWithMotionSince(0).empty());
    ASSERT_TRUE(StopSession());
}

}  // namespace
