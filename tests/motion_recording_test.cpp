// Recording on motion, schedules, per-camera settings and how long recordings are kept.
#include "app/ProcessObjects.h"
#include "engine/CameraSettings.h"
#include "record/RecordingNames.h"
#include "engine/RecordingSchedule.h"
#include "record/RecordingWriter.h"
#include "record/RetentionKeeper.h"
#include "record/RetentionRule.h"
#include "record/Ticks.h"
#include "settings/AppSettings.h"
#include "record/EventFile.h"
#include "tests/RecordingFixture.h"
#include "tests/SceneFixture.h"
#include "tests/SessionFixture.h"
#include "tests/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// The local time zone fixed for a test: "CST-8" is China's, with no summer time.
class FixedTimeZone {
public:
    // The constructor changes the TZ of the whole process, so the object has to outlive every
    // local time conversion the test makes; the destructor puts the old zone back.
    explicit FixedTimeZone(const char* zone)
    {
        // An unset TZ and an empty one mean different things to the C library, so whether it was
        // set is kept apart from its text.
        const char* before = std::getenv("TZ");
        m_had = before != nullptr;
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        m_before = before != nullptr ? before : "";
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~FixedTimeZone()
    {
        // Restores the exact earlier state, including no variable at all, and then calls tzset so
        // that later tests in this process do not go on with the cached zone.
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

// PlanAt turns a UTC time into a local weekday and hour and looks it up in the schedule, but only
// in Schedule mode. Times on both sides of each change of plan show that an hour begins at its
// first second.
TEST(ScheduleTest, EachHourOfTheWeekDoesWhatItSays)
{
    // In a POSIX zone string the offset is what must be added to local time to get UTC, so minus
    // eight means eight hours ahead of UTC.
    const FixedTimeZone china("CST-8");
    WeeklySchedule schedule;
    // Weekdays 8:00-18:00 only on motion, nights off, the weekend all day continuous.
    for (int day = 0; day < 5; ++day) {
        // Days count from Monday as 0. Days 5 and 6 are not set here, so the weekend rows below
        // rely on a new schedule being continuous in every hour.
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
    // Times are offsets in seconds from Monday midnight. 8 * 3600 - 1 is 07:59:59, still in hour 7
    // and so off, while one second later hour 8 records on motion. Seven days on, the week wraps
    // round to Monday's plan.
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
    // The last two rows repeat the times of Monday 00:00 and Saturday 03:00 with another mode: the
    // schedule says off and continuous there, yet the mode alone decides.
    for (const Case& each : cases) {
        EXPECT_EQ(PlanAt(each.mode, schedule, each.time), each.plan) << each.when;
    }
    // Stored as text and read back; anything else is no schedule.
    const std::string text = schedule.ToText();
    // One letter for each of 7 * 24 hours, Monday 00:00 first. This must be an assertion that
    // stops the test, since substr below throws when its start lies beyond the end.
    ASSERT_EQ(text.size(), 168u);
    EXPECT_EQ(text.substr(0, 24), "--------MMMMMMMMMM------");
    // Saturday starts at letter 5 * 24 = 120.
    EXPECT_EQ(text.substr(5 * 24, 24), std::string(24, 'C'));
    EXPECT_EQ(WeeklySchedule::FromText(text), schedule);
    // The first text is one letter short at 167; the second has the right length but letters that
    // stand for no plan. Both are refused as a whole rather than read in part.
    EXPECT_FALSE(WeeklySchedule::FromText(text.substr(1)));
    EXPECT_FALSE(WeeklySchedule::FromText(std::string(168, 'x')));
    EXPECT_TRUE(WeeklySchedule().ToText() == std::string(168, 'C')) << "a new schedule records every hour";
}

// Frames at 10 fps on a fake clock, each with what the hour plans and
// whether it is part of motion: where the gate sends them.
TEST(RecordingGateTest, MotionRecordsFromItsFirstFrameToTenSecondsAfterItsLast)
{
    // One gate goes through all the steps in order, so a row's target depends on the rows before
    // it; moving or removing a row changes what the later ones test.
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
    // Motion at 2000 holds the file until 12000, which is itself outside: 11999 still goes to the
    // file, 12000 to memory. Motion at 13000 would end at 23000, but the busy area at 20000 moves
    // the end to 30000. A continuous hour leaves no such hold behind, and an off hour clears it:
    // at 43000 the motion of 41000 is only two seconds old, yet the frame goes to memory.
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
    // The argument is how long, in milliseconds, a file stays open after the last motion.
    RecordingGate gate(10000);
    for (const Step& step : steps) {
        EXPECT_EQ(gate.Next(step.ms, step.plan, step.motion, step.busy), step.target) << step.ms << " ms: " << step.why;
    }
    // The signal goes while a file is open: it ends in time without frames.
    RecordingGate lost(10000);
    // Idle asks the gate the same question without a frame. Motion at 0 keeps the file until just
    // before 10000; from then on the hour's plan decides between memory and nothing.
    EXPECT_EQ(lost.Next(0, M, true, false), file);
    EXPECT_EQ(lost.Idle(9000, M), file);
    EXPECT_EQ(lost.Idle(10000, M), mem);
    EXPECT_EQ(lost.Idle(10000, O), none);
}

// A recording is due once it lies more whole days back than it is kept, and the extra days count
// only when it holds events. Each limit is tested on its last kept day and on the day after it.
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
    // With 7 days and 3 more for events, 2016-04-30 is 10 days back and stays, while 2016-04-29 is
    // 11 days back and goes. With 0 days to keep, the extra days have no effect either. A
    // recording in use stays however old it is.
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
        // Stops the test on a name that gives no day, because dereferencing an empty optional
        // below would be undefined behaviour.
        ASSERT_TRUE(day) << each.day;
        const RetainedRecording recording{*day, each.events, each.inUse};
        EXPECT_EQ(DueForDeletion({each.keepDays, each.extraDays}, recording, today), each.due)
            << each.day << " kept " << each.keepDays << "+" << each.extraDays << (each.events ? " with events" : "");
    }
    // The name must have the full form with two-digit fields and nothing after it, and must be a
    // real date: 2015 had no 29 February, although 2016 did.
    for (const char* name : {"2016-13-01", "2016-02-30", "2015-02-29", "2016-5-01", "2016-05-01x", "abcd-ef-gh", ""}) {
        EXPECT_FALSE(DayOfFolderName(name)) << name;
    }
    // One day to 1 January, 31 to 1 February and 29 to 1 March of a leap year make 61.
    EXPECT_EQ(DaysBetween({2015, 12, 31}, {2016, 3, 1}), 61);
    const FixedTimeZone china("CST-8");
    // Midnight already belongs to the new day; one second earlier is still the day before.
    EXPECT_EQ(LocalDayOf(kMondayMidnight), (CalendarDay{2016, 5, 2}));
    EXPECT_EQ(LocalDayOf(kMondayMidnight - 1), (CalendarDay{2016, 5, 1}));
}

// Local wall-clock ms of "2016-05-01 10:00" (the zone of the test).
int64_t LocalMs(int year, int month, int day, int hour, int minute = 0)
{
    // struct tm counts years from 1900 and months from 0. mktime reads the zone in force at the
    // call, so a FixedTimeZone must be alive when a test calls this.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    // A negative value lets mktime find out itself whether summer time applies; 0 would claim that
    // it does not.
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local)) * 1000;
}

// lstat looks at the link itself, so a link whose target is gone still exists here. The retention
// tests need that to tell a deleted link from a deleted target.
bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// False for a link, even one to a regular file, so a link that rightly stays in place of an event
// file does not count as one.
bool IsPlainFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Builds real recordings with chosen frame times, so that a retention pass reads their days from
// event files as it would after a session, without waiting for days to pass.
class RetentionFolderTest : public IsolatedSettingsTest {
protected:
    // A recording of ours as a session leaves it: a few frames, and an event
    // file saying when each was taken, with a motion event when asked.
    std::string Make(const std::string& relative, const std::vector<int64_t>& times, bool motion = false)
    {
        // The path is joined as plain text, so a relative name starting with ../ makes a recording
        // beside the record folder, for the link cases.
        const std::string path = m_root + relative;
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
        RecordingWriter writer;
        EXPECT_EQ(writer.Open(path, "MJPG", 8, 64, 48), RecordingWriter::OpenResult::Opened) << path;
        EventFile events;
        events.Open(path, 1, 8);
        // Pairs each frame's index in the file with its wall-clock time. The times come from the
        // caller and may jump or run backwards, which is how a changed clock is imitated.
        for (size_t frame = 0; frame < times.size(); ++frame) {
            EXPECT_TRUE(writer.Write(NumberedFrame(static_cast<int>(frame), 64, 48)));
            events.FrameWritten(static_cast<int64_t>(frame), times[frame]);
            if (motion && frame == 0) {
                events.Began(EventKind::Motion, times[0]);
            }
        }
        // The event lasts from the first time to the last, so a recording with motion needs at
        // least one time in the list.
        if (motion) {
            events.Ended(EventKind::Motion, times.back());
        }
        events.Close();
        writer.Close();
        return path;
    }

    // Creates a file whose name matters but whose content is no recording. Returning the path lets
    // a row of the case table create its file and name it in one expression.
    std::string Text(const std::string& path, const std::string& text = "x")
    {
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
        std::ofstream(path) << text;
        return path;
    }

    void SetUp() override
    {
        IsolatedSettingsTest::SetUp();
        // The closing slash is part of the value; the tests append day folders and file names
        // straight to it.
        m_root = TempPath("rec") + "/";
        QDir().mkpath(QString::fromStdString(m_root));
    }

    std::string m_root;
};

// Which recordings go as the days pass, by the day of their last frames, and
// what is never touched: files in use, names not ours, links, anything
// outside day folders.
TEST_F(RetentionFolderTest, RecordingsGoWhenTheirLastDayIsOverAndNothingElseEver)
{
    const FixedTimeZone china("CST-8");
    const auto at = [](int day, int hour, int minute = 0) { return LocalMs(2016, 5, day, hour, minute); };
    // Gives times one minute apart, the first included: 61 of them from 23:30 end at 00:30 the
    // next day.
    const auto minutes = [](int64_t from, int count) {
        std::vector<int64_t> times;
        for (int minute = 0; minute < count; ++minute) {
            times.push_back(from + minute * 60000);
        }
        return times;
    };
    const std::string outside = TempPath("outside") + "/";
    // These lie outside the record folder and are reached only through links made below, so that a
    // pass which followed a link would be caught deleting them.
    const std::string target = Make("../outside/10：00：00 #1.avi", minutes(at(1, 10), 3));
    Make("../outside/days/10：00：00 #1.avi", minutes(at(1, 10), 3));

    enum Left { Gone, Kept };
    // What must be left after each of two passes. A row that is Kept and then Gone shows that the
    // same file becomes due merely because the day moved on.
    struct Case {
        std::string path;
        Left afterTenth;   // the pass on 2016-05-10
        Left afterTwelfth; // the pass on 2016-05-12
        const char* why;
    };
    // Filled in by its row while the table below is built; the keeper later reads it through a
    // callback.
    std::string inUse;
    // Building the table also creates most of the files. With 3 days and 4 more for events, on the
    // 10th a file of the 6th is 4 days back and goes, and one of the 7th is 3 back and stays. With
    // events, the 3rd is 7 back and stays, the 2nd is 8 back and goes. On the 12th all of these
    // but the one in use are past their limit.
    const std::vector<Case> cases = {
        {Make("2016-05-06/10：00：00 #1.avi", minutes(at(6, 10), 10)), Gone, Gone, "four days back, no events"},
        {Make("2016-05-07/10：00：00 #1.avi", minutes(at(7, 10), 10)), Kept, Gone, "three days back are kept"},
        {Make("2016-05-06/23：30：00 #2.avi", minutes(at(6, 23, 30), 61)), Kept, Gone,
         "written on the 6th, its last frames are of the 7th"},
        {Make("2016-05-04/10：00：00 #1.avi", minutes(at(4, 10), 10), true), Kept, Gone, "events: four days more"},
        {Make("2016-05-03/10：00：00 #1.avi", minutes(at(3, 10), 10), true), Kept, Gone, "seven days back with events"},
        {Make("2016-05-02/10：00：00 #1.avi", minutes(at(2, 10), 10), true), Gone, Gone, "eight days back, events or not"},
        {inUse = Make("2016-05-02/11：00：00 #1.avi", minutes(at(2, 11), 10)), Kept, Kept, "being written"},
        {Make("2016-05-01/09：00：00 #1.avi", minutes(at(1, 9), 10)), Gone, Gone, ""},
        {Make("2016-05-03/23：00：00 #3.avi", {at(3, 23), at(3, 23, 1), at(8, 9), at(8, 9, 1)}), Kept, Gone,
         "its clock was set forward to the 8th"},
        {Make("2016-05-08/10：00：00 #4.avi", {at(1, 10), at(1, 10, 1)}), Kept, Gone,
         "its clock was set back to the 1st: the folder's day counts"},
        {Make("2016-05-05/10：00：00 #5.avi", minutes(at(5, 10), 3)), Gone, Gone, "its folder goes with it"},
        {Text(m_root + "2016-05-05/11：00：00 #5.events.txt", "time\t0\t0\n"), Gone, Gone,
         "an event file whose recording was deleted by hand"},
        {Text(m_root + "2016-05-01/notes.txt"), Kept, Kept, "not ours"},
        {Text(m_root + "2016-05-01/家庭录像.avi"), Kept, Kept, "not ours"},
        {Text(m_root + "2016-05-01/家庭录像.events.txt"), Kept, Kept, "not ours either"},
        {Text(m_root + "2016-04-31/10：00：00 #1.avi"), Kept, Kept, "not a day folder"},
        {Text(m_root + "10：00：00 #1.avi"), Kept, Kept, "not in a day folder"},
        {Text(m_root + "[20160501100000]#1.jpg"), Kept, Kept, "a snapshot"},
        {m_root + "2016-05-01/10：00：00 #1.avi", Kept, Kept, "a link to a recording elsewhere"},
        {target, Kept, Kept, "what the link points at"},
        {m_root + "2016-04-01", Kept, Kept, "a day folder that is a link"},
        {outside + "days/10：00：00 #1.avi", Kept, Kept, "a recording in the folder it points at"},
        {m_root + "2016-05-01/07：00：00 #1.avi", Kept, Kept, "a folder of our name"},
        {Make("2016-05-01/08：00：00 #1.avi", minutes(at(1, 8), 3)), Gone, Gone, "due, beside a link of its event file's name"},
        {outside + "events.txt", Kept, Kept, "what that link points at"},
        {m_root + "2016-05-01/08：00：00 #1.events.txt", Kept, Kept, "the link"},
    };
    // The links are made after the table because the day folder they go into is created by its
    // rows, and before the keeper exists because its first pass starts without being asked.
    ASSERT_EQ(::symlink(target.c_str(), (m_root + "2016-05-01/10：00：00 #1.avi").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "days").c_str(), (m_root + "2016-04-01").c_str()), 0);
    // A directory with a recording's name, so the name alone must not be enough for deletion.
    QDir().mkpath(QString::fromStdString(m_root + "2016-05-01/07：00：00 #1.avi"));
    // The real event file has to go first, since symlink fails when the name is already taken.
    ASSERT_EQ(::unlink(EventFilePath(m_root + "2016-05-01/08：00：00 #1.avi").c_str()), 0);
    Text(outside + "events.txt", "camera\t1\t8\n");
    ASSERT_EQ(::symlink((outside + "events.txt").c_str(), (m_root + "2016-05-01/08：00：00 #1.events.txt").c_str()), 0);

    // Atomic because the keeper's passes run while this thread sleeps and polls, and they read the
    // time through the clock callback.
    std::atomic<int64_t> now{at(10, 12)};
    RetentionKeeper::Config config;
    config.recordFolder = m_root;
    config.rule = {3, 4};
    config.periodMs = 3600000;  // passes only when asked
    config.clock = [&now] { return now.load(); };
    config.filesInUse = [&inUse] { return std::set<std::string>{inUse}; };
    std::vector<std::string> status;
    std::mutex statusMutex;
    // Called during a pass on the keeper's side, hence the lock here and around the check below.
    config.status = [&](const std::string& text) {
        std::lock_guard lock(statusMutex);
        status.push_back(text);
    };
    // Declared after the time, the file in use, the status list and its mutex, so it is destroyed
    // before the things its callbacks refer to.
    RetentionKeeper keeper(config);
    // Polls for at most ten seconds and reports whether the count was reached, so a keeper that
    // hangs fails the test instead of blocking it.
    const auto passes = [&keeper](int wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (keeper.Passes() < wanted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return keeper.Passes() >= wanted;
    };
    ASSERT_TRUE(passes(1)) << "a pass when the session starts";
    int gone = 0;
    for (const Case& each : cases) {
        EXPECT_EQ(Exists(each.path) ? Kept : Gone, each.afterTenth) << "on the 10th: " << each.path << ": " << each.why;
        // Only recordings count towards the total. The event file left without its recording is
        // deleted too but is left out by its name, so five are expected here.
        if (each.afterTenth == Gone && IsRecordingFileName(QFileInfo(QString::fromStdString(each.path)).fileName().toStdString())) {
            ++gone;
            // A plain file rather than any entry: for the recording of 08:00 the link with the
            // event file's name stays, and only a real event file must be gone.
            EXPECT_FALSE(IsPlainFile(EventFilePath(each.path))) << "its event file goes with it: " << each.path;
        }
    }
    EXPECT_EQ(keeper.Deleted(), gone);
    EXPECT_FALSE(Exists(m_root + "2016-05-05")) << "an emptied day folder goes";
    EXPECT_TRUE(Exists(m_root + "2016-05-01")) << "one that holds files not ours stays";
    {
        // Five deletions in one pass give a single message, not one for each file.
        std::lock_guard lock(statusMutex);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0], RetentionStatusText(gone, config.rule));
    }

    // One minute past midnight is enough, since days are counted by the calendar and not in spans
    // of 24 hours. The period is an hour, so LookNow has to ask for this pass.
    now = at(12, 0, 1);
    keeper.LookNow();
    ASSERT_TRUE(passes(2));
    for (const Case& each : cases) {
        EXPECT_EQ(Exists(each.path) ? Kept : Gone, each.afterTwelfth) << "on the 12th: " << each.path << ": " << each.why;
    }

    // Kept until the disk is full: nothing goes, however late it is.
    RetentionKeeper::Config untilFull = config;
    untilFull.rule = {0, 30};
    now = LocalMs(2030, 1, 1, 0);
    // No longer protected as a file in use, the recording of 2016-05-02 can now only survive
    // because of the rule.
    inUse.clear();
    const RetentionKeeper idle(untilFull);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // With 0 days to keep no pass is made at all, not even the one at the start; the short sleep
    // gives a wrong one time to show up.
    EXPECT_EQ(idle.Passes(), 0);
    EXPECT_TRUE(Exists(m_root + "2016-05-02/11：00：00 #1.avi"));
}

// The day is the later of the folder's day and the latest day on which a run of frames ends. A
// clock set back therefore cannot make a recording look older than its folder.
TEST(RetentionTest, ARecordingCountsAsTheLastDayItsFramesAreOn)
{
    const FixedTimeZone china("CST-8");
    struct Case {
        const char* folder;
        std::vector<std::pair<int64_t, int64_t>> runs;
        CalendarDay day;
    };
    // In the third row the run listed last ends a day earlier than the first, so the latest end
    // counts, not the last entry. Without runs the folder decides, and with a folder name that is
    // no day the frames do.
    const Case cases[] = {
        {"2016-05-01", {{LocalMs(2016, 5, 1, 10), LocalMs(2016, 5, 1, 11)}}, {2016, 5, 1}},
        {"2016-05-01", {{LocalMs(2016, 5, 1, 23), LocalMs(2016, 5, 2, 0, 30)}}, {2016, 5, 2}},
        {"2016-05-02", {{LocalMs(2016, 5, 2, 0, 10), LocalMs(2016, 5, 2, 0, 20)}, {LocalMs(2016, 5, 1, 23), LocalMs(2016, 5, 1, 23, 50)}},
         {2016, 5, 2}},
        {"2016-05-02", {{LocalMs(2016, 4, 20, 10), LocalMs(2016, 4, 20, 11)}}, {2016, 5, 2}},
        {"2016-05-02", {}, {2016, 5, 2}},
        {"2016-05-02", {{LocalMs(2016, 5, 2, 10), LocalMs(2016, 5, 2, 11)}, {LocalMs(2016, 6, 9, 10), LocalMs(2016, 6, 9, 10)}},
         {2016, 6, 9}},
        {"not a day", {{LocalMs(2016, 5, 3, 10), LocalMs(2016, 5, 3, 11)}}, {2016, 5, 3}},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(RetentionDayOf(each.folder, each.runs), each.day) << each.folder << ", " << each.runs.size() << " run(s)";
    }
    // Values out of range are brought to the nearest usable one: a negative number becomes 0,
    // which keeps until the disk is full, and a huge one becomes the upper limit.
    const RetentionRule usable = UsableRetentionRule(-3, 1 << 30);
    EXPECT_EQ(usable.keepDays, 0);
    EXPECT_EQ(usable.eventExtraDays, kMostRetentionDays);
}

class CameraSettingsTest : public IsolatedSettingsTest {};

TEST_F(CameraSettingsTest, EachCameraKeepsItsOwnAndWithoutThemTheOptionsApply)
{
    const std::vector<CameraSource> sources = {
        {CameraSource::Kind::V4l2, "USB", "/dev/video2", "pci-0000:00:14.0-usb-0:1:1.0-video-index0", false, ""},
        {CameraSource::Kind::V4l2, "USB", "/dev/video4", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2", false, ""},
        {CameraSource::Kind::V4l2, "odd", "/dev/video6", "", false, ""},
        {CameraSource::Kind::Stream, "door", "rtsp://a/", "", false, ""},
        {CameraSource::Kind::Stream, "yard", "rtsp://b/", "", false, ""},
    };
    // The section is named after the fourth field, where the device is attached, and not after
    // /dev/video2, so the settings do not depend on the number the system hands out.
    EXPECT_EQ(CameraSettingsSection(sources, 0), "cam-usb-pci-0000:00:14.0-usb-0:1:1.0-video-index0");
    // Slashes in the identity are written as %2F; colons stay as they are.
    EXPECT_EQ(CameraSettingsSection(sources, 1), "cam-usb-%2Fsys%2Fdevices%2Fpci0000:00%2F0000:00:14.0%2Fusb1%2F1-2");
    // Without an identity only the position is left, counted from one: index 2 becomes #3.
    EXPECT_EQ(CameraSettingsSection(sources, 2), "cam-usb-#3");
    // Streams are numbered among themselves from 0, so the source at index 3 is stream 0 although
    // three USB cameras come before it.
    EXPECT_EQ(CameraSettingsSection(sources, 3), "cam-stream0");
    EXPECT_EQ(CameraSettingsSection(sources, 4), "cam-stream1");
    // An index past the end gives an empty name instead of reading beyond the list.
    EXPECT_EQ(CameraSettingsSection(sources, 5), "");

    // A settings file from before: the options' detection, continuous recording.
    AppSettings settings(TempPath("program/"));
    // Only the general options are written, so reading a camera that has no section yet shows
    // which values fall back to them and which to fixed defaults.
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
        // A different value for each camera, 30 to 34, so that two cameras sharing a section by
        // mistake would show when one is read back.
        own.secondsAfter = 30 + index;
        WriteCameraSettings(settings, CameraSettingsSection(sources, index), own);
    }
    const CameraSettings read = ReadCameraSettings(settings, CameraSettingsSection(sources, 1));
    // Index 1 was written with 30 + 1; own itself still holds 34 from the last round and has to be
    // set back before the whole is compared.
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
    // The second stream was at index 4 and so was written with 34; finding it under cam-stream0
    // also shows that the hand-edited values there were replaced.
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
    // The number lives outside the lambda and runs on over all calls, so frames are told apart
    // across files. An ASSERT in here leaves only the lambda, not the test.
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
    // Frames 0 to 119 were written 100 ms apart, so the newest is at 1011900.
    const int64_t newest = 1000000 + 119 * 100;
    EXPECT_LE(kept.front(), newest - 5000) << "at least five seconds";
    // Memory can only be cut at a key frame, so up to one group of pictures more is kept: 2000 ms,
    // and 100 ms for one frame. The first kept frame thus lies between number 49 and 69.
    EXPECT_GT(kept.front(), newest - 5000 - 2000 - 100) << "and less than a group of pictures more";
    // One entry for every 100 ms from the first to the newest, so nothing is missing in between.
    EXPECT_EQ(static_cast<int64_t>(kept.size()), (newest - kept.front()) / 100 + 1);
    EXPECT_GT(writer.KeptBytes(), 0u);
    const int firstKept = static_cast<int>((kept.front() - 1000000) / 100);

    const std::string path = TempPath("10：00：00 #1.avi");
    ASSERT_EQ(writer.StartFile(path), RecordingWriter::OpenResult::Opened);
    // What was kept has passed to the file, so memory does not hand the same frames to a second
    // one.
    EXPECT_TRUE(writer.KeptFrameTimes().empty());
    EXPECT_EQ(writer.StartFile(path), RecordingWriter::OpenResult::CannotCreate) << "one file at a time";
    // Frames 120 to 149; the first file therefore holds firstKept to 149, which is 150 - firstKept
    // frames.
    write(30);
    // Its index is written aside, later: the encoder goes on in memory meanwhile.
    std::unique_ptr<EndedFile> ended = writer.EndFileAside();
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->Path(), path);
    EXPECT_TRUE(writer.InMemory()) << "the encoder goes on for the next file";
    // Frames 150 to 174 go to memory while the first file still waits for its index. They span 2.5
    // s, less than the five asked for, so none is dropped before the second file starts.
    write(25);
    EXPECT_NE(AviReader::Summarize(path).condition, AviCondition::Complete) << "not finished yet";
    ASSERT_TRUE(ended->Finish());
    EXPECT_EQ(AviReader::Summarize(path).condition, AviCondition::Complete);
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
    // 25 frames from memory and 5 written after the start make 30. Since the file can be decoded
    // from number 150 on, ending the first file must have made the encoder begin a new key frame
    // there.
    ASSERT_EQ(next.numbers.size(), 30u) << "from the first frame after the last file: a key frame";
    EXPECT_EQ(next.numbers.front(), 150);
    EXPECT_EQ(next.numbers.back(), 179);
}

// On a slow disk what memory kept is written a little with each frame after
// the start: however the file ends, it holds every frame in order.
TEST_F(CameraSettingsTest, WhatMemoryKeptIsWrittenWithTheNextFramesAndNoneIsLost)
{
    constexpr int kFps = 10;
    // The three ways a file can end relative to its backlog; each must give the same complete
    // file, whoever writes the remaining frames.
    enum class End { AfterCatchingUp, AsideBeforeCatchingUp, CloseBeforeCatchingUp };
    struct Case {
        End end;
        int framesAfterStart;
        const char* what;
    };
    const Case cases[] = {
        {End::AfterCatchingUp, 60, "caught up, then ended aside"},
        {End::AsideBeforeCatchingUp, 5, "ended aside with kept frames still waiting"},
        {End::CloseBeforeCatchingUp, 5, "closed with kept frames still waiting"},
    };
    for (const Case& each : cases) {
        RecordingWriter writer;
        ASSERT_EQ(writer.OpenInMemory("XVID", kFps, 160, 120, 3000), RecordingWriter::OpenResult::Opened);
        writer.SetCatchUpBudget(0);  // as slow as a disk can be: two frames of the backlog a frame
        int number = 0;
        const auto write = [&](int frames) {
            for (int i = 0; i < frames; ++i, ++number) {
                YuvFrame frame = NumberedFrame(number, 160, 120);
                frame.wallMs = 1000000 + number * 100;
                ASSERT_TRUE(writer.Write(frame));
            }
        };
        write(60);
        const size_t kept = writer.KeptFrameTimes().size();
        ASSERT_GT(kept, 20u);
        // The kept frames are the newest of 60 without gaps, so their count gives the number of
        // the first.
        const int firstKept = 60 - static_cast<int>(kept);
        const std::string path = TempPath(std::string(each.what) + ".avi");
        ASSERT_EQ(writer.StartFile(path), RecordingWriter::OpenResult::Opened) << each.what;
        EXPECT_EQ(writer.Backlog(), kept) << "nothing of it written at once";
        EXPECT_EQ(writer.FramesWritten(), static_cast<int64_t>(kept)) << "but counted as the file's first frames";
        write(3);
        // Each new frame joins the end of the backlog while two leave its front, which keeps the
        // order and shrinks it by one a frame: three in and six out here.
        EXPECT_EQ(writer.Backlog(), kept + 3 - 6) << "two more of it with each frame";
        // Three of the frames were already written above. As the backlog shrinks by one a frame
        // and began with at most 60, 60 frames clear it, while 5 frames leave some of the more
        // than 20.
        write(each.framesAfterStart - 3);
        std::unique_ptr<EndedFile> ended;
        if (each.end == End::AfterCatchingUp) {
            EXPECT_EQ(writer.Backlog(), 0u);
        } else {
            EXPECT_GT(writer.Backlog(), 0u);
        }
        if (each.end == End::CloseBeforeCatchingUp) {
            ASSERT_TRUE(writer.Close());
        } else {
            ended = writer.EndFileAside();
            ASSERT_NE(ended, nullptr);
            EXPECT_EQ(writer.Backlog(), 0u) << "the rest goes with the ended file";
            // These come after the file was ended and belong to the next one; the size check below
            // fails if any of them slips into this file.
            write(4);
            ASSERT_TRUE(ended->Finish());
        }
        const FileContents file = ReadNumberedFile(path);
        ASSERT_TRUE(file.opened) << each.what;
        ASSERT_EQ(static_cast<int>(file.numbers.size()), static_cast<int>(kept) + each.framesAfterStart) << each.what;
        for (size_t i = 0; i < file.numbers.size(); ++i) {
            ASSERT_EQ(file.numbers[i], firstKept + static_cast<int>(i)) << each.what << ": frame " << i;
        }
        EXPECT_EQ(AviReader::Summarize(path).condition, AviCondition::Complete) << each.what;
    }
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
    // The number squares change from frame to frame and would themselves count as motion, so the
    // row they are drawn in is left out of detection.
    for (int column = 0; column < kZoneColumns; ++column) {
        camera.zones.SetMasked(column, 0, true);
    }
    WriteCameraSettings(g_settings, "cam-stream0", camera);
    // Replaces the camera with a scripted scene; this must be set before Start, which opens the
    // sources.
    m_session->m_sourceFactory = [](const CameraChoice&) -> std::unique_ptr<FrameSource> {
        ScriptedSource::Script script;
        script.fps = kFps;
        const cv::Mat room = Room(cv::Size(320, 240));
        script.scene = [room](double seconds) {
            const int number = static_cast<int>(std::lround(seconds * kFps));
            // Copying a cv::Mat shares its pixels, so without clone the walker and the squares
            // would stay in the room for all later frames.
            cv::Mat luma = room.clone();
            DrawWalker(luma, Walker{kMotionFrom / double(kFps), kMotionTo / double(kFps), 0.5}, seconds);
            // Sixteen squares of 20 pixels fill the width of 320, the lowest bit at the left:
            // frame 5 has squares 0 and 2 white and the others black.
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
    // Six seconds end well before the walker appears at 8 s, so any recording found by then was
    // started without motion.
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
    // Half a second of tolerance on the five seconds before: the first frame may be number 35 at
    // the latest. It may be earlier, since the file has to begin at a key frame.
    EXPECT_LE(first, kMotionFrom - 45) << "the file starts 4.5 s before the motion or earlier";
    // The last frame with motion is 89, so the file must reach at least 184, and by the next check
    // at most 230.
    EXPECT_GE(last, kMotionTo - 1 + 95) << "and ends 9.5 s after it or later";
    EXPECT_LE(last, kMotionTo + 140) << "but not much later";
    for (size_t i = 1; i < file.numbers.size(); ++i) {
        ASSERT_EQ(file.numbers[i], file.numbers[i - 1] + 1) << "a frame lost after frame " << file.numbers[i - 1];
    }
    // Named after its first frame; the event is at its own frame of the file.
    const auto events = ReadEventFile(EventFilePath(recordings[0]));
    ASSERT_TRUE(events);
    ASSERT_EQ(events->events.size(), 1u);
    // The event's frame is counted from the start of the file: if the file begins with frame 30,
    // motion at 80 is its frame 50, give or take three.
    EXPECT_NEAR(static_cast<double>(events->events[0].startFrame), kMotionFrom - first, 3.0);
    ASSERT_FALSE(events->timeMap.empty());
    EXPECT_EQ(events->timeMap.front().first, 0);
    // The name must come from the time of the first frame, seconds before the motion, and not from
    // the moment the file was started.
    const std::time_t firstSecond = static_cast<std::time_t>(events->timeMap.front().second / 1000);
    EXPECT_EQ(QFileInfo(QString::fromStdString(recordings[0])).fileName().toStdString(),
              QFileInfo(QString::fromStdString(RecordingFileName("", firstSecond, m_firstStream))).fileName().toStdString());
}

// A session that runs on for days keeps only the days asked for, its own
// files too, but never the file being written nor one being finished.
TEST_F(SessionTest, RetentionDeletesOldRecordingsWhileRecordingAndNeverTheFilesInUse)
{
    // The old recording is written and closed before the session starts, so nothing but its age
    // decides about it.
    const std::string old = m_recordFolder + "2016-05-01/10：00：00 #1.avi";
    QDir().mkpath(QString::fromStdString(m_recordFolder + "2016-05-01"));
    {
        RecordingWriter writer;
        ASSERT_EQ(writer.Open(old, "MJPG", 8, 64, 48), RecordingWriter::OpenResult::Opened);
        writer.Write(NumberedFrame(0, 64, 48));
        writer.Close();
    }
    const std::string foreign = m_recordFolder + "2016-05-01/家庭录像.avi";
    // Lies in the same day folder with a name that is not a recording's, so the folder and this
    // file must outlast the old recording.
    std::ofstream(foreign) << "not ours";
    g_settings.WriteInt("main", "keepdays", 2);
    g_settings.WriteInt("main", "rinterval", 1);
    AddStream(0, TestPipeline(160, 120, 10));
    // Ten days from now, everything this session records is past its days
    // as soon as it is no longer written.
    m_session->m_wallClock = [] { return WallClockMs() + 10LL * 24 * 3600 * 1000; };
    m_session->m_retentionCheckMs = 100;
    // An hour of recording is shortened to 1.2 s, so the six seconds of the loop below are enough
    // for several segments to be cut and finished.
    m_session->m_msPerHour = 1200;
    m_session->m_timerPeriodMs = 200;
    std::set<std::string> seen;  // files that were there while in use
    Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (std::chrono::steady_clock::now() < deadline) {
        RunEventsFor(20);
        CCaptureChannel* channel = FirstChannel();
        if (channel == nullptr) {
            continue;
        }
        // In use before and after the look: it must be there (a name not
        // opened yet is in use too, and is not there).
        const std::set<std::string> before = channel->FilesInUse();
        std::map<std::string, bool> there;
        for (const std::string& file : before) {
            there[file] = Exists(file);
        }
        for (const std::string& file : channel->FilesInUse()) {
            // A name is checked only once its file has been seen: missing at first it is merely
            // not opened yet, but missing after it was there, and still in use, it was deleted.
            if (before.count(file) != 0 && seen.count(file) != 0) {
                EXPECT_TRUE(there[file]) << "a file in use was deleted: " << file;
            }
            if (before.count(file) != 0 && there[file]) {
                seen.insert(file);
            }
        }
    }
    CCaptureChannel* channel = FirstChannel();
    ASSERT_NE(channel, nullptr);
    // Taken before the session stops, as the channel is needed to tell which file is being
    // written.
    const std::string current = channel->CurrentFileName();
    ASSERT_TRUE(Exists(current));
    ASSERT_TRUE(StopSession());

    EXPECT_FALSE(Exists(old)) << "a recording of 2016";
    EXPECT_TRUE(Exists(foreign));
    EXPECT_GE(seen.size(), 3u) << "the segments were cut";
    int deletedOfOurs = 0;
    for (const std::string& file : seen) {
        // The file current at the end is not counted, so what remains are finished segments of
        // this session that retention removed.
        deletedOfOurs += file != current && !Exists(file) ? 1 : 0;
    }
    EXPECT_GE(deletedOfOurs, 1) << "this session's older files follow the same days";
    // The message looked for says that recordings were past their retention period, so the
    // deletion was also reported to the user.
    EXPECT_TRUE(std::any_of(m_status[1].begin(), m_status[1].end(),
                            [](const std::string& text) { return text.find("超过保存期限") != std::string::npos; }));
}

}  // namespace
