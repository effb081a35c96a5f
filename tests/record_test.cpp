#include "record/DiskSync.h"
#include "record/RecordingWriter.h"
#include "tests/RecordingFixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace {

class WriterTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_folder.filePath(QString::fromStdString(name)).toStdString(); }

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
        const std::string path = Path("c" + std::to_string(index++) + ".avi");
        RecordingWriter writer;
        const auto result = writer.Open(path, c.fourcc, c.fps, c.width, c.height);
        ASSERT_EQ(result == RecordingWriter::OpenResult::Opened, c.opens) << c.fourcc << " " << c.width;
        if (!c.opens) {
            EXPECT_EQ(SizeOf(path), -1) << c.fourcc << ": a codec that cannot write leaves no file";
            continue;
        }
        for (int number = 0; number < 20; ++number) {
            ASSERT_TRUE(writer.Write(NumberedFrame(number, c.width, c.height))) << c.fourcc;
        }
        EXPECT_EQ(writer.FramesWritten(), 20);
        EXPECT_TRUE(writer.Close()) << c.fourcc;

        const FileContents contents = ReadNumberedFile(path);
        ASSERT_TRUE(contents.opened) << c.fourcc;
        EXPECT_EQ(FourccText(contents.fourcc), c.fourcc);
        EXPECT_EQ(contents.size, cv::Size(c.width, c.height)) << c.fourcc;
        std::vector<int> expected(20);
        for (int number = 0; number < 20; ++number) {
            expected[number] = number;
        }
        EXPECT_EQ(contents.numbers, expected) << c.fourcc;
    }
}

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
        std::ofstream(path) << "an earlier recording";
    }
    RecordingWriter writer;
    EXPECT_EQ(writer.Open(path, "XVID", 8, 640, 480), RecordingWriter::OpenResult::NameTaken);
    EXPECT_FALSE(writer.IsOpen());
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "an earlier recording");
}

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
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = 300 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    RecordingWriter writer;
    ASSERT_EQ(writer.Open(path, "XVID", 8, 640, 480), RecordingWriter::OpenResult::Opened);
    int accepted = 0;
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
    ASSERT_GE(static_cast<int>(contents.numbers.size()), accepted);
    for (int number = 0; number < accepted; ++number) {
        EXPECT_EQ(contents.numbers[number], number);
    }
}

TEST(DiskSyncTest, OpenFilesAreSyncedEveryPeriodAndFinishedOnesOnceMore)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("f")).toStdString();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    DiskSync sync(std::chrono::milliseconds(50));
    auto handle = sync.Add(fd);
    ::close(fd);  // the writer may close its own descriptor at any time
    const auto waitFor = [&sync](uint64_t count) {
        for (int i = 0; i < 100 && sync.SyncCount() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return sync.SyncCount();
    };
    EXPECT_GE(waitFor(2), 2u);
    sync.Finish(handle);
    std::weak_ptr<DiskSync::Handle> finished = handle;
    handle.reset();
    const uint64_t before = sync.SyncCount();
    EXPECT_GE(waitFor(before + 1), before + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(finished.expired()) << "a finished file is synced once more, then let go";
}

}  // namespace
