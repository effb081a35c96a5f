/*
 * Checks the groundwork of a camera recorder: grid and picture geometry, frame and tick counts,
 * file names, disk limits, recycling, the time label and the capture channel. The pure functions
 * run through tables of cases, and a failing row prints its inputs. The recycler and channel tests
 * work on real files below TempPath, while the disk tests get their numbers from the table. The
 * label is judged pixel by pixel against masks and frames drawn here. Recordings are made with a
 * GStreamer test source or plain frames and then read back.
 */
#include "camera/CellCanvas.h"
#include "camera/PixelConverter.h"
#include "engine/CCaptureChannel.h"
#include "engine/CameraWorker.h"
#include "record/DiskSpace.h"
#include "record/DiskWatcher.h"
#include "engine/GridLayout.h"
#include "record/RecordingNames.h"
#include "record/Recycler.h"
#include "record/Ticks.h"
#include "tests/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stored grid is kept when both its numbers are positive and it has room for the cameras, even
// if they fill it exactly. Otherwise the table pins where the chosen grid grows: 4 cameras still
// fit 2 x 2, the 5th asks for 2 x 3 and the 7th for 3 x 3.
TEST(GridTest, CamerasChooseTheGrid)
{
    struct Case {
        int cameras, storedRows, storedCols;
        int rows, cols;
        bool chosenAnew;
    };
    const Case cases[] = {
        {1, 0, 0, 1, 1, true},   {2, 0, 0, 1, 2, true},   {3, 0, 0, 2, 2, true},  {4, 0, 0, 2, 2, true},
        {5, 0, 0, 2, 3, true},   {6, 0, 0, 2, 3, true},   {7, 0, 0, 3, 3, true},  {9, 0, 0, 3, 3, true},
        {10, 0, 0, 3, 4, true},  {12, 0, 0, 3, 4, true},  {13, 0, 0, 4, 4, true}, {16, 0, 0, 4, 4, true},
        {17, 0, 0, 5, 5, true},  {25, 0, 0, 5, 5, true},  {26, 0, 0, 6, 6, true},
        {4, 3, 3, 3, 3, false},  // a stored grid with room stays, even with spare cells
        {5, 2, 2, 2, 3, true},   // too small: chosen anew
        {2, 3, 0, 1, 2, true},   // one of them unset
        {2, -1, -1, 1, 2, true}, // negative values count as unset
        {1, 1, 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        const GridChoice grid = ChooseGrid(c.cameras, c.storedRows, c.storedCols);
        EXPECT_EQ(grid.rows, c.rows) << c.cameras << " cameras, stored " << c.storedRows << "x" << c.storedCols;
        EXPECT_EQ(grid.cols, c.cols) << c.cameras << " cameras, stored " << c.storedRows << "x" << c.storedCols;
        EXPECT_EQ(grid.chosenAnew, c.chosenAnew) << c.cameras;
    }
}

TEST(GridTest, CellsFillTheAreaRowByRowTwoPixelsApart)
{
    // The gaps lie between the cells only, so n cells have n - 1 of them: (642 - 2 * 2) / 3 is 212
    // with the remainder dropped, and (480 - 2) / 2 is 239. A count of 0 gives 0 rather than a
    // division by zero.
    EXPECT_EQ(CellExtent(642, 3), 212);
    EXPECT_EQ(CellExtent(480, 2), 239);
    EXPECT_EQ(CellExtent(480, 0), 0);
    // A preview too small for its grid (a short window, 300 rows typed in the options).
    EXPECT_EQ(CellExtent(100, 300), 1);
    EXPECT_EQ(CellExtent(0, 3), 1);
    EXPECT_EQ(CellExtent(-50, 2), 1);
    struct Case {
        int index;
        int x, y;
    };
    // 9 cameras in 3 x 3 with cells of 212 x 158.
    const Case cases[] = {{0, 0, 0},     {1, 214, 0},   {2, 428, 0},   {3, 0, 160},  {5, 428, 160},
                          {6, 0, 320},   {8, 428, 320}};
    for (const Case& c : cases) {
        // The index runs along the rows: with 3 columns, cell 5 is in column 2 of row 1, so x is 2
        // * (212 + 2) = 428 and y is 1 * (158 + 2) = 160.
        const CellRect rect = CellRectAt(c.index, 3, 212, 158);
        EXPECT_EQ(rect.x, c.x) << c.index;
        EXPECT_EQ(rect.y, c.y) << c.index;
        EXPECT_EQ(rect.width, 212);
        EXPECT_EQ(rect.height, 158);
    }
}

// With keepAspect the tighter side of the cell decides: 640 x 480 in 400 x 400 is held by the
// width, and the height follows as 400 * 480 / 640 = 300. Without it the cell's size is taken. A
// side that comes out below 1 becomes 1.
TEST(GridTest, APictureFillsItsCellOrKeepsItsProportionsInside)
{
    struct Case {
        int frameWidth, frameHeight, cellWidth, cellHeight;
        bool keepAspect;
        int width, height;
    };
    const Case cases[] = {
        {640, 480, 320, 120, false, 320, 120},   // stretched, as always
        {640, 480, 320, 120, true, 160, 120},    // bars left and right
        {640, 480, 400, 400, true, 400, 300},    // bars above and below
        {1280, 720, 640, 360, true, 640, 360},   // the same shape fills the cell
        {1920, 1080, 333, 500, true, 333, 187},  // 187.3, rounded
        {720, 576, 100, 100, true, 100, 80},
        {640, 480, 1, 1, true, 1, 1},            // never nothing
        {10000, 10, 300, 200, true, 300, 1},     // a sliver still shows
        {0, 0, 320, 240, true, 320, 240},        // no frame size known: the cell
        {640, 480, 0, -5, false, 1, 1},
    };
    for (const Case& c : cases) {
        const auto [width, height] = PictureSize(c.frameWidth, c.frameHeight, c.cellWidth, c.cellHeight, c.keepAspect);
        EXPECT_EQ(width, c.width) << c.frameWidth << "x" << c.frameHeight << " in " << c.cellWidth << "x" << c.cellHeight;
        EXPECT_EQ(height, c.height) << c.frameWidth << "x" << c.frameHeight << " in " << c.cellWidth << "x" << c.cellHeight;
    }
}

// The first frame is owed at the start itself, so the count is the whole frames of the elapsed
// time plus one: 1000 ms at 8 a second gives 8 + 1 = 9. In the wrap row 4294968296 ms make
// 34359746 whole frames, so 34359747 are due.
TEST(RealTimeTest, FramesOwedKeepGrowingPastFortyNineDays)
{
    const int64_t day = 24LL * 3600 * 1000;
    struct Case {
        int64_t startMs, nowMs;
        double fps;
        int64_t due;
    };
    const Case cases[] = {
        {0, 0, 8, 1},
        {0, 1000, 8, 9},
        {5000, 6000, 25, 26},
        {0, 1000, 0, 9},                                  // no rate: the default 8
        // 2^32 ms after the start a 32-bit tick difference wraps to almost nothing.
        {0, 4294967296LL + 1000, 8, 34359747},
        {1000, 60 * day + 1000, 8, 60 * day * 8 / 1000 + 1},
        {4294960000LL, 4294960000LL + 100 * day, 1, 100 * day / 1000 + 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramesDue(c.startMs, c.nowMs, c.fps), c.due) << c.startMs << " to " << c.nowMs;
    }
}

// Unsigned subtraction works modulo 2^32, so the difference holds while less than one turn of the
// counter, about 49.7 days, lies between the ticks. From 0xFFFFFF00 it is 0x100 to the wrap and
// 0x100 after it, together 0x200.
TEST(TicksTest, DifferencesSurviveTheWrap)
{
    EXPECT_EQ(TicksSince(0xFFFFFF00u, 0x00000100u), 0x200u);
    EXPECT_EQ(TicksSince(1000u, 4601000u), 4600000u);
    // A segment of an hour that spans the wrap is not cut early.
    const uint32_t start = 0xFFFFFFFFu - 1000u;
    EXPECT_FALSE(TicksSince(start, start + 3599000u) > 3600000u);
}

// The names are made from local time, so the zone is pinned to UTC; elsewhere the expected hours,
// and in some zones the day, would differ. tzset makes the C library take up the changed TZ.
class NamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // 1 May 2016, 14:03:22 UTC
    const std::time_t m_time = 1462111402;
};

// The camera argument counts from 0 and the name from 1, so 11 becomes #12. Recording names use
// the full-width colon, the label text the plain one. Snapshots lie directly in the root folder,
// without a day folder.
TEST_F(NamesTest, SessionFilesAreNamedByTheirStartTime)
{
    const std::string day = DayFolder("/rec/", m_time);
    EXPECT_EQ(day, "/rec/2016-05-01/");
    EXPECT_EQ(RecordingFileName(day, m_time, 0), "/rec/2016-05-01/14：03：22 #1.avi");
    EXPECT_EQ(RecordingFileName(day, m_time, 11), "/rec/2016-05-01/14：03：22 #12.avi");
    EXPECT_EQ(SnapshotFileName("/rec/", m_time, 2), "/rec/[20160501140322]#3.jpg");
    EXPECT_EQ(TimeLabelText(m_time), "2016-05-01 14:03:22");
}

// The whole name must match, with each number at its full width: a trailing letter, .bak, plain
// colons or a missing camera number are refused. The recycler tests below draw the same line
// between recordings and a user's own files.
TEST_F(NamesTest, OnlyOurOwnNamesAreRecognised)
{
    const std::pair<const char*, bool> folders[] = {
        {"2016-05-01", true}, {"2016-5-1", false}, {"2016-05-01x", false}, {"backup", false}, {"", false}};
    for (const auto& [name, ours] : folders) {
        EXPECT_EQ(IsDayFolderName(name), ours) << name;
    }
    const std::pair<const char*, bool> files[] = {
        {"14：03：22 #1.avi", true},  {"14：03：22 #12.avi", true}, {"14:03:22 #1.avi", false},
        {"14：03：22 #1.avi.bak", false}, {"holiday.avi", false},   {"14：03：22 #.avi", false},
        {"[20160501140322]#1.jpg", false},
    };
    for (const auto& [name, ours] : files) {
        EXPECT_EQ(IsRecordingFileName(name), ours) << name;
    }
}

// The limit is inclusive and given in single precision: 0.3f GiB is 322122560 bytes, just above
// the 322122547 of the second row, while 0.31 GiB is 332859965 and enough. An unknown size counts
// as not low.
TEST(DiskSpaceTest, LowMeansAFixedDiskAtOrBelowTheLimit)
{
    const uint64_t gib = 1ull << 30;
    struct Case {
        std::optional<uint64_t> freeBytes;
        int low;
    };
    const Case cases[] = {
        {std::nullopt, 0},                                    // removable, network, or the query failed
        {static_cast<uint64_t>(0.3 * gib), 1},                // exactly 0.3 GiB, in single precision
        {static_cast<uint64_t>(0.31 * gib), 0},
        {0, 1},
        {500 * gib, 0},
    };
    for (const Case& c : cases) {
        const auto probe = [&](const std::string&) { return c.freeBytes; };
        EXPECT_EQ(IsDiskSpaceLow("/rec/", 0.3f, probe), c.low) << (c.freeBytes ? *c.freeBytes : 0);
    }
}

// The reserve is the larger of the usual limit and ten seconds of writing, held to a tenth of the
// disk. In the third row the usual 307.2 MiB beats 10 MiB, but a tenth of 200 MiB leaves 20. With
// a total of 0 that bound is left out, or the reserve would come to nothing.
TEST(DiskSpaceTest, TheReserveFollowsTheWriteRateAndFitsASmallDisk)
{
    const uint64_t mib = 1ull << 20;
    const uint64_t gib = 1ull << 30;
    struct Case {
        double bytesPerSecond;
        uint64_t totalBytes;
        uint64_t reserve;
    };
    const Case cases[] = {
        {0, 500 * gib, static_cast<uint64_t>(0.3 * gib)},         // a quiet session keeps the usual 0.3 GiB
        {100.0 * mib, 500 * gib, 1000 * mib},                      // ten seconds of a fast one
        {1.0 * mib, 200 * mib, 20 * mib},                          // a small disk keeps a tenth of itself
        {0, 0, static_cast<uint64_t>(0.3 * gib)},                  // size unknown
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(static_cast<double>(DiskWatcher::ReserveBytes(c.bytesPerSecond, c.totalBytes, 0.3f)),
                    static_cast<double>(c.reserve), 1024.0)
            << c.bytesPerSecond << " B/s on " << c.totalBytes;
    }
}

// The longest mount point that holds the path wins, compared by whole folder names: /mnt/nas/rec
// belongs to /mnt/nas, but /mnt/nasty only shares its letters and falls to the root. NFS, sshfs
// and tmpfs do not count as local disks.
TEST(DiskSpaceTest, TheMountHoldingAPathIsFound)
{
    // Lines in the form of Linux's mountinfo. Optional fields such as shared:1 stand before the
    // lone dash in some lines only, so the type cannot be found by counting from the left. A space
    // in a mount point is written as \040 and must be decoded.
    const std::string mountInfo =
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "30 22 0:26 / /proc rw - proc proc rw\n"
        "40 22 8:17 / /media/usb\\040stick rw shared:5 - vfat /dev/sdb1 rw\n"
        "41 22 0:50 / /mnt/nas rw - nfs4 server:/export rw\n"
        "42 22 0:51 / /home/user/cloud rw - fuse.sshfs user@host: rw\n"
        "43 22 0:30 / /tmp rw - tmpfs tmpfs rw\n";
    struct Case {
        const char* path;
        const char* mountPoint;
        bool local;
    };
    const Case cases[] = {
        {"/srv/rec/", "/", true},           {"/media/usb stick/rec", "/media/usb stick", true},
        {"/mnt/nas/rec", "/mnt/nas", false}, {"/mnt/nasty", "/", true},
        {"/home/user/cloud/x", "/home/user/cloud", false}, {"/tmp/rec", "/tmp", false},
    };
    for (const Case& c : cases) {
        const auto mount = MountFor(mountInfo, c.path);
        ASSERT_TRUE(mount.has_value()) << c.path;
        EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
        EXPECT_EQ(IsLocalBlockFileSystem(*mount), c.local) << c.path;
    }
}

class RecyclerTest : public IsolatedSettingsTest {
protected:
    std::string Make(const std::string& relative)
    {
        const std::string path = TempPath("rec/" + relative);
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
        std::ofstream(path) << "data";
        return path;
    }
    static bool Exists(const std::string& path)
    {
        struct stat info {};
        // lstat looks at the entry itself and does not follow it, so a symbolic link counts as
        // present whatever it points to.
        return ::lstat(path.c_str(), &info) == 0;
    }
};

// The callback says whether more must go, and deletion goes on while it says yes. Each file that
// stays stands for its own reason: a foreign name, a newer date, the running session, a folder
// that is no day, a snapshot, or a place reached through a link.
TEST_F(RecyclerTest, OldestRecordingsGoFirstAndNothingElse)
{
    const std::string oldest = Make("2016-04-30/09：00：00 #1.avi");
    const std::string older = Make("2016-04-30/10：00：00 #1.avi");
    const std::string notes = Make("2016-04-30/notes.txt");
    const std::string next = Make("2016-05-01/08：00：00 #1.avi");
    // Its day is the oldest among the real folders, so by date alone it would go first; being
    // passed in as a file in use keeps it.
    const std::string current = Make("2016-04-29/23：00：00 #2.avi");  // the running session's file
    const std::string foreign = Make("holiday/09：00：00 #1.avi");
    const std::string snapshot = Make("[20160430090000]#1.jpg");
    // The link rec/2015-01-01 made below has a valid day name older than the others. Followed, it
    // would lead to this file outside the recording folder.
    const std::string outside = TempPath("elsewhere/2016-01-01/01：00：00 #1.avi");
    QDir().mkpath(QString::fromStdString(TempPath("elsewhere/2016-01-01")));
    std::ofstream(outside) << "x";
    ::symlink(TempPath("elsewhere/2016-01-01").c_str(), TempPath("rec/2015-01-01").c_str());

    int deletionsWanted = 2;
    // The counter says yes at 2 and at 1 and no at 0, so exactly two files go if it is asked once
    // for each deletion. The root comes without its final slash here and with one in the tests
    // below.
    const auto removed = RecycleOldRecordings(TempPath("rec"), {current}, [&] { return deletionsWanted-- > 0; });

    EXPECT_EQ(removed, (std::vector<std::string>{oldest, older}));
    EXPECT_FALSE(Exists(oldest));
    EXPECT_FALSE(Exists(older));
    for (const std::string& kept : {notes, next, current, foreign, snapshot, outside}) {
        EXPECT_TRUE(Exists(kept)) << kept;
    }
}

// An event file shares its recording's name up to the extension and goes with it, but the result
// lists recordings alone. The callback says yes without end, so what is left at the end is kept by
// a rule and not because there was space enough.
TEST_F(RecyclerTest, EventFilesGoWithTheirRecordings)
{
    const std::string oldest = Make("2016-04-30/09：00：00 #1.avi");
    const std::string oldestEvents = Make("2016-04-30/09：00：00 #1.events.txt");
    const std::string twinEvents = Make("2016-04-30/09：00：00 #1 (2).events.txt");  // its recording was deleted by hand
    const std::string notes = Make("2016-04-30/notes.events.txt");                  // not ours
    const std::string current = Make("2016-05-01/09：00：00 #1.avi");
    const std::string currentEvents = Make("2016-05-01/09：00：00 #1.events.txt");
    const auto removed = RecycleOldRecordings(TempPath("rec/"), {current}, [] { return true; });
    EXPECT_EQ(removed, std::vector<std::string>{oldest});
    EXPECT_FALSE(Exists(oldestEvents));
    EXPECT_FALSE(Exists(twinEvents));
    EXPECT_TRUE(Exists(notes));
    EXPECT_TRUE(Exists(currentEvents)) << "the running recording keeps its events";
}

// A day folder goes with its last file. The run ends when nothing is left to delete, even though
// the callback still says yes, and a root that does not exist gives an empty list.
TEST_F(RecyclerTest, EmptiedDayFoldersGoToo)
{
    const std::string first = Make("2016-04-30/09：00：00 #1.avi");
    const std::string second = Make("2016-05-01/09：00：00 #1.avi");
    const auto removed = RecycleOldRecordings(TempPath("rec/"), {}, [] { return true; });
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_FALSE(Exists(TempPath("rec/2016-04-30")));
    EXPECT_TRUE(RecycleOldRecordings(TempPath("missing/"), {}, [] { return true; }).empty());
    EXPECT_TRUE(RecycleOldRecordings("", {}, [] { return true; }).empty());
}

// LabelOrigin gives the origin putText wants, the left end of the baseline, from the frame size
// alone. The zeros measure the room for the text, so the label keeps its place from one second to
// the next.
TEST(LabelTest, TheTimeEndsTwoPixelsFromTheCorner)
{
    int baseline = 0;
    const cv::Size text = cv::getTextSize("0000-00-00 00:00:00", cv::FONT_HERSHEY_DUPLEX, 0.7, 1, &baseline);
    for (const cv::Size frame : {cv::Size(640, 480), cv::Size(1280, 720)}) {
        const cv::Point origin = LabelOrigin(frame.width, frame.height);
        EXPECT_EQ(origin.x + text.width, frame.width - 2);
        EXPECT_EQ(origin.y + text.height, frame.height - 2);
    }
    // On black the dark rim cannot be seen, so what is not zero comes from the strokes. OpenCV
    // orders the planes blue, green, red: the count belongs in planes[2] and nothing in the other
    // two.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
    StampTimeLabel(frame, "2016-05-01 14:03:22", LabelOrigin(640, 480));
    std::vector<cv::Mat> planes;
    cv::split(frame, planes);
    EXPECT_GT(cv::countNonZero(planes[2]), 100);
    EXPECT_EQ(cv::countNonZero(planes[0]) + cv::countNonZero(planes[1]), 0) << "pure red";
    EXPECT_EQ(cv::countNonZero(planes[2](cv::Rect(0, 0, 640, 400))), 0) << "only at the bottom";
}

// The recording's label is drawn into the camera's own planes; it must look as
// the label drawn in BGR looks once the encoder has converted it.
TEST(LabelTest, TheLabelInTheCamerasPlanesLooksAsTheOneDrawnInBgr)
{
    const cv::Mat background(480, 640, CV_8UC3, cv::Scalar(40, 90, 140));
    cv::Mat drawn = background.clone();
    StampTimeLabel(drawn, "2016-05-01 14:03:22", LabelOrigin(640, 480));
    PixelConverter converter;
    YuvFrame reference;
    ASSERT_TRUE(converter.FromBgr(drawn, reference));

    YuvFrame stamped;
    ASSERT_TRUE(converter.FromBgr(background, stamped));
    StampTimeLabel(stamped, "2016-05-01 14:03:22", LabelOrigin(640, 480));

    cv::Mat difference;
    cv::absdiff(stamped.y, reference.y, difference);
    EXPECT_LE(cv::norm(difference, cv::NORM_INF), 1.0) << "the same pixels, the same brightness";
    for (const auto& [ours, theirs] : {std::pair{&stamped.u, &reference.u}, std::pair{&stamped.v, &reference.v}}) {
        cv::absdiff(*ours, *theirs, difference);
        // Colours averaged over each 2 x 2 block, as the conversion averages them.
        EXPECT_LE(cv::norm(difference, cv::NORM_INF), 3.0);
    }
    // Two routes that both left the label out would agree as well; the comparison with an
    // unstamped frame shows that it was drawn.
    YuvFrame plain;
    ASSERT_TRUE(converter.FromBgr(background, plain));
    cv::absdiff(stamped.y, plain.y, difference);
    EXPECT_GT(cv::countNonZero(difference), 100) << "the label is there";
    EXPECT_EQ(cv::countNonZero(difference(cv::Rect(0, 0, 640, 400))), 0) << "only at the bottom";
}

// Where the label's red strokes go, drawn here on their own: the font, size
// and place the recordings have always had.
cv::Mat LabelStrokes(cv::Size frame, const std::string& text, cv::Point origin)
{
    // A mask with 255 on a stroke and 0 elsewhere; LINE_8 draws without smoothing, so nothing lies
    // in between. Font, scale and thickness must be those of StampTimeLabel, or the masks made
    // from this no longer fit its strokes.
    cv::Mat strokes(frame, CV_8UC1, cv::Scalar(0));
    cv::putText(strokes, text, origin, cv::FONT_HERSHEY_DUPLEX, 0.7, cv::Scalar(255), 1, cv::LINE_8, false);
    return strokes;
}

cv::Mat Background(const std::string& kind, cv::Size size)
{
    if (kind == "noise") {
        cv::Mat noise(size, CV_8UC3);
        cv::RNG rng(7);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        return noise;
    }
    const cv::Scalar colours[] = {cv::Scalar::all(255), cv::Scalar::all(128), cv::Scalar(0, 0, 255), cv::Scalar::all(0)};
    // Paired with the colours by position, so a new background needs an entry in both arrays and a
    // higher loop bound. An unknown name gives an empty picture.
    const char* names[] = {"white", "grey", "red", "black"};
    for (int i = 0; i < 4; ++i) {
        if (kind == names[i]) {
            return cv::Mat(size, CV_8UC3, colours[i]);
        }
    }
    return {};
}

// The red strokes keep their colour and place, every pixel touching one is
// dark, and nothing farther away changes: the label reads on any picture.
TEST(LabelTest, ADarkRimAroundTheRedStrokesReadsOnAnyPicture)
{
    const std::string text = "2016-05-01 14:03:22";
    const cv::Size size(640, 480);
    const cv::Point origin = LabelOrigin(size.width, size.height);
    const cv::Mat strokes = LabelStrokes(size, text, origin);
    // Growing the strokes by a 3 x 3 square adds their eight neighbours, and taking the strokes
    // away leaves the rim. The inverse of the 5 x 5 growth is what must not change. Pixels exactly
    // two away from a stroke are in neither mask, so the checks leave them open.
    cv::Mat near;
    cv::dilate(strokes, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::Mat rim = near & ~strokes;
    cv::Mat far;
    cv::dilate(strokes, far, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    far = ~far;
    ASSERT_GT(cv::countNonZero(strokes), 100);
    static const YuvColour red = YuvFromBgr(0, 0, 255);
    static const YuvColour black = YuvFromBgr(0, 0, 0);
    PixelConverter converter;

    for (const char* kind : {"white", "grey", "red", "noise", "black"}) {
        const cv::Mat background = Background(kind, size);
        cv::Mat stamped = background.clone();
        StampTimeLabel(stamped, text, origin);
        int wrongStrokes = 0;
        int lightRim = 0;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                const cv::Vec3b pixel = stamped.at<cv::Vec3b>(y, x);
                if (strokes.at<uint8_t>(y, x) != 0) {
                    wrongStrokes += pixel != cv::Vec3b(0, 0, 255) ? 1 : 0;
                } else if (rim.at<uint8_t>(y, x) != 0) {
                    lightRim += std::max({pixel[0], pixel[1], pixel[2]}) > 40 ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(wrongStrokes, 0) << kind << ": the strokes stay pure red";
        EXPECT_EQ(lightRim, 0) << kind << ": every pixel beside a stroke is dark";
        cv::Mat changed;
        // With one channel and a row for each pixel, 307200 x 3, the pictures compare byte by
        // byte. The second reshape folds the result back into 640 x 480 with three channels. Both
        // need rows unbroken in memory, as a fresh or cloned Mat has them.
        cv::compare(stamped.reshape(1, size.height * size.width), background.reshape(1, size.height * size.width),
                    changed, cv::CMP_NE);
        cv::Mat changedPixels = changed.reshape(3, size.height);
        std::vector<cv::Mat> planes;
        cv::split(changedPixels, planes);
        // One differing channel makes a pixel changed: a red stroke on white leaves the red
        // channel at 255 and alters the other two.
        const cv::Mat anyChanged = planes[0] | planes[1] | planes[2];
        EXPECT_EQ(cv::countNonZero(anyChanged & far), 0) << kind << ": nothing changes away from the label";

        // The same in the camera's own planes, as brightness: red strokes, a black rim.
        YuvFrame planar;
        ASSERT_TRUE(converter.FromBgr(background, planar));
        // Stamping writes into the planes in place, so the copy has to be taken first; it is the
        // measure for the pixels that must not change.
        YuvFrame original = planar.Clone();
        StampTimeLabel(planar, text, origin);
        int wrongLuma = 0;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                const uint8_t luma = planar.y.at<uint8_t>(y, x);
                if (strokes.at<uint8_t>(y, x) != 0) {
                    wrongLuma += luma != red.y ? 1 : 0;
                } else if (rim.at<uint8_t>(y, x) != 0) {
                    wrongLuma += luma != black.y ? 1 : 0;
                } else if (far.at<uint8_t>(y, x) != 0) {
                    wrongLuma += luma != original.y.at<uint8_t>(y, x) ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(wrongLuma, 0) << kind << ": in the camera's planes";
    }
}

const char* kTestPipeline =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=1280,height=720,framerate=10/1 ! "
    "videoconvert ! video/x-raw,format=BGR ! appsink";

class ChannelTest : public IsolatedSettingsTest {};

TEST_F(ChannelTest, ProbeLearnsTheSizeReallyDelivered)
{
    CCaptureChannel channel;
    EXPECT_EQ(channel.ProbeFrameSize(), 0) << "nothing open";
    channel.m_location = kTestPipeline;
    channel.m_bIsStream = true;
    // Deliberately not the size the pipeline delivers, so that the probe has something to correct:
    // it writes the real size of the picture over these two fields.
    channel.m_nWidth = 640;
    channel.m_nHeight = 480;
    ASSERT_TRUE(channel.Open());
    EXPECT_EQ(channel.m_nSource, CCaptureChannel::kFrameSource) << "a pipeline is read with GStreamer itself";
    EXPECT_EQ(channel.ProbeFrameSize(), 1);
    EXPECT_EQ(channel.m_nWidth, 1280);
    EXPECT_EQ(channel.m_nHeight, 720);
    channel.Close();
    channel.Close();
    EXPECT_EQ(channel.m_nSource, CCaptureChannel::kNone);
}

TEST_F(ChannelTest, WriterTakesTheFirstCodecThatOpens)
{
    CCaptureChannel channel;
    channel.m_nWidth = 320;
    channel.m_nHeight = 240;
    EXPECT_EQ(channel.OpenWriter(8.0), 0) << "no file name, no recording";

    const std::string taken = TempPath("10：00：00 #1.avi");
    channel.m_strFileName = taken;
    std::ofstream(taken) << "an old file of the same name";
    // The codecs are tried in order and the first that opens ends the search: the first two are
    // refused, MJPG opens, and XVID is not reached.
    EXPECT_EQ(channel.OpenWriter(8.0, {"ZZZZ", "QQQQ", "MJPG", "XVID"}), 1);
    EXPECT_EQ(channel.CurrentFileName(), TempPath("10：00：00 #1 (2).avi")) << "a twin, never a replacement";
    EXPECT_EQ(channel.Codec(), "MJPG");
    const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(0, 0, 255));
    for (int i = 0; i < 5; ++i) {
        channel.WriteFrame(frame);
    }
    channel.Close();
    channel.Close();
    EXPECT_EQ(channel.m_bWriterOpen, 0);
    // m_strFileName holds the twin's name by now, since OpenWriter stores the name really used;
    // the name first wanted still belongs to the text file.
    cv::VideoCapture recording(channel.m_strFileName);
    ASSERT_TRUE(recording.isOpened());
    EXPECT_EQ(static_cast<int>(recording.get(cv::CAP_PROP_FRAME_COUNT)), 5);
    EXPECT_EQ(static_cast<int>(recording.get(cv::CAP_PROP_FOURCC)), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    std::ifstream old(taken);
    std::string kept;
    std::getline(old, kept);
    EXPECT_EQ(kept, "an old file of the same name");

    CCaptureChannel refused;
    refused.m_strFileName = TempPath("b.avi");
    EXPECT_EQ(refused.OpenWriter(8.0, {"ZZZZ", "QQQQ"}), 0);
    refused.WriteFrame(frame);  // records nothing, and must not crash

    CCaptureChannel standard;
    standard.m_strFileName = TempPath("c.avi");
    EXPECT_EQ(standard.OpenWriter(8.0), 1);
    EXPECT_EQ(standard.Codec(), "XVID");
}

// Every way a recording starts (a plain open, one started from what memory
// kept) takes a name whose event file is free too, so that the recording
// always has its own beside it.
TEST_F(ChannelTest, ARecordingStartedFromMemoryTakesATwinWhereItsEventFileIsTaken)
{
    const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(0, 0, 255));
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "started from memory" : "opened");
        const std::string wanted = TempPath(fromMemory ? "11：00：00 #1.avi" : "12：00：00 #1.avi");
        // Only the event file's name is taken while the recording's is free, so looking for the
        // .avi alone would accept the wanted name.
        std::ofstream(EventFilePath(wanted)) << "left by hand";
        CCaptureChannel channel;
        channel.m_nWidth = 320;
        channel.m_nHeight = 240;
        if (fromMemory) {
            // A held writer takes frames before there is a file name. StartHeldFile then gives it
            // one and must look for a free pair just as OpenWriter does.
            ASSERT_EQ(channel.OpenHeldWriter(8.0, 1000), 1);
            channel.WriteFrame(frame);
            EXPECT_EQ(channel.StartHeldFile(wanted), 1);
        } else {
            channel.m_strFileName = wanted;
            EXPECT_EQ(channel.OpenWriter(8.0), 1);
        }
        channel.WriteFrame(frame);
        const std::string twin = NumberedRecordingName(wanted, 2);
        EXPECT_EQ(channel.CurrentFileName(), twin);
        channel.Close();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(wanted))) << "no recording without its event file";
        std::ifstream events(EventFilePath(twin));
        std::string header;
        EXPECT_TRUE(std::getline(events, header)) << "the twin's own event file is beside it";
        std::ifstream old(EventFilePath(wanted));
        std::string kept;
        std::getline(old, kept);
        EXPECT_EQ(kept, "left by hand");
    }
}

// Three ways to fail: a pipeline with an unknown element, a device path that does not exist, and a
// channel with no location set. Open reports each by returning false.
TEST_F(ChannelTest, ASourceThatCannotOpenFails)
{
    CCaptureChannel stream;
    stream.m_bIsStream = true;
    stream.m_location = "nosuchelement ! appsink";
    EXPECT_FALSE(stream.Open());
    EXPECT_EQ(stream.m_nSource, CCaptureChannel::kNone);
    CCaptureChannel device;
    device.m_location = "/dev/video-nonexistent";
    EXPECT_FALSE(device.Open());
    CCaptureChannel nothing;
    EXPECT_FALSE(nothing.Open());
}

}  // namespace
