#include "app/InstanceLock.h"
#include "record/EventFile.h"
#include "record/RecordFolder.h"
#include "record/RecordingRepair.h"
#include "tests/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFileInfo>
#include <QThread>

#include <opencv2/videoio.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>

namespace {

// Size and rate are fixed here, so the logged size and the least number of frames can be
// predicted. videoconvert supplies the BGR that the last part asks for.
std::string Pipeline(const char* pattern, int width, int height, int fps)
{
    return std::string("videotestsrc is-live=true pattern=") + pattern + " ! video/x-raw,width=" +
           std::to_string(width) + ",height=" + std::to_string(height) + ",framerate=" + std::to_string(fps) +
           "/1 ! videoconvert ! video/x-raw,format=BGR ! appsink";
}

// The recorder as a service runs it: a child process with folders of its own.
class HeadlessTest : public IsolatedSettingsTest {
protected:
    void SetUp() override
    {
        IsolatedSettingsTest::SetUp();
        m_recordFolder = TempPath("rec/");
        QDir().mkpath(QString::fromStdString(m_recordFolder));
        QDir().mkpath(QString::fromStdString(TempPath("run")));
        QFile::setPermissions(QString::fromStdString(TempPath("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The child gets a copy of this environment with its folders replaced. The test process
        // keeps its own, which is why the lock test sets XDG_RUNTIME_DIR itself.
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(ConfigDir()));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(TempPath("cache")));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(TempPath("run")));
        m_environment.insert(QStringLiteral("HOME"), QString::fromStdString(TempPath("home")));
    }

    void Configure(const std::vector<std::string>& streams, bool storeFolder = true)
    {
        QSettings settings(QString::fromStdString(ConfigDir()) +
                               QStringLiteral("/应用程序向导生成的本地应用程序/Orvane摄像头监控录像软件2016.conf"),
                           QSettings::IniFormat);
        if (storeFolder) {
            settings.setValue(QStringLiteral("main/savepath"), QString::fromStdString(m_recordFolder));
        }
        for (size_t i = 0; i < streams.size(); ++i) {
            settings.setValue(QStringLiteral("camera/stream%1").arg(i), QString::fromStdString(streams[i]));
        }
    }

    std::unique_ptr<QProcess> StartRecorder(const std::string& program = LUMVEX_BINARY)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_environment);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(QString::fromStdString(program), {QStringLiteral("--headless")});
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    // Waits until the log holds `pattern` `count` times.
    bool WaitForLog(QProcess& process, const std::string& pattern, int count = 1, int timeoutMs = 20000)
    {
        const std::regex wanted(pattern);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            // No event loop runs here, so this call is what collects the child's output. The short
            // limit brings the loop back to its deadline.
            process.waitForReadyRead(100);
            m_log += process.readAllStandardError().toStdString();
            // The whole log is searched again each time, because a line can arrive in pieces.
            // Waiting for 2 after a reload therefore means the old match and a new one.
            const auto found = std::distance(std::sregex_iterator(m_log.begin(), m_log.end(), wanted),
                                             std::sregex_iterator());
            if (found >= count) {
                return true;
            }
            // Checked after the search, so the last words of a process that has just ended still
            // count.
            if (process.state() == QProcess::NotRunning) {
                return false;
            }
        }
        return false;
    }

    std::vector<std::string> Files(const QString& pattern) const
    {
        std::vector<std::string> files;
        // Looks in the record folder, where snapshots lie, and one level down, in the day folders
        // with the recordings.
        const QDir root(QString::fromStdString(m_recordFolder));
        for (const QString& name : root.entryList({pattern}, QDir::Files, QDir::Name)) {
            files.push_back(root.filePath(name).toStdString());
        }
        for (const QString& day : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QDir folder(root.filePath(day));
            for (const QString& name : folder.entryList({pattern}, QDir::Files, QDir::Name)) {
                files.push_back(folder.filePath(name).toStdString());
            }
        }
        return files;
    }

    std::string m_recordFolder;
    QProcessEnvironment m_environment;
    std::string m_log;
};

TEST_F(HeadlessTest, RecordsTakesSnapshotsReloadsAndStopsCleanly)
{
    Configure({Pipeline("ball", 640, 480, 15), Pipeline("ball", 320, 240, 10)});
    auto recorder = StartRecorder();
    // The " +" in these patterns takes up the spaces that pad the log's columns.
    ASSERT_TRUE(WaitForLog(*recorder, "cam2 +opened 320x240, codec XVID")) << m_log;
    EXPECT_TRUE(std::regex_search(m_log, std::regex("cam1 +opened 640x480, codec XVID, recording into")));
    // The bouncing ball is a tenth of the smaller picture: one line when it is seen, one when it ends.
    EXPECT_TRUE(WaitForLog(*recorder, R"(INFO  cam2 +motion seen from \d\d:\d\d:\d\d)")) << m_log;
    // At 10 frames a second cam2 gains about 15 frames in this time; each file must hold more than
    // 10.
    QThread::msleep(1500);

    ::kill(static_cast<pid_t>(recorder->processId()), SIGUSR1);
    ASSERT_TRUE(WaitForLog(*recorder, "cam\\d +snapshot ", 2)) << m_log;
    EXPECT_EQ(Files(QStringLiteral("*.jpg")).size(), 2u);

    QThread::msleep(1100);  // the next session's files get names of their own
    ::kill(static_cast<pid_t>(recorder->processId()), SIGHUP);
    ASSERT_TRUE(WaitForLog(*recorder, "session started", 2)) << m_log;
    ASSERT_TRUE(WaitForLog(*recorder, "cam2 +opened", 2)) << m_log;
    QThread::msleep(1500);

    const auto stopAsked = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(recorder->processId()), SIGTERM);
    ASSERT_TRUE(recorder->waitForFinished(10000));
    // Lines logged during the shutdown have not been read yet, and the search for "session
    // stopped" needs them.
    m_log += recorder->readAllStandardError().toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, std::chrono::seconds(5));
    // NormalExit shows that SIGTERM was handled and did not simply kill the process.
    EXPECT_EQ(recorder->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(recorder->exitCode(), 0);

    const auto recordings = Files(QStringLiteral("*.avi"));
    // Two cameras in two sessions, as the reload begins new files.
    ASSERT_EQ(recordings.size(), 4u) << m_log;
    for (const std::string& path : recordings) {
        cv::VideoCapture recording(path);
        ASSERT_TRUE(recording.isOpened()) << path;
        // This is the count the file states; `read` is what can really be decoded. In a file
        // closed properly the two agree.
        const int indexed = static_cast<int>(recording.get(cv::CAP_PROP_FRAME_COUNT));
        int read = 0;
        cv::Mat frame;
        while (recording.read(frame)) {
            ++read;
        }
        EXPECT_GT(read, 10) << path;
        EXPECT_EQ(read, indexed) << "finished and readable to its last frame: " << path;
    }

    // One plain line per event: time, level, source, message.
    const std::regex line(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2} (DEBUG|INFO |WARN |ERROR) (-    |cam\d+ ) \S.*$)");
    // The pattern includes the padding: level and source are each filled up to five characters, so
    // "-" is followed by four spaces and then the separating one.
    std::istringstream lines(m_log);
    std::string each;
    int counted = 0;
    while (std::getline(lines, each)) {
        EXPECT_TRUE(std::regex_match(each, line)) << each;
        ++counted;
    }
    EXPECT_GT(counted, 10);
    EXPECT_TRUE(std::regex_search(m_log, std::regex(R"(cam2 +motion ended at \d\d:\d\d:\d\d\.\d{3} after)")));
    for (const char* event : {"recording without a window", "session started: 2 camera", "snapshot requested",
                              "reloading the settings", "stop requested", "session stopped", "INFO  -     stopped"}) {
        EXPECT_NE(m_log.find(event), std::string::npos) << event;
    }
}

// An installed service or a fresh account: no folder stored. It records
// where the window would, beside the program or under the videos folder.
TEST_F(HeadlessTest, WithoutAStoredFolderItRecordsWhereTheWindowWould)
{
    Configure({Pipeline("ball", 160, 120, 10)}, false);
    const std::string programDir = TempPath("installed/");
    QDir().mkpath(QString::fromStdString(programDir));
    const std::string program = programDir + "lumvex";
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMVEX_BINARY), QString::fromStdString(program)));
    // The program's folder is not the user's to write in.
    ::chmod(programDir.c_str(), 0555);
    qputenv("HOME", TempPath("home").c_str());
    auto recorder = StartRecorder(program);
    ASSERT_TRUE(WaitForLog(*recorder, "cam1 +opened 160x120, codec XVID, recording into")) << m_log;
    QThread::msleep(1500);
    recorder->terminate();
    ASSERT_TRUE(recorder->waitForFinished(10000));
    m_log += recorder->readAllStandardError().toStdString();
    EXPECT_EQ(recorder->exitCode(), 0);
    ::chmod(programDir.c_str(), 0755);
    // The same rule as the window's, asked in this process for the same program folder and home.
    const std::string expected = RecordFolderFor("", programDir);
    EXPECT_NE(m_log.find("recording into " + expected), std::string::npos) << m_log;
    EXPECT_TRUE(std::regex_search(m_log, std::regex(R"(cam1 +\d+ frame\(s\) read, [1-9]\d* recorded)"))) << m_log;
    EXPECT_EQ(m_log.find("cannot create"), std::string::npos) << m_log;
    m_recordFolder = expected;
    EXPECT_EQ(Files(QStringLiteral("*.avi")).size(), 1u);
}

// One line per camera, whatever its name holds, and never its password.
TEST_F(HeadlessTest, TheCameraListIsOneLineACameraWithoutPasswords)
{
    Configure({"rtsp://admin:pa!ss w'rd@192.0.2.10/live", Pipeline("ball", 160, 120, 10)});
    QSettings settings(QString::fromStdString(ConfigDir()) +
                           QStringLiteral("/应用程序向导生成的本地应用程序/Orvane摄像头监控录像软件2016.conf"),
                       QSettings::IniFormat);
    settings.setValue(QStringLiteral("camera/streamname0"), QStringLiteral("门口\n2\trtsp://fake\n"));
    settings.setValue(QStringLiteral("camera/streamname1"), QString(300, QLatin1Char('x')));
    settings.sync();
    QProcess list;
    list.setProcessEnvironment(m_environment);
    list.start(QStringLiteral(LUMVEX_BINARY), {QStringLiteral("--list-cameras")});
    ASSERT_TRUE(list.waitForFinished(20000));
    const std::string out = list.readAllStandardOutput().toStdString();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(out.find("pa!ss"), std::string::npos) << out;
    EXPECT_EQ(out.find("w'rd"), std::string::npos) << out;
    EXPECT_NE(out.find("门口 2 rtsp://fake\trtsp://admin:***@192.0.2.10/live"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(40, 'x') + "…\t"), std::string::npos) << out;
}

TEST_F(HeadlessTest, ASecondRecorderOnTheSameSettingsRefuses)
{
    Configure({Pipeline("ball", 160, 120, 10)});
    auto first = StartRecorder();
    ASSERT_TRUE(WaitForLog(*first, "cam1 +opened")) << m_log;

    QProcess second;
    second.setProcessEnvironment(m_environment);
    second.start(QStringLiteral(LUMVEX_BINARY), {QStringLiteral("--headless")});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_NE(second.readAllStandardError().indexOf("already running"), -1);
    EXPECT_EQ(first->state(), QProcess::Running);

    // Other settings are another recorder.
    QProcessEnvironment elsewhere = m_environment;
    // The runtime folder is still shared, so the lock must depend on the settings folder. No
    // streams are configured there, and the recorder must keep running all the same.
    elsewhere.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(TempPath("other-config")));
    QProcess third;
    third.setProcessEnvironment(elsewhere);
    third.start(QStringLiteral(LUMVEX_BINARY), {QStringLiteral("--headless")});
    EXPECT_FALSE(third.waitForFinished(1500)) << "it runs";
    third.terminate();
    EXPECT_TRUE(third.waitForFinished(10000));

    first->terminate();
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(first->exitCode(), 0);
}

TEST_F(HeadlessTest, TheLockIsHeldOncePerSettings)
{
    qputenv("XDG_RUNTIME_DIR", TempPath("run").c_str());
    auto first = std::make_unique<InstanceLock>();
    EXPECT_TRUE(first->Acquired());
    EXPECT_EQ(first->Path().rfind(TempPath("run"), 0), 0u);
    // Refused even within one process, so a lock the kernel grants per process, such as a POSIX
    // record lock, would not do alone.
    InstanceLock second;
    EXPECT_FALSE(second.Acquired());
    // `second` still exists but holds nothing, so it does not block `third`.
    first.reset();
    InstanceLock third;
    EXPECT_TRUE(third.Acquired()) << "the lock goes with its holder";
}

// A recorder killed outright (a power cut, the OOM killer) keeps every frame
// it encoded up to the last second, for a quiet picture as for a busy one, and
// the next start repairs the files so that players can seek in them.
TEST_F(HeadlessTest, AKilledRecorderLosesAtMostTheLastSecondAndIsRepairedAtTheNextStart)
{
    // The quiet pipeline spells out the same rate; change both together, or the minimum below is
    // wrong for that file.
    constexpr int kRate = 15;
    // A still picture compresses to almost nothing, which a buffering writer keeps for minutes.
    const std::string quiet = "videotestsrc is-live=true pattern=smpte ! video/x-raw,width=640,height=480,framerate=15/1 "
                              "! videoconvert ! video/x-raw,format=BGR ! appsink";
    Configure({quiet, Pipeline("snow", 640, 480, kRate)});
    auto recorder = StartRecorder();
    ASSERT_TRUE(WaitForLog(*recorder, "cam2 +opened")) << m_log;
    const auto opened = std::chrono::steady_clock::now();
    QThread::msleep(5000);
    ::kill(static_cast<pid_t>(recorder->processId()), SIGKILL);
    // SIGKILL cannot be caught, so the recorder has no chance to close its files. If 5.0 s were
    // measured, each must hold at least (5.0 - 1.0) x 15 = 60 frames.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    ASSERT_TRUE(recorder->waitForFinished(5000));

    // Listed before the restart, so files made by the second run stay out of the later checks.
    // `kept` follows the same order.
    const auto recordings = Files(QStringLiteral("*.avi"));
    ASSERT_EQ(recordings.size(), 2u);
    std::vector<int> kept;
    for (const std::string& path : recordings) {
        EXPECT_EQ(InspectRecording(path), AviCondition::Unfinished) << path;
        cv::VideoCapture recording(path, cv::CAP_FFMPEG);
        int read = 0;
        cv::Mat frame;
        while (recording.isOpened() && recording.read(frame)) {
            ++read;
        }
        kept.push_back(read);
        // The frames read in the time recorded, less one second's worth.
        EXPECT_GE(read, static_cast<int>((seconds - 1.0) * kRate)) << path << " after " << seconds << " s";
        // Its event file dates frames up to the last second too.
        const auto events = ReadEventFile(EventFilePath(path));
        ASSERT_TRUE(events) << EventFilePath(path);
        ASSERT_FALSE(events->timeMap.empty());
        // The first value of an entry is a frame number. With 70 frames read the last is number
        // 69, and the last entry must be at 54 or later.
        EXPECT_GE(events->timeMap.back().first, read - 1 - kRate) << EventFilePath(path);
    }

    m_log.clear();
    // The settings are the same, so this start also needs the killed recorder's lock to be gone.
    auto next = StartRecorder();
    ASSERT_TRUE(WaitForLog(*next, "repaired ", 2)) << m_log;
    ASSERT_TRUE(WaitForLog(*next, "已修复2个上次未正常结束的录像文件")) << m_log;
    ::kill(static_cast<pid_t>(next->processId()), SIGTERM);
    ASSERT_TRUE(next->waitForFinished(10000));
    for (size_t index = 0; index < recordings.size(); ++index) {
        const std::string& path = recordings[index];
        EXPECT_EQ(InspectRecording(path), AviCondition::Complete) << path;
        cv::VideoCapture recording(path, cv::CAP_FFMPEG);
        // The repaired file states just the number of frames that could be read before: none lost,
        // none invented.
        EXPECT_EQ(static_cast<int>(recording.get(cv::CAP_PROP_FRAME_COUNT)), kept[index]) << path;
    }
}

// The libraries of the window are mapped by the window alone.
std::string MappedFiles(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll().toStdString() : std::string();
}

TEST_F(HeadlessTest, OnlyTheWindowLoadsTheWindowsLibraries)
{
    // (X11 and GLX still come with FFmpeg's and OpenCV's own libraries.)
    const char* windowLibraries[] = {"libQt6Gui.so", "libQt6Widgets.so", "libQt6Multimedia.so", "libQt6DBus.so",
                                     "libQt6XcbQpa.so", "lumvex-window.so"};
    Configure({Pipeline("ball", 320, 240, 10)});
    auto recorder = StartRecorder();
    ASSERT_TRUE(WaitForLog(*recorder, "cam1 +opened 320x240")) << m_log;
    const std::string headless = MappedFiles(recorder->processId());
    ASSERT_NE(headless.find("libQt6Core.so"), std::string::npos);
    for (const char* library : windowLibraries) {
        EXPECT_EQ(headless.find(library), std::string::npos) << library << " in --headless";
    }
    ::kill(static_cast<pid_t>(recorder->processId()), SIGTERM);
    ASSERT_TRUE(recorder->waitForFinished(10000));

    // The window finds its module beside the program and every name in it.
    QProcess window;
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(LUMVEX_BINARY), {});
    ASSERT_TRUE(window.waitForStarted(5000));
    std::string mapped;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (mapped.find("libQt6Widgets.so") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           !window.waitForFinished(100)) {
        mapped = MappedFiles(window.processId());
    }
    EXPECT_EQ(window.state(), QProcess::Running) << window.readAllStandardError().toStdString();
    EXPECT_NE(mapped.find("lumvex-window.so"), std::string::npos);
    EXPECT_NE(mapped.find("libQt6Widgets.so"), std::string::npos);
    window.kill();
    window.waitForFinished(10000);
}

}  // namespace
