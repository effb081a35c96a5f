// Recording on motion, schedules, per-camera settings and how long recordings are kept.
#include "app/ProcessObjects.h"
#include "engine/CameraSettings.h"
#include "record/RecordingNames.h"
#include "engine/RecordingSchedule.h"
#include "record/RecordingWriter.h"
#include "record/RetentionRule.h"
#include "settings/AppSettings.h"
#include "record/EventFile.h"
#include "tests/RecordingFixture.h"
#include "tests/SceneFixture.h"
#include "tests/SessionFixture.h"
#include "tests/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cstdlib>
#include <ctime>

namespace {

// The local time zone fixed for a test: "CST-8" is China's, with no summer time.
class FixedTimeZone {
public:
    explicit FixedTimeZone(const char* zone)
    {
        const char* before = std::getenv("TZ");
        m_had = before != nullptr;
        m_before = before != nullptr ? before : "";
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~FixedTimeZone()
    {
        if (m_had) {
            ::setenv("TZ", m_before.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_before;
};

// 2016-05-02 was a Monday; 00:00 there in China is 2016-05-01 16:00 UTC.
constexpr std::time_t kMondayMidnight = 1462118400;

TEST(ScheduleTest, EachHourOfTheWeekDoesWhatItSays)
{
    const FixedTimeZone china("CST-8");
    WeeklySchedule schedule;
    // Weekdays 8:00-18:00 only on motion, nights off, the weekend all day continuous.
    for (int day = 0; day < 5; ++day) {
        for (int hour = 0; hour < 24; ++hour) {
            schedule.Set(day, hour, hour >= 8 && hour < 18 ? HourPlan::Motion : HourPlan::Off);
        }
    }
    struct Case {
        const char* when;
        std::time_t time;
        RecordingMode mode;
        HourPlan plan;
    };
    const Case cases[] = {
        {"Monday 00:00", kMondayMidnight, RecordingMode::Schedule, HourPlan::Off},
        {"Monday 07:59:59", kMondayMidnight + 8 * 3600 - 1, RecordingMode::Schedule, HourPlan::Off},
        {"Monday 08:00", kMondayMidnight + 8 * 3600, RecordingMode::Schedule, HourPlan::Motion},
        {"Monday 17:59", kMondayMidnight + 18 * 3600 - 60, RecordingMode::Schedule, HourPlan::Motion},
        {"Monday 18:00", kMondayMidnight + 18 * 3600, RecordingMode::Schedule, HourPlan::Off},
        {"Friday 12:00", kMondayMidnight + 4 * 86400 + 12 * 3600, RecordingMode::Schedule, HourPlan::Motion},
        {"Saturday 03:00", kMondayMidnight + 5 * 86400 + 3 * 3600, RecordingMode::Schedule, HourPlan::Continuous},
        {"Sunday 23:59", kMondayMidnight + 7 * 86400 - 60, RecordingMode::Schedule, HourPlan::Continuous},
        {"the next Monday 09:00", kMondayMidnight + 7 * 86400 + 9 * 3600, RecordingMode::Schedule, HourPlan::Motion},
        {"Monday 00:00 recording continuously", kMondayMidnight, RecordingMode::Continuous, HourPlan::Continuous},
        {"Saturday 03:00 recording on motion", kMondayMidnight + 5 * 86400 + 3 * 3600, RecordingMode::Motion,
         HourPlan::Motion},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(PlanAt(each.mode, schedule, each.time), each.plan) << each.when;
    }
    // Stored as text and read back; anything else is no schedule.
    const std::string text = schedule.ToText();
    ASSERT_EQ(text.size(), 168u);
    EXPECT_EQ(text.substr(0, 24), "--------MMMMMMMMMM------");
    EXPECT_EQ(text.substr(5 * 24, 24), std::string(24, 'C'));
    EXPECT_EQ(WeeklySchedule::FromText(text), schedule);
    EXPECT_FALSE(WeeklySchedule::FromText(text.substr(1)));
    EXPECT_FALSE(WeeklySchedule::FromText(std::string(168, 'x')));
    EXPECT_TRUE(WeeklySchedule().ToText() == std::string(168, 'C')) << "a new schedule records every hour";
}

// Frames at 10 fps on a fake clock, each with what the hour plans and
// whether it is part of motion: where the gate sends them.
TEST(RecordingGateTest, MotionRecordsFromItsFirstFrameToTenSecondsAfterItsLast)
{
    struct Step {
        int64_t ms;
        HourPlan plan;
        bool motion;
        bool busy;
        RecordingTarget target;
        const char* why;
    };
    const auto M = HourPlan::Motion;
    const auto C = HourPlan::Continuous;
    const auto O = HourPlan::Off;
    const auto mem = RecordingTarget::Memory;
    const auto file = RecordingTarget::File;
    const auto none = RecordingTarget::Nothing;
    const Step steps[] = {
        {0, M, false, false, mem, "quiet: kept in memory only"},
        {1000, M, false, true, mem, "a busy area opens no file"},
        {2000, M, true, false, file, "motion: a file"},
        {2100, M, false, false, file, "after it"},
        {11999, M, false, false, file, "still within ten seconds"},
        {12000, M, false, false, mem, "ten seconds after the last motion"},
        {13000, M, true, false, file, "motion again"},
        {20000, M, false, true, file, "a busy area keeps an open file"},
        {29999, M, false, false, file, "ten seconds after the busy area"},
        {30000, M, false, false, mem, ""},
        {31000, C, false, false, file, "a continuous hour records"},
        {40000, M, false, false, mem, "a motion hour after it: nothing moved lately"},
        {41000, M, true, false, file, ""},
        {42000, O, true, false, none, "an off hour records nothing, motion or not"},
        {43000, M, false, false, mem, "memory starts again"},
    };
    RecordingGate gate(10000);
    for (const Step& step : steps) {
        EXPECT_EQ(gate.Next(step.ms, step.plan, step.motion, step.busy), step.target) << step.ms << " ms: " << step.why;
    }
    // The signal goes while a file is open: it ends in time without frames.
    RecordingGate lost(10000);
    EXPECT_EQ(lost.Next(0, M, true, false), file);
    EXPECT_EQ(lost.Idle(9000, M), file);
    EXPECT_EQ(lost.Idle(10000, M), mem);
    EXPECT_EQ(lost.Idle(10000, O), none);
}

TEST(RetentionTest, RecordingsGoAfterTheirDaysAndThoseWithEventsLater)
{
    const CalendarDay today{2016, 5, 10};
    struct Case {
        const char* day;
        bool events;
        bool inUse;
        int keepDays;
        int extraDays;
        bool due;
    };
    const Case cases[] = {
        {"2016-05-10", false, false, 1, 0, false},  // today's
        {"2016-05-09", false, false, 1, 0, false},  // yesterday's: one whole day back is kept
        {"2016-05-08", false, false, 1, 0, true},
        {"2016-05-03", false, false, 7, 0, false},
        {"2016-05-02", false, false, 7, 0, true},
        {"2016-05-02", true, false, 7, 3, false},   // holds events: three days more
        {"2016-04-29", true, false, 7, 3, true},
        {"2016-04-30", true, false, 7, 3, false},
        {"2016-04-29", false, false, 0, 0, false},  // 0 keeps until the disk is full
        {"2015-01-01", true, false, 0, 30, false},
        {"2016-04-01", false, true, 7, 0, false},   // still being written
        {"2016-02-29", false, false, 30, 0, true},  // a leap day, 71 days back
        {"2016-04-10", false, false, 30, 0, false}, // across the month's end
        {"2016-04-09", false, false, 30, 0, true},
        {"2017-01-01", false, false, 1, 0, false},  // a clock set back: days ahead are never due
    };
    for (const Case& each : cases) {
        const auto day = DayOfFolderName(each.day);
        ASSERT_TRUE(day) << each.day;
        const RetainedRecording recording{*day, each.events, each.inUse};
        EXPECT_EQ(DueForDeletion({each.keepDays, each.extraDays}, recording, today), each.due)
            << each.day << " kept " << each.keepDays << "+" << each.extraDays << (each.events ? " with events" : "");
    }
    for (const char* name : {"2016-13-01", "2016-02-30", "2015-02-29", "2016-5-01", "2016-05-01x", "abcd-ef-gh", ""}) {
        EXPECT_FALSE(DayOfFolderName(name)) << name;
    }
    EXPECT_EQ(DaysBetween({2015, 12, 31}, {2016, 3, 1}), 61);
    const FixedTimeZone china("CST-8");
    EXPECT_EQ(LocalDayOf(kMondayMidnight), (CalendarDay{2016, 5, 2}));
    EXPECT_EQ(LocalDayOf(kMondayMidnight - 1), (CalendarDay{2016, 5, 1}));
}

class CameraSettingsTest : public IsolatedSettingsTest {};

TEST_F(CameraSettingsTest, EachCameraKeepsItsOwnAndWithoutThemTheOptionsApply)
{
    const std::vector<CameraSource> sources = {
        {CameraSource::Kind::V4l2, "USB", "/dev/video2", "pci-0000:00:14.0-usb-0:1:1.0-video-index0"},
        {CameraSource::Kind::V4l2, "USB", "/dev/video4", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"},
        {CameraSource::Kind::V4l2, "odd", "/dev/video6", ""},
        {CameraSource::Kind::Stream, "door", "rtsp://a/", ""},
        {CameraSource::Kind::Stream, "yard", "rtsp://b/", ""},
    };
    EXPECT_EQ(CameraSettingsSection(sources, 0), "cam-usb-pci-0000:00:14.0-usb-0:1:1.0-video-index0");
    EXPECT_EQ(CameraSettingsSection(sources, 1), "cam-usb-%2Fsys%2Fdevices%2Fpci0000:00%2F0000:00:14.0%2Fusb1%2F1-2");
    EXPECT_EQ(CameraSettingsSection(sources, 2), "cam-usb-#3");
    EXPECT_EQ(CameraSettingsSection(sources, 3), "cam-stream0");
    EXPECT_EQ(CameraSettingsSection(sources, 4), "cam-stream1");
    EXPECT_EQ(CameraSettingsSection(sources, 5), "");

    // A settings file from before: the options' detection, continuous recording.
    AppSettings settings(TempPath("program/"));
    settings.WriteInt("detect", "motion", 0);
    settings.WriteInt("detect", "sensitivity", 8);
    CameraSettings old = ReadCameraSettings(settings, CameraSettingsSection(sources, 0));
    EXPECT_FALSE(old.motion);
    EXPECT_EQ(old.sensitivity, 8);
    EXPECT_EQ(old.mode, RecordingMode::Continuous);
    EXPECT_TRUE(old.zones.Empty());
    EXPECT_EQ(old.secondsBefore, 5);
    EXPECT_EQ(old.secondsAfter, 10);
    EXPECT_FALSE(old.Detects());

    CameraSettings own;
    own.motion = false;
    own.sensitivity = 3;
    own.zones.SetMasked(2, 3, true);
    own.mode = RecordingMode::Schedule;
    own.schedule.Set(6, 23, HourPlan::Motion);
    own.secondsBefore = 8;
    own.secondsAfter = 30;
    for (int index = 0; index < 5; ++index) {
        own.secondsAfter = 30 + index;
        WriteCameraSettings(settings, CameraSettingsSection(sources, index), own);
    }
    const CameraSettings read = ReadCameraSettings(settings, CameraSettingsSection(sources, 1));
    own.secondsAfter = 31;
    EXPECT_EQ(read, own);
    EXPECT_TRUE(read.RecordsOnMotion());
    EXPECT_TRUE(read.Detects()) << "a schedule with motion hours detects even with detection off";

    // Hand-edited values out of range are made usable, a broken mask masks nothing.
    settings.WriteInt("cam-stream0", "sensitivity", 99);
    settings.WriteInt("cam-stream0", "before", 1000);
    settings.WriteInt("cam-stream0", "after", -5);
    settings.WriteString("cam-stream0", "mask", "zz");
    const CameraSettings fixed = ReadCameraSettings(settings, "cam-stream0");
    EXPECT_EQ(fixed.sensitivity, kMaxSensitivity);
    EXPECT_EQ(fixed.secondsBefore, kMaxSecondsBefore);
    EXPECT_EQ(fixed.secondsAfter, 0);
    EXPECT_TRUE(fixed.zones.Empty());

    // Removing the first stream moves the second one's settings down with it.
    MoveStreamSettingsDown(settings, 0, 2);
    EXPECT_EQ(ReadCameraSettings(settings, "cam-stream0").secondsAfter, 34);
    const CameraSettings emptied = ReadCameraSettings(settings, "cam-stream1");
    EXPECT_EQ(emptied.mode, RecordingMode::Continuous) << "the last one's section is emptied";
    EXPECT_EQ(emptied.sensitivity, 8) << "and follows the options again";
}

// Recording on motion keeps what it encodes in memory: a file started later
// begins at a key frame at least the asked seconds before, and holds every
// frame from there on; memory keeps no more than that and a group of pictures.
TEST_F(CameraSettingsTest, AFileStartedFromMemoryBeginsSecondsBeforeWithEveryFrame)
{
    RecordingWriter writer;
    constexpr int kFps = 10;
    ASSERT_EQ(writer.OpenInMemory("XVID", kFps, 320, 240, 5000), RecordingWriter::OpenResult::Opened);
    int number = 0;
    const auto write = [&](int frames) {
        for (int i = 0; i < frames; ++i, ++number) {
            YuvFrame frame = NumberedFrame(number, 320, 240);
            frame.wallMs = 1000000 + number * 100;
            ASSERT_TRUE(writer.Write(frame));
        }
    };
    write(120);  // 12 s
    const std::vector<int64_t> kept = writer.KeptFrameTimes();
    ASSERT_FALSE(kept.empty());
    const int64_t newest = 1000000 + 119 * 100;
    EXPECT_LE(kept.front(), newest - 5000) << "at least five seconds";
    EXPECT_GT(kept.front(), newest - 5000 - 2000 - 100) << "and less than a group of pictures more";
    EXPECT_EQ(static_cast<int64_t>(kept.size()), (newest - kept.front()) / 100 + 1);
    EXPECT_GT(writer.KeptBytes(), 0u);
    const int firstKept = static_cast<int>((kept.front() - 1000000) / 100);

    const std::string path = TempPath("10：00：00 #1.avi");
    ASSERT_EQ(writer.StartFile(path), RecordingWriter::OpenResult::Opened);
    EXPECT_TRUE(writer.KeptFrameTimes().empty());
    EXPECT_EQ(writer.StartFile(path), RecordingWriter::OpenResult::CannotCreate) << "one file at a time";
    write(30);
    ASSERT_TRUE(writer.EndFile());
    EXPECT_TRUE(writer.InMemory()) << "the encoder goes on for the next file";
    write(25);
    EXPECT_EQ(writer.StartFile(path), RecordingWriter::OpenResult::NameTaken) << "a file is never replaced";
    const std::string second = TempPath("10：00：30 #1.avi");
    ASSERT_EQ(writer.StartFile(second), RecordingWriter::OpenResult::Opened);
    write(5);
    ASSERT_TRUE(writer.Close());

    const FileContents first = ReadNumberedFile(path);
    ASSERT_TRUE(first.opened);
    ASSERT_EQ(static_cast<int>(first.numbers.size()), 150 - firstKept);
    for (size_t i = 0; i < first.numbers.size(); ++i) {
        ASSERT_EQ(first.numbers[i], firstKept + static_cast<int>(i)) << "frame " << i;
    }
    const FileContents next = ReadNumberedFile(second);
    ASSERT_EQ(next.numbers.size(), 30u) << "from the first frame after the last file: a key frame";
    EXPECT_EQ(next.numbers.front(), 150);
    EXPECT_EQ(next.numbers.back(), 179);
}

// A room seen at 10 fps in which someone crosses from 8 s to 9 s; every
// picture carries its number in the top row, which is masked, so that the
// recording tells which frames it holds.
TEST_F(SessionTest, RecordingOnMotionStartsSecondsBeforeItAndEndsSecondsAfterWithEveryFrame)
{
    constexpr int kFps = 10;
    constexpr int kMotionFrom = 80;  // frames
    constexpr int kMotionTo = 90;
    g_settings.WriteInt("detect", "face", 0);
    g_settings.WriteInt("main", "fps", kFps);
    AddStream(0, "scripted");
    CameraSettings camera;
    camera.mode = RecordingMode::Motion;
    for (int column = 0; column < kZoneColumns; ++column) {
        camera.zones.SetMasked(column, 0, true);
    }
    WriteCameraSettings(g_settings, "cam-stream0", camera);
    m_session->m_sourceFactory = [](const CameraChoice&) -> std::unique_ptr<FrameSource> {
        ScriptedSource::Script script;
        script.fps = kFps;
        const cv::Mat room = Room(cv::Size(320, 240));
        script.scene = [room](double seconds) {
            const int number = static_cast<int>(std::lround(seconds * kFps));
            cv::Mat luma = room.clone();
            DrawWalker(luma, Walker{kMotionFrom / double(kFps), kMotionTo / double(kFps), 0.5}, seconds);
            for (int bit = 0; bit < 16; ++bit) {
                cv::rectangle(luma, cv::Rect(bit * 20, 0, 20, 20), cv::Scalar(((number >> bit) & 1) != 0 ? 255 : 0),
                              cv::FILLED);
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
    RunEventsFor(6000);
    EXPECT_TRUE(AllRecordings().empty()) << "nothing is recorded while nothing moves";
    ASSERT_TRUE(WaitUntil([this] { return !AllRecordings().empty(); }, 8000)) << "the motion was never recorded";
    // Ten seconds after the last motion the file ends: wait for that, and a little.
    ASSERT_TRUE(WaitUntil([this] { return m_canvases[0]->Recording(); }, 2000));
    ASSERT_TRUE(WaitUntil([this] { return !m_canvases[0]->Recording(); }, 20000));
    RunEventsFor(1500);
    ASSERT_TRUE(StopSession());

    const auto recordings = AllRecordings();
    ASSERT_EQ(recordings.size(), 1u);
    const FileContents file = ReadNumberedFile(recordings[0]);
    ASSERT_TRUE(file.opened);
    ASSERT_FALSE(file.numbers.empty());
    const int first = file.numbers.front();
    const int last = file.numbers.back();
    EXPECT_LE(first, kMotionFrom - 45) << "the file starts 4.5 s before the motion or earlier";
    EXPECT_GE(last, kMotionTo - 1 + 95) << "and ends 9.5 s after it or later";
    EXPECT_LE(last, kMotionTo + 140) << "but not much later";
    for (size_t i = 1; i < file.numbers.size(); ++i) {
        ASSERT_EQ(file.numbers[i], file.numbers[i - 1] + 1) << "a frame lost after frame " << file.numbers[i - 1];
    }
    // Named after its first frame; the event is at its own frame of the file.
    const auto events = ReadEventFile(EventFilePath(recordings[0]));
    ASSERT_TRUE(events);
    ASSERT_EQ(events->events.size(), 1u);
    EXPECT_NEAR(static_cast<double>(events->events[0].startFrame), kMotionFrom - first, 3.0);
    ASSERT_FALSE(events->timeMap.empty());
    EXPECT_EQ(events->timeMap.front().first, 0);
    const std::time_t firstSecond = static_cast<std::time_t>(events->timeMap.front().second / 1000);
    EXPECT_EQ(QFileInfo(QString::fromStdString(recordings[0])).fileName().toStdString(),
              QFileInfo(QString::fromStdString(RecordingFileName("", firstSecond, m_firstStream))).fileName().toStdString());
}

}  // namespace
