#include "record/DiskSync.h"
#include "record/RecordingRepair.h"
#include "record/RecordingWriter.h"
#include "tests/RecordingFixture.h"
#include "tests/SparseAvi.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <thread>

namespace {

class WriterTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_folder.filePath(QString::fromStdString(name)).toStdString(); }

    // Returns -1 for a missing file, which keeps it apart from an empty one with size 0.
    static long long SizeOf(const std::string& path)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    }

    QTemporaryDir m_folder;
};

TEST_F(WriterTest, EachCodecOfTheListWritesItsOwnTagOrIsPassedOver)
{
    struct Case {
        const char* fourcc;
        int width, height;
        double fps;
        bool opens;
    };
    const Case cases[] = {
        {"XVID", 640, 480, 8, true},
        {"DIVX", 640, 480, 8, true},
        {"MJPG", 640, 480, 8, true},
        {"MP42", 640, 480, 8, true},
        {"DIV3", 640, 480, 8, true},
        {"FLV1", 640, 480, 8, true},
        {"PIM1", 640, 480, 25, true},    // MPEG-1 takes the standard rates only...
        {"PIM1", 640, 480, 8, false},    // ...so at 8 it is passed over
        {"U263", 352, 288, 8, true},     // H.263 takes its standard sizes only...
        {"U263", 640, 480, 8, false},
        {"I263", 352, 288, 8, false},    // Intel's H.263 has no encoder
        {"XVID", 1280, 720, 15, true},
        {"XVID", 322, 242, 8, true},     // any even size
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets a new name, because Open refuses a file that already exists.
        const std::string path = Path("c" + std::to_string(index++) + ".avi");
        RecordingWriter writer;
        const auto result = writer.Open(path, c.fourcc, c.fps, c.width, c.height);
        ASSERT_EQ(result == RecordingWriter::OpenResult::Opened, c.opens) << c.fourcc << " " << c.width;
        if (!c.opens) {
            // A leftover file would also block its name, since the next attempt to open it would
            // be answered with NameTaken.
            EXPECT_EQ(SizeOf(path), -1) << c.fourcc << ": a codec that cannot write leaves no file";
            continue;
        }
        for (int number = 0; number < 20; ++number) {
            ASSERT_TRUE(writer.Write(NumberedFrame(number, c.width, c.height))) << c.fourcc;
        }
        EXPECT_EQ(writer.FramesWritten(), 20);
        // Closed before reading back, because closing is what completes the headers.
        EXPECT_TRUE(writer.Close()) << c.fourcc;

        const FileContents contents = ReadNumberedFile(path);
        ASSERT_TRUE(contents.opened) << c.fourcc;
        // The tag in the file must be the one asked for, even where several tags stand for closely
        // related formats.
        EXPECT_EQ(FourccText(contents.fourcc), c.fourcc);
        EXPECT_EQ(contents.size, cv::Size(c.width, c.height)) << c.fourcc;
        std::vector<int> expected(20);
        for (int number = 0; number < 20; ++number) {
            expected[number] = number;
        }
        // Comparing the whole list 0 to 19 checks number and order of the frames at once.
        EXPECT_EQ(contents.numbers, expected) << c.fourcc;
    }
}

// The size comes from the system, the byte count from the writer. If they agree after each frame,
// the process holds nothing back that would be lost if it were killed.
TEST_F(WriterTest, EveryFrameIsInTheFileWhenWriteReturns)
{
    const std::string path = Path("flushed.avi");
    RecordingWriter writer;
    ASSERT_EQ(writer.Open(path, "XVID", 8, 640, 480), RecordingWriter::OpenResult::Opened);
    for (int number = 0; number < 10; ++number) {
        ASSERT_TRUE(writer.Write(NumberedFrame(number)));
        // Nothing waits in a buffer of ours: the file already holds all of it.
        EXPECT_EQ(SizeOf(path), static_cast<long long>(writer.BytesWritten())) << "after frame " << number;
    }
    // A reader sees every frame before the file is finished, as after a crash.
    EXPECT_EQ(ReadNumberedFile(path).numbers.size(), 10u);
    EXPECT_TRUE(writer.Close());
}

TEST_F(WriterTest, AnExistingFileIsNeverReplaced)
{
    const std::string path = Path("taken.avi");
    {
        // The braces close the stream, so the text is in the file before the writer looks at it.
        std::ofstream(path) << "an earlier recording";
    }
    RecordingWriter writer;
    EXPECT_EQ(writer.Open(path, "XVID", 8, 640, 480), RecordingWriter::OpenResult::NameTaken);
    EXPECT_FALSE(writer.IsOpen());
    std::ifstream in(path);
    std::string text;
    // Reading the old text back shows that the refused Open did not truncate the file first.
    std::getline(in, text);
    EXPECT_EQ(text, "an earlier recording");
}

// A parent that is a plain file gives ENOTDIR, a missing one ENOENT, so the writer does not create
// folders itself. The same writer can try again after a failed Open.
TEST_F(WriterTest, AFolderThatCannotHoldFilesIsReported)
{
    const std::string notAFolder = Path("file");
    std::ofstream(notAFolder) << "x";
    RecordingWriter writer;
    EXPECT_EQ(writer.Open(notAFolder + "/r.avi", "XVID", 8, 640, 480), RecordingWriter::OpenResult::CannotCreate);
    EXPECT_EQ(writer.Error(), ENOTDIR);
    EXPECT_EQ(writer.Open(Path("missing/r.avi"), "XVID", 8, 640, 480), RecordingWriter::OpenResult::CannotCreate);
    EXPECT_EQ(writer.Error(), ENOENT);
}

// A file size limit refuses writes as a full disk does, inside this process.
TEST_F(WriterTest, AWriteTheSystemRefusesIsReportedAndNotCounted)
{
    const std::string path = Path("full.avi");
    // By default this signal ends the process. When it is ignored, the refused write fails with
    // EFBIG instead and reaches the writer as an ordinary error.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    // Only the soft limit is lowered, to 307200 bytes, so the process may raise it again without
    // special rights.
    limit.rlim_cur = 300 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    RecordingWriter writer;
    ASSERT_EQ(writer.Open(path, "XVID", 8, 640, 480), RecordingWriter::OpenResult::Opened);
    int accepted = 0;
    // The bound of 1000 ends the loop even if the limit should not take effect; the assertion
    // below then reports it.
    for (int number = 0; number < 1000 && writer.Write(NumberedFrame(number)); ++number) {
        ++accepted;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_LT(accepted, 1000) << "the limit was never reached";
    EXPECT_EQ(writer.Error(), EFBIG);
    EXPECT_FALSE(writer.IsOpen()) << "a failed file is given up";
    EXPECT_EQ(writer.FramesWritten(), accepted) << "the refused frame is not counted";
    EXPECT_FALSE(writer.Write(NumberedFrame(0)));
    // What was accepted is in the file and readable.
    const FileContents contents = ReadNumberedFile(path);
    // At least, not exactly: part of the refused frame may have reached the file, and a reader may
    // still make a picture of it.
    ASSERT_GE(static_cast<int>(contents.numbers.size()), accepted);
    for (int number = 0; number < accepted; ++number) {
        EXPECT_EQ(contents.numbers[number], number);
    }
}

TEST_F(WriterTest, AFrameIsFreeOnceWrittenAndEveryPictureComesBackAsItWas)
{
    // One frame read into again and again, as a camera's worker does: the
    // writer must not hold it once written (the next picture would get new
    // buffers), and every picture, the predicted ones too, must come back as
    // it went in: a block that moves across key frames and the ones between.
    constexpr int kFrames = 20;  // two and a half key-frame intervals at 8 fps
    const auto picture = [](int number, cv::Size size) {
        cv::Mat bgr = NumberedPicture(number, size.width, size.height);
        const int side = size.height / 4;
        cv::rectangle(bgr, cv::Rect((number * size.width / kFrames) % (size.width - side), size.height / 2, side, side),
                      cv::Scalar(40, 200, 255), cv::FILLED);
        return bgr;
    };
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        const std::string path = Path("reused-" + std::to_string(size.width) + ".avi");
        RecordingWriter writer;
        ASSERT_EQ(writer.Open(path, "XVID", 8, size.width, size.height), RecordingWriter::OpenResult::Opened);
        PixelConverter converter;
        YuvFrame frame;
        const uint8_t* pixels = nullptr;
        for (int number = 0; number < kFrames; ++number) {
            ASSERT_TRUE(converter.FromBgr(picture(number, size), frame));
            if (number > 0) {
                EXPECT_EQ(frame.y.data, pixels) << size << ": frame " << number << " got new buffers";
            }
            pixels = frame.y.data;
            ASSERT_TRUE(writer.Write(frame));
            EXPECT_FALSE(frame.Held()) << size << ": the writer still holds frame " << number;
        }
        ASSERT_TRUE(writer.Close());
        cv::VideoCapture capture(path, cv::CAP_FFMPEG);
        ASSERT_TRUE(capture.isOpened()) << size;
        cv::Mat decoded;
        int number = 0;
        for (; capture.read(decoded); ++number) {
            ASSERT_LT(number, kFrames) << size;
            EXPECT_EQ(PictureNumber(decoded), number) << size;
            EXPECT_GT(cv::PSNR(decoded, picture(number, size)), 30) << size << ": picture " << number;
            if (number > 0) {
                // The check tells pictures apart: the block moved since the last one.
                EXPECT_LT(cv::PSNR(decoded, picture(number - 1, size)), 30) << size << ": picture " << number;
            }
        }
        EXPECT_EQ(number, kFrames) << size;
    }
}

// `count` new files in `folder`, each handed to `sync` and closed at once, as
// a writer may close its own descriptor at any time; fewer when one could not be made.
std::vector<std::shared_ptr<DiskSync::Handle>> AddNewFiles(DiskSync& sync, const QTemporaryDir& folder, int count)
{
    std::vector<std::shared_ptr<DiskSync::Handle>> handles;
    for (int i = 0; i < count; ++i) {
        const std::string path = folder.filePath(QString::number(i)).toStdString();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) {
            break;
        }
        handles.push_back(sync.Add(fd));
        ::close(fd);
    }
    return handles;
}

// Follows one file through its life in DiskSync: repeated syncs while it is open, then a last one
// after Finish and the release of its handle.
TEST(DiskSyncTest, OpenFilesAreSyncedEveryPeriodAndFinishedOnesOnceMore)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("f")).toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    DiskSync sync(std::chrono::milliseconds(50));
    auto handle = sync.Add(fd);
    ::close(fd);  // the writer may close its own descriptor at any time
    // Polls for at most 100 x 20 ms = 2 seconds and returns the count reached even when time runs
    // out, so a failing check shows the real number.
    const auto waitFor = [&sync](uint64_t count) {
        for (int i = 0; i < 100 && sync.SyncCount() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return sync.SyncCount();
    };
    EXPECT_GE(waitFor(2), 2u);
    sync.Finish(handle);
    // The weak pointer watches the handle without keeping it alive. Once the test drops its own
    // reference, only the syncer can still hold it.
    std::weak_ptr<DiskSync::Handle> finished = handle;
    handle.reset();
    const uint64_t before = sync.SyncCount();
    EXPECT_GE(waitFor(before + 1), before + 1);
    // Three periods of 50 ms, enough for the syncer to drop the handle after the last sync.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(finished.expired()) << "a finished file is synced once more, then let go";
}

TEST(DiskSyncTest, FilesTakeTurnsSpreadOverThePeriodInsteadOfABurst)
{
    // Eight cameras' files: synced back to back, every camera writing to the
    // disk waits at once; one at a time, an eighth of the period apart, none does.
    QTemporaryDir folder;
    constexpr int kFiles = 8;
    const auto period = std::chrono::milliseconds(800);
    DiskSync sync(period);
    std::vector<std::shared_ptr<DiskSync::Handle>> handles = AddNewFiles(sync, folder, kFiles);
    ASSERT_EQ(handles.size(), static_cast<size_t>(kFiles));
    std::vector<std::chrono::steady_clock::time_point> turns;
    uint64_t seen = sync.SyncCount();
    const auto start = std::chrono::steady_clock::now();
    // Three periods: a sync of a disk busy with other writers may take a while.
    while (std::chrono::steady_clock::now() - start < 3 * period) {
        const uint64_t now = sync.SyncCount();
        for (; seen < now; ++seen) {
            turns.push_back(std::chrono::steady_clock::now());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(turns.size(), static_cast<size_t>(kFiles + 2)) << "every file, at least once a period";
    std::vector<double> gapsMs;
    for (size_t i = 1; i < turns.size(); ++i) {
        gapsMs.push_back(std::chrono::duration<double, std::milli>(turns[i] - turns[i - 1]).count());
    }
    std::nth_element(gapsMs.begin(), gapsMs.begin() + gapsMs.size() / 2, gapsMs.end());
    // Robust to a late wake-up of this thread or that one: the middle gap.
    EXPECT_GT(gapsMs[gapsMs.size() / 2], 0.5 * period.count() / kFiles) << "the syncs came in a burst";
    for (const auto& handle : handles) {
        sync.Finish(handle);
    }
}

TEST(DiskSyncTest, AFinishedFileIsLetGoAtOnceWhileTheOpenOnesTakeTurns)
{
    // A file recycled just after its camera went on in a new one keeps its
    // space while its descriptor is held: on a nearly full disk that space is
    // needed back before the next turn (here two seconds away).
    QTemporaryDir folder;
    constexpr int kFiles = 4;
    DiskSync sync(std::chrono::milliseconds(8000));
    std::vector<std::shared_ptr<DiskSync::Handle>> handles = AddNewFiles(sync, folder, kFiles);
    ASSERT_EQ(handles.size(), static_cast<size_t>(kFiles));
    // The first turn comes a quarter of the period after the start.
    std::weak_ptr<DiskSync::Handle> finished = handles.back();
    sync.Finish(handles.back());
    handles.pop_back();
    for (int i = 0; i < 300 && !finished.expired(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(finished.expired()) << "the finished file waited for a turn";
    EXPECT_EQ(sync.SyncCount(), 1u) << "only the finished file was synced";
    for (const auto& handle : handles) {
        sync.Finish(handle);
    }
}

TEST(DiskSyncTest, ASyncTheSystemRefusesIsKeptForItsWriter)
{
    // A pipe cannot be synced: the system refuses it as it refuses a sync of
    // data a failing or thin disk can no longer take.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("f")).toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    DiskSync sync(std::chrono::milliseconds(40));
    auto refused = sync.Add(pipeEnds[1]);
    auto fine = sync.Add(fd);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::close(fd);
    for (int i = 0; i < 100 && sync.SyncCount() < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(sync.SyncCount(), 4u);
    EXPECT_EQ(refused->Error(), EINVAL);
    EXPECT_EQ(fine->Error(), 0) << "one file's failure is not another's";
    sync.Finish(refused);
    sync.Finish(fine);
}

TEST(DiskSyncTest, ANewFilesFolderAndTheOneAboveAreSyncedWithItsFirstSyncOnly)
{
    // A file created in a day folder created just before it: after a power
    // cut both are found only when their folders were synced.
    QTemporaryDir folder;
    const std::string day = folder.filePath(QStringLiteral("2016-05-01")).toStdString();
    ASSERT_EQ(::mkdir(day.c_str(), 0755), 0);
    const std::string path = day + "/10：00：00 #1.avi";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    DiskSync sync(std::chrono::milliseconds(50));
    // Only this entry gives a path, and the folders to sync are derived from it. The second entry
    // uses the same descriptor without a path and must add no folder syncs.
    auto handle = sync.Add(fd, path);
    auto unnamed = sync.Add(fd);
    ::close(fd);
    // Two entries synced in each round reach 6 after three rounds. Folders synced in each round
    // would by then have counted 3 x 2 = 6 instead of 2.
    for (int i = 0; i < 100 && sync.SyncCount() < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(sync.SyncCount(), 6u) << "three rounds of both";
    EXPECT_EQ(sync.FolderSyncCount(), 2u) << "the day folder and the one above, once";
}

}  // namespace

namespace {

// A recording as a killed recorder leaves it: whatever reached the system
// while the writer was still open, optionally with the last bytes missing
// (the process died in the middle of a write).
class RepairTest : public WriterTest {
protected:
    // Returns the path of the cut file and leaves a properly closed twin beside it, named with
    // "finished-" in front. It uses EXPECT because the ASSERT macros can only be used in functions
    // returning void.
    std::string CutOffRecording(const std::string& name, int frames, long long missingBytes = 0)
    {
        const std::string finished = Path("finished-" + name);
        const std::string cut = Path(name);
        RecordingWriter writer;
        EXPECT_EQ(writer.Open(finished, "XVID", 8, 320, 240), RecordingWriter::OpenResult::Opened);
        for (int number = 0; number < frames; ++number) {
            EXPECT_TRUE(writer.Write(NumberedFrame(number, 320, 240)));
        }
        // Copied before Close, so the copy has the headers of a file still being written and
        // already holds each frame. After Close it would be a complete recording.
        std::filesystem::copy_file(finished, cut);
        writer.Close();
        if (missingBytes > 0) {
            std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - missingBytes);
        }
        return cut;
    }
};

// A missing file and one with other contents get the same answer, NotAvi, so a caller cannot tell
// them apart by it.
TEST_F(RepairTest, TheHeadersTellAFinishedFileFromACutOne)
{
    const std::string cut = CutOffRecording("cut.avi", 12);
    EXPECT_EQ(InspectRecording(cut), AviCondition::Unfinished);
    EXPECT_EQ(InspectRecording(Path("finished-cut.avi")), AviCondition::Complete);
    std::ofstream(Path("text.avi")) << "not a video";
    EXPECT_EQ(InspectRecording(Path("text.avi")), AviCondition::NotAvi);
    EXPECT_EQ(InspectRecording(Path("missing.avi")), AviCondition::NotAvi);
}

TEST_F(RepairTest, ACutFileIsMadeWholeWithEveryReadableFrameAndCanBeSought)
{
    struct Case {
        const char* name;
        long long missingBytes;
        int framesKept;
    };
    // Cut at a frame boundary every frame stays; cut inside the last frame, that one goes.
    const Case cases[] = {{"clean.avi", 0, 40}, {"torn.avi", 100, 39}};
    for (const Case& c : cases) {
        const std::string path = CutOffRecording(c.name, 40, c.missingBytes);
        // Read before the repair, which has to write the file anew and must then put this time
        // back.
        const auto modified = std::filesystem::last_write_time(path);
        const RepairOutcome outcome = RepairRecording(path);
        ASSERT_TRUE(outcome.repaired) << c.name << ": " << outcome.error;
        EXPECT_EQ(outcome.frames, c.framesKept) << c.name;
        EXPECT_EQ(InspectRecording(path), AviCondition::Complete) << c.name;
        EXPECT_EQ(std::filesystem::last_write_time(path), modified) << "it keeps the time it was recorded";
        // The repair works in a hidden file beside the recording, and nothing of it may be left
        // after success.
        EXPECT_FALSE(std::filesystem::exists(Path(std::string(".") + c.name + ".repair")));

        const FileContents contents = ReadNumberedFile(path);
        ASSERT_EQ(static_cast<int>(contents.numbers.size()), c.framesKept) << c.name;
        for (int number = 0; number < c.framesKept; ++number) {
            EXPECT_EQ(contents.numbers[number], number) << c.name;
        }
        // A player can jump: the index tells it where every frame is.
        cv::VideoCapture capture(path, cv::CAP_FFMPEG);
        EXPECT_EQ(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT)), c.framesKept) << c.name;
        // Positions count from 0, so the next picture read must be number 30. Both cases keep more
        // than 30 frames.
        capture.set(cv::CAP_PROP_POS_FRAMES, 30);
        cv::Mat frame;
        ASSERT_TRUE(capture.read(frame));
        EXPECT_EQ(PictureNumber(frame), 30) << c.name;
    }
}

// A file is reported only if its folder, its name, its headers and its age all fit. Each decoy
// below fails one of these conditions.
TEST_F(RepairTest, OnlyOurUnfinishedRecordingsInDayFoldersAreFound)
{
    const std::string root = Path("rec/");
    std::filesystem::create_directories(root + "2016-05-01");
    std::filesystem::create_directories(root + "misc");
    const std::string cut = CutOffRecording("cut.avi", 5);
    const auto place = [&](const std::string& relative) {
        std::filesystem::copy_file(cut, root + relative);
        return root + relative;
    };
    const std::string ours = place("2016-05-01/14：03：22 #1.avi");
    const std::string twin = place("2016-05-01/14：03：22 #1 (2).avi");
    place("2016-05-01/家庭录像.avi");           // not named like ours
    place("misc/14：03：22 #1.avi");            // not in a day folder
    // Named and placed like ours but complete, so it needs no repair.
    std::filesystem::copy_file(Path("finished-cut.avi"), root + "2016-05-01/15：00：00 #1.avi");
    std::ofstream(root + "2016-05-01/.14：03：22 #1.avi.repair") << "left by a repair that was cut off";

    // The limit lies one second ahead, so the files just made count as older than the start of the
    // program.
    const auto before = std::chrono::system_clock::now() + std::chrono::seconds(1);
    // The twin comes first because the names are sorted and the blank before "(2)" sorts before
    // the dot of ".avi".
    EXPECT_EQ(FindUnfinishedRecordings(root, before), (std::vector<std::string>{twin, ours}));
    // The search also clears away work files left by an interrupted repair.
    EXPECT_FALSE(std::filesystem::exists(root + "2016-05-01/.14：03：22 #1.avi.repair"));
    // A file written since the program started may be one it is writing.
    EXPECT_TRUE(FindUnfinishedRecordings(root, std::chrono::system_clock::now() - std::chrono::hours(1)).empty());
}

// Killed while it repaired: the index appended, the sizes not yet written.
// The next repair starts again from the last frame and keeps every one.
TEST_F(RepairTest, ARepairCutOffItselfIsDoneAgainWithEveryFrame)
{
    const std::string path = CutOffRecording("twice.avi", 30, 50);
    ASSERT_TRUE(RepairRecording(path).repaired);
    AviReader repaired;
    ASSERT_TRUE(repaired.Open(path));
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        const char open[4] = {'\xFF', '\xFF', '\xFF', '\xFF'};
        file.seekp(4);
        file.write(open, 4);
        file.seekp(static_cast<std::streamoff>(repaired.PartList().front().moviOffset - 4));
        file.write(open, 4);
    }
    EXPECT_EQ(InspectRecording(path), AviCondition::Unfinished);
    const RepairOutcome again = RepairRecording(path);
    ASSERT_TRUE(again.repaired) << again.error;
    EXPECT_EQ(again.frames, 29);
    EXPECT_EQ(InspectRecording(path), AviCondition::Complete);
    AviReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.PartList().front().moviEnd, reader.HeaderLayout().idx1) << "the old index follows the frames";
    const FileContents contents = ReadNumberedFile(path);
    ASSERT_EQ(contents.numbers.size(), 29u);
    EXPECT_EQ(contents.numbers.back(), 28);
}

// Past 1 GiB: the last part gets its own index, the header its super index entry and total.
TEST_F(RepairTest, ACutFileOfSeveralPartsIsMadeWhole)
{
    const std::string path = Path("large-cut.avi");
    ASSERT_TRUE(SparseAvi::Write(path, 150, 8, 8 << 20, false, 160, 120));
    ASSERT_EQ(InspectRecording(path), AviCondition::Unfinished);
    const uint64_t before = std::filesystem::file_size(path);
    const RepairOutcome outcome = RepairRecording(path);
    ASSERT_TRUE(outcome.repaired) << outcome.error;
    EXPECT_EQ(outcome.frames, 150);
    EXPECT_EQ(InspectRecording(path), AviCondition::Complete);
    EXPECT_LT(std::filesystem::file_size(path) - before, 4096u) << "only the index was added";
    AviReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.Parts(), 2);
    EXPECT_TRUE(reader.PartList().back().indexed);
    // An outside reader counts every frame and finds one in the last part.
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    EXPECT_EQ(static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT)), 150);
    capture.set(cv::CAP_PROP_POS_FRAMES, 140);
    cv::Mat frame;
    ASSERT_TRUE(capture.read(frame));
    EXPECT_EQ(PictureNumber(frame), 140);
}

TEST_F(RepairTest, TheRepairerWorksInTheBackgroundAndSaysWhatItDid)
{
    const std::string root = Path("rec/");
    std::filesystem::create_directories(root + "2016-05-01");
    std::filesystem::copy_file(CutOffRecording("cut.avi", 5), root + "2016-05-01/14：03：22 #1.avi");
    std::ofstream(root + "2016-05-01/14：03：23 #1.avi") << "named like ours, not a video";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::mutex mutex;
    std::vector<std::string> said;
    RecordingRepairer repairer(root, [&](const std::string& text) {
        std::lock_guard lock(mutex);
        said.push_back(text);
    });
    // The file copied a moment ago is repaired once it has stood still a while.
    for (int i = 0; i < 500 && !repairer.Finished(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(repairer.Finished());
    EXPECT_EQ(InspectRecording(root + "2016-05-01/14：03：22 #1.avi"), AviCondition::Complete);
    std::lock_guard lock(mutex);
    EXPECT_EQ(said, (std::vector<std::string>{"已修复1个上次未正常结束的录像文件"}));
}

TEST_F(RepairTest, AFileAnotherRecorderIsStillWritingIsLeftAlone)
{
    // Two programs recording into one folder (a service and a desktop user,
    // both beside the program): the one that starts must not repair in place
    // what the other is writing.
    const std::string root = Path("rec/");
    std::filesystem::create_directories(root + "2016-05-01");
    const std::string path = root + "2016-05-01/14：03：22 #1.avi";
    std::filesystem::copy_file(CutOffRecording("cut.avi", 5), path);
    const auto size = std::filesystem::file_size(path);
    std::atomic<bool> writing{true};
    std::thread other([&] {
        while (writing) {
            // A frame now and then, as a camera at a low rate writes: the
            // file's last change comes a moment before the repairer starts.
            std::ofstream(path, std::ios::app | std::ios::binary) << '\0';
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> said;
    std::mutex mutex;
    {
        RecordingRepairer repairer(
            root,
            [&](const std::string& text) {
                std::lock_guard lock(mutex);
                said.push_back(text);
            },
            std::chrono::milliseconds(1000));
        for (int i = 0; i < 250 && !repairer.Finished(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(repairer.Finished());
    }
    writing = false;
    other.join();
    EXPECT_EQ(InspectRecording(path), AviCondition::Unfinished) << "the other recorder's file was touched";
    EXPECT_GT(std::filesystem::file_size(path), size);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(said.empty());
}

}  // namespace
