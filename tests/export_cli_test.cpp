// The store from the command line: `--export-picture` and `--export` land on
// the frame taken at the moment asked for, in the last part of a file past
// 1 GiB, after midnight in a file that started before it, and after the
// clock was set back.
#include "app/CommandLine.h"
#include "app/ProcessObjects.h"
#include "record/EventFile.h"
#include "record/RecordingWriter.h"
#include "tests/RecordingFixture.h"
#include "tests/SparseAvi.h"
#include "tests/TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <sys/stat.h>

#include <fstream>

namespace {

// Runs the built program as a child process against made-up recordings and checks its exit code,
// its two output streams and the files it leaves. The fixture gives each test its own recordings
// folder and settings; tests fill the folder with videos and matching event files that give the
// moment each frame was taken. Every frame carries its number as a picture, so a test reads the
// number back from the export and compares it with one worked out from the times. Recordings have
// to be closed before the command runs, since the child sees only what is on disk.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string error;
};

// The base class's SetUp has to run first, because the folder made here and the settings passed to
// the child both come from its temporary paths.
class ExportCommandTest : public IsolatedSettingsTest {
protected:
    void SetUp() override
    {
        IsolatedSettingsTest::SetUp();
        m_root = TempPath("rec/");
        QDir().mkpath(QString::fromStdString(m_root + "2016-05-01"));
    }

    // Runs the program to its end and collects what it did. A crash is reported as -1, so it can't
    // be mistaken for the exit codes 0, 1 and 2 that the tests expect.
    Outcome Lumvex(const QStringList& arguments, const std::vector<std::pair<QString, QString>>& variables = {})
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : variables) {
            environment.insert(name, value);
        }
        // Inserted after the caller's variables, so these two win and the child never reads the
        // settings or home of whoever runs the tests.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(ConfigDir()));
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(TempPath("home")));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(LUMVEX_BINARY), arguments);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // can't be used in a function that returns something.
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
    }

    // With withFolder false the command gets no --folder, which leaves it to find the recordings
    // through its settings.
    Outcome Picture(int camera, const char* moment, const std::string& file, bool withFolder = true)
    {
        QStringList arguments{QStringLiteral("--export-picture"), QString::number(camera), QString::fromUtf8(moment),
                              QString::fromStdString(file)};
        if (withFolder) {
            arguments << QStringLiteral("--folder") << QString::fromStdString(m_root);
        }
        return Lumvex(arguments);
    }

    // Made by the writer: `frames` numbered pictures, taken at times[f].
    std::string Record(const std::string& relative, const std::vector<int64_t>& times, double fileFps = 8)
    {
        // The day's folder is made here because a test may record into a day that SetUp did not
        // create, such as 2016-05-02.
        const std::string path = m_root + relative;
        QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
        RecordingWriter writer;
        EXPECT_EQ(writer.Open(path, "XVID", fileFps, 160, 120), RecordingWriter::OpenResult::Opened);
        for (size_t number = 0; number < times.size(); ++number) {
            writer.Write(NumberedFrame(static_cast<int>(number), 160, 120));
        }
        writer.Close();
        // The same vector sets the number of pictures and their times, so picture f in the video
        // and entry f in the events stay in step.
        WriteEvents(path, times, fileFps);
        return path;
    }

    // Kept apart from Record because the large sparse file is not made by the writer but still
    // needs times for its frames. Times are local moments in milliseconds and need not rise or
    // match the file's rate.
    static void WriteEvents(const std::string& path, const std::vector<int64_t>& times, double fileFps)
    {
        EventFile events;
        events.Open(path, 1, fileFps);
        for (size_t frame = 0; frame < times.size(); ++frame) {
            events.FrameWritten(static_cast<int64_t>(frame), times[frame]);
        }
        events.Close();
    }

    // Decodes the picture and reads its number, so a check fails on a wrong frame and not just on
    // a missing file.
    static int NumberIn(const std::string& jpeg)
    {
        return PictureNumber(cv::imread(jpeg, cv::IMREAD_COLOR));
    }

    // Ends in a slash; the tests append relative paths to it directly.
    std::string m_root;
};

TEST_F(ExportCommandTest, APictureIsTheFrameTakenAtThatMomentWhereverItLies)
{
    // Past 1 GiB: 150 frames of 8 MiB at 8 fps from 10:00; frames from 128 on are in the second RIFF part.
    const std::string large = m_root + "2016-05-01/10：00：00 #1.avi";
    ASSERT_TRUE(SparseAvi::Write(large, 150, 8, 8 << 20, true, 160, 120));
    std::vector<int64_t> largeTimes;
    for (int frame = 0; frame < 150; ++frame) {
        // 8 fps is 125 ms a frame, so frame 140 was taken at 10:00:17.500 and the last one, 149,
        // at 10:00:18.625.
        largeTimes.push_back(LocalMs("2016-05-01 10:00:00") + frame * 125);
    }
    WriteEvents(large, largeTimes, 8);
    // Camera 2 from 23:59:50, two frames a second into a file of 8: past midnight after frame 20.
    std::vector<int64_t> nightTimes;
    for (int frame = 0; frame < 40; ++frame) {
        // Time taken and position in the file differ on purpose. 00:00:05.200 is 15.2 s after the
        // start, which is frame 30 by the events; counting at the file's 8 fps would give 121,
        // past the end of its 40 frames.
        nightTimes.push_back(LocalMs("2016-05-01 23:59:50") + frame * 500);
    }
    Record("2016-05-01/23：59：50 #2.avi", nightTimes);
    // Camera 3 from 10:00, a frame a second; after 30 frames the clock was set back to 09:30.
    std::vector<int64_t> steppedTimes;
    for (int frame = 0; frame < 60; ++frame) {
        // The times are not sorted: frame 29 is at 10:00:29 and frame 30 at 09:30:00, earlier than
        // the start in the file's name. 09:30:10 must therefore give frame 40, which a search that
        // assumes rising times could miss.
        steppedTimes.push_back(frame < 30 ? LocalMs("2016-05-01 10:00:00") + frame * 1000
                                          : LocalMs("2016-05-01 09:30:00") + (frame - 30) * 1000);
    }
    Record("2016-05-01/10：00：00 #3.avi", steppedTimes);

    const struct {
        int camera;
        const char* moment;
        int frame;
    } table[] = {
        {1, "2016-05-01 10:00:17.500", 140},  // in the last part of the 1.2 GiB file
        {1, "2016-05-01 10:00:17.620", 140},  // the last frame at or before the moment
        {1, "2016-05-01 10:00:00.000", 0},
        {1, "2016-05-01 10:00:18.625", 149},
        {2, "2016-05-02 00:00:05.200", 30},   // after midnight, in a file started the day before
        {2, "2016-05-01 23:59:59.999", 19},
        {3, "2016-05-01 09:30:10", 40},       // after the clock was set back
        {3, "2016-05-01 10:00:10", 10},       // before it
    };
    int index = 0;
    for (const auto& row : table) {
        // Each row gets a new name, because the command refuses to write over an existing picture.
        const std::string file = TempPath("picture" + std::to_string(index++) + ".jpg");
        const Outcome run = Picture(row.camera, row.moment, file);
        ASSERT_EQ(run.exitCode, 0) << row.moment << ": " << run.error;
        EXPECT_EQ(NumberIn(file), row.frame) << "camera " << row.camera << " at " << row.moment;
        EXPECT_NE(run.out.find(file), std::string::npos) << "it says what it wrote: " << run.out;
    }
}

TEST_F(ExportCommandTest, ASpanIsCopiedAcrossMidnightAtTheRateItsFramesHad)
{
    // Two frames a second into files of 8 fps, the second file from midnight.
    std::vector<int64_t> before;
    std::vector<int64_t> after;
    // The two files join without a gap: the first ends at 23:59:59.500 and the second begins at
    // 00:00:00.
    for (int frame = 0; frame < 40; ++frame) {
        before.push_back(LocalMs("2016-05-01 23:59:40") + frame * 500);
        after.push_back(LocalMs("2016-05-02 00:00:00") + frame * 500);
    }
    Record("2016-05-01/23：59：40 #1.avi", before);
    Record("2016-05-02/00：00：00 #1.avi", after);
    const std::string file = TempPath("span.avi");
    // This run and the next differ only in .5 against .500, so the form of the end moment alone
    // decides between failure and success.
    const Outcome run = Lumvex({QStringLiteral("--export"), QStringLiteral("1"), QStringLiteral("2016-05-01 23:59:52"),
                            QStringLiteral("2016-05-02 00:00:09.5"), QString::fromStdString(file),
                            QStringLiteral("--folder"), QString::fromStdString(m_root)});
    ASSERT_NE(run.exitCode, 0) << "a moment with one decimal is not one of the forms";
    const Outcome good = Lumvex({QStringLiteral("--export"), QStringLiteral("1"), QStringLiteral("2016-05-01 23:59:52"),
                             QStringLiteral("2016-05-02 00:00:09.500"), QString::fromStdString(file),
                             QStringLiteral("--folder"), QString::fromStdString(m_root)});
    ASSERT_EQ(good.exitCode, 0) << good.error;
    const FileContents contents = ReadNumberedFile(file);
    // From the key frame at or before 23:59:52 (frame 16 of the first file,
    // one every 16 frames) to frame 19 of the second.
    std::vector<int> expected;
    // 23:59:52 is 12 s into the first file, frame 24. Key frames are 0, 16 and 32, so the copy has
    // to begin at 16, taken at 23:59:48.
    for (int frame = 16; frame < 40; ++frame) {
        expected.push_back(frame);
    }
    // Frame 19 was taken at exactly 00:00:09.500, so the end moment is included. The copy holds 24
    // + 20 = 44 frames.
    for (int frame = 0; frame <= 19; ++frame) {
        expected.push_back(frame);
    }
    EXPECT_EQ(contents.numbers, expected);
    cv::VideoCapture capture(file, cv::CAP_FFMPEG);
    // At the source files' 8 fps the 44 frames would rush by in 5.5 s instead of the 22 s they
    // cover.
    EXPECT_NEAR(capture.get(cv::CAP_PROP_FPS), 2.0, 0.05) << "it plays in real time";
    EXPECT_NE(good.error.find("关键帧"), std::string::npos) << "it says where it really starts";
}

TEST_F(ExportCommandTest, NothingRecordedThenOrBadArgumentsSaySoAndFail)
{
    std::vector<int64_t> times;
    for (int frame = 0; frame < 10; ++frame) {
        times.push_back(LocalMs("2016-05-01 10:00:00") + frame * 125);
    }
    Record("2016-05-01/10：00：00 #1.avi", times);
    const std::string file = TempPath("none.jpg");
    // The last frame was taken at 10:00:01.125. Taking the last frame at or before the moment must
    // not reach across an hour without recording.
    const Outcome gap = Picture(1, "2016-05-01 11:00:00", file);
    EXPECT_EQ(gap.exitCode, 1);
    EXPECT_NE(gap.error.find("没有录像"), std::string::npos) << gap.error;
    EXPECT_EQ(Picture(2, "2016-05-01 10:00:00", file).exitCode, 1) << "no such camera";
    struct stat info {};
    // Both failed runs above were given this name, so one check covers the two.
    EXPECT_NE(::stat(file.c_str(), &info), 0) << "nothing written";

    // Bad arguments give 2, while a well-formed request that can't be met gives 1. The rows cover
    // camera 0, a moment without seconds, a date that doesn't exist, a missing output file, an end
    // before the start, and --folder without a value.
    const struct {
        QStringList arguments;
    } bad[] = {
        {{"--export-picture", "0", "2016-05-01 10:00:00", "x.jpg"}},
        {{"--export-picture", "1", "2016-05-01 10:00", "x.jpg"}},
        {{"--export-picture", "1", "2016-02-30 10:00:00", "x.jpg"}},
        {{"--export-picture", "1", "2016-05-01 10:00:00"}},
        {{"--export", "1", "2016-05-01 10:00:10", "2016-05-01 10:00:00", "x.avi"}},
        {{"--export", "1", "2016-05-01 10:00:00", "x.avi", "--folder"}},
    };
    for (const auto& row : bad) {
        const Outcome run = Lumvex(row.arguments);
        EXPECT_EQ(run.exitCode, 2) << row.arguments.join(' ').toStdString();
        EXPECT_FALSE(run.error.empty()) << row.arguments.join(' ').toStdString();
    }
    // An existing file is never replaced.
    const std::string existing = TempPath("existing.jpg");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // command starts.
    std::ofstream(existing) << "mine";
    // This moment was recorded, so the failure comes from the existing file and not from a lack of
    // pictures.
    EXPECT_EQ(Picture(1, "2016-05-01 10:00:00", existing).exitCode, 1);
    std::ifstream kept(existing);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "mine");
}

TEST_F(ExportCommandTest, TheSettingsFolderIsReadWhenNoneIsGiven)
{
    std::vector<int64_t> times;
    for (int frame = 0; frame < 10; ++frame) {
        times.push_back(LocalMs("2016-05-01 10:00:00") + frame * 125);
    }
    Record("2016-05-01/10：00：00 #1.avi", times);
    QSettings settings(QString::fromStdString(ConfigDir()) +
                           QStringLiteral("/应用程序向导生成的本地应用程序/Orvane摄像头监控录像软件2016.conf"),
                       QSettings::IniFormat);
    settings.setValue(QStringLiteral("main/savepath"), QString::fromStdString(m_root));
    // Writes the setting out now; the child is another process and reads it from the file while
    // this object is still alive.
    settings.sync();
    const std::string file = TempPath("from-settings.jpg");
    const Outcome run = Picture(1, "2016-05-01 10:00:00.500", file, false);
    ASSERT_EQ(run.exitCode, 0) << run.error;
    // 500 ms at 125 ms a frame is frame 4.
    EXPECT_EQ(NumberIn(file), 4);
}

TEST_F(ExportCommandTest, TheCommandLineSpeaksTheInterfacesLanguage)
{
    // The setting outranks the desktop's language: en_US:en with zh gives Chinese. A desktop
    // language that is neither, such as de_DE, also gives Chinese.
    const struct {
        const char* desktop;  // LANGUAGE
        const char* setting;  // [main] language
        bool english;
    } cases[] = {
        {"en_US:en", "", true}, {"", "", false}, {"zh_CN", "", false},
        {"en_US:en", "zh", false}, {"", "en", true}, {"de_DE", "", false},
    };
    for (const auto& c : cases) {
        // Written for every row, so a value from the row before does not carry over.
        g_settings.WriteString("main", "language", c.setting);
        const std::vector<std::pair<QString, QString>> language{{QStringLiteral("LANGUAGE"), QString::fromLatin1(c.desktop)}};
        const std::string where = std::string(c.desktop) + " / " + c.setting;
        const Outcome help = Lumvex({QStringLiteral("--help")}, language);
        EXPECT_EQ(help.exitCode, 0) << where;
        // rfind with position 0 can match only at the very start, so this checks that the help
        // begins with the usage line.
        EXPECT_EQ(help.out.rfind(c.english ? "Usage: lumvex" : "用法: lumvex", 0), 0u) << where << "\n" << help.out;
        // An end before the start is turned down as a bad argument, so this needs no recordings.
        // The whole error text is compared, so anything else printed there fails the test too.
        const Outcome backwards =
            Lumvex({QStringLiteral("--export"), QStringLiteral("1"), QStringLiteral("2016-05-01 10:00:00"),
                    QStringLiteral("2016-05-01 09:00:00"), QString::fromStdString(TempPath("out.avi"))},
                   language);
        EXPECT_EQ(backwards.exitCode, 2) << where;
        EXPECT_EQ(backwards.error, c.english ? "The end is earlier than the start\n" : "结束时间早于开始时间\n") << where;
        const Outcome version = Lumvex({QStringLiteral("--version")}, language);
        EXPECT_EQ(version.out, std::string(c.english ? "Orvane Camera Surveillance Recorder 2016" : "Orvane摄像头监控录像软件2016") +
                                   " 2016.1\n")
            << where;
    }
}

}  // namespace
