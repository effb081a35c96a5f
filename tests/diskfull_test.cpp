// The recorder on a real, small file system that fills up while it records.
#include "engine/CCaptureChannel.h"
#include "record/DiskWatcher.h"
#include "record/RecordingRepair.h"
#include "tests/RecordingFixture.h"
#include "tests/SessionFixture.h"

#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>

namespace {

// A loop-mounted ext4 of a few MiB; needs root. Without it the test is skipped,
// except under CI, where it must run.
class LoopDisk {
public:
    LoopDisk(const std::string& image, const std::string& mountPoint, int megabytes)
        : m_image(image), m_mountPoint(mountPoint)
    {
        std::filesystem::create_directories(mountPoint);
        {
            std::ofstream(image).close();
        }
        std::filesystem::resize_file(image, static_cast<uintmax_t>(megabytes) << 20);
        // No blocks kept for root: the test runs as root and must meet the same wall as a user.
        if (QProcess::execute(QStringLiteral("mkfs.ext4"),
                              {QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("0"),
                               QString::fromStdString(image)}) != 0) {
            return;
        }
        m_mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"),
                                                                QString::fromStdString(image),
                                                                QString::fromStdString(mountPoint)}) == 0;
    }
    ~LoopDisk()
    {
        if (m_mounted) {
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("--lazy"), QString::fromStdString(m_mountPoint)});
        }
    }
    bool Mounted() const { return m_mounted; }

private:
    std::string m_image;
    std::string m_mountPoint;
    bool m_mounted = false;
};

// Writes until the file system says it is full, as another program would;
// with `stop`, it goes on taking whatever space appears until asked to stop.
uint64_t FillUp(const std::string& path, const std::atomic<bool>* stop = nullptr)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::vector<char> block(16 * 1024, 'x');
    uint64_t written = 0;
    for (;;) {
        const ssize_t done = ::write(fd, block.data(), block.size());
        if (done > 0) {
            written += static_cast<uint64_t>(done);
            continue;
        }
        if (stop == nullptr || stop->load()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::fsync(fd);
    ::close(fd);
    return written;
}

// Takes all but `leave` bytes of the free space in one step, as a big copy would:
// a step-by-step filler would also eat what recycling frees meanwhile, and so
// make the recorder delete more than this one program's share.
void TakeAllBut(const std::string& path, uint64_t leave)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const auto available = AvailableBytes(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(available && *available > leave);
    // The extent tree needs blocks too: a refused size is tried again smaller.
    for (uint64_t take = *available - leave; take > 0; take -= std::min<uint64_t>(take, 256 * 1024)) {
        if (::fallocate(fd, 0, 0, static_cast<off_t>(take)) == 0) {
            break;
        }
    }
    ::fsync(fd);
    ::close(fd);
}

int ReadableFrames(const std::string& path)
{
    return static_cast<int>(ReadNumberedFile(path).numbers.size());
}

class DiskFullTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        m_disk = std::make_unique<LoopDisk>(TempPath("disk.img"), TempPath("disk"), 24);
        if (!m_disk->Mounted()) {
            if (qEnvironmentVariable("CI") == QStringLiteral("true")) {
                FAIL() << "a loop-mounted file system is needed here (root)";
            }
            GTEST_SKIP() << "cannot mount a loop file system here (not root?)";
        }
        m_recordFolder = TempPath("disk/rec/");
        std::filesystem::create_directories(m_recordFolder);
        m_filler = TempPath("disk/filler.bin");
    }

    void TearDown() override
    {
        SessionTest::TearDown();
        m_disk.reset();
    }

    std::string MakeFile(const std::string& relative, size_t bytes)
    {
        const std::string path = m_recordFolder + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << std::string(bytes, 'o');
        return path;
    }

    CCaptureChannel& StartRecording()
    {
        AddStream(0, TestPipeline(320, 240, 15));
        Start();
        EXPECT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() > 15; }, 10000));
        return *FirstChannel();
    }

    bool RecordsOn(CCaptureChannel& channel, uint64_t frames)
    {
        const uint64_t from = channel.m_framesWritten.load();
        return WaitUntil([&] { return channel.m_framesWritten.load() >= from + frames; }, 10000);
    }

    // Frames in the session's files against frames counted as written: every
    // counted frame is there, and at most one more per file the disk cut off
    // (the frame it cut in half).
    void ExpectEveryCountedFrameOnDisk()
    {
        ASSERT_EQ(m_session->LastTotals().size(), 1u);
        const uint64_t counted = m_session->LastTotals()[0].framesWritten;
        int readable = 0;
        int cutOff = 0;
        for (const std::string& path : AllRecordings()) {
            if (path.find("/2001-") == std::string::npos) {
                readable += ReadableFrames(path);
                cutOff += InspectRecording(path) == AviCondition::Unfinished ? 1 : 0;
            }
        }
        EXPECT_GE(readable, static_cast<int>(counted));
        EXPECT_LE(readable, static_cast<int>(counted) + cutOff);
    }

    bool StatusSaid(const std::string& part) const
    {
        const auto found = m_status.find(1);
        if (found == m_status.end()) {
            return false;
        }
        return std::any_of(found->second.begin(), found->second.end(),
                           [&](const std::string& text) { return text.find(part) != std::string::npos; });
    }

    std::unique_ptr<LoopDisk> m_disk;
    std::string m_filler;
};

TEST_F(DiskFullTest, OurOldestRecordingMakesRoomAndNothingElseGoes)
{
    const std::string oldest = MakeFile("2001-01-01/10：00：00 #1.avi", 3 << 20);
    const std::string older = MakeFile("2001-01-02/10：00：00 #1.avi", 3 << 20);
    const std::string newest = MakeFile("2001-01-03/10：00：00 #1.avi", 3 << 20);
    const std::string foreign = MakeFile("2001-01-01/家庭录像.avi", 2 << 20);
    CCaptureChannel& channel = StartRecording();

    // Another program takes every byte that is left.
    TakeAllBut(m_filler, 32 * 1024);
    ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(oldest); }, 5000));
    ASSERT_TRUE(RecordsOn(channel, 45)) << "recording did not go on once the oldest file had made room";
    ASSERT_TRUE(StopSession(10000));

    EXPECT_TRUE(std::filesystem::exists(older)) << "no more was deleted than needed";
    EXPECT_TRUE(std::filesystem::exists(newest));
    EXPECT_TRUE(std::filesystem::exists(foreign)) << "a file that is not ours is never deleted";
    EXPECT_TRUE(std::filesystem::exists(m_filler));
    ExpectEveryCountedFrameOnDisk();
}

TEST_F(DiskFullTest, AFullDiskIsReportedAndRecordingGoesOnInANewFileWhenSpaceComesBack)
{
    // Nothing may be deleted: the disk stays full until its user frees it.
    g_settings.WriteInt("main", "recycle", 0);
    CCaptureChannel& channel = StartRecording();
    const std::string firstFile = channel.CurrentFileName();

    FillUp(m_filler);
    ASSERT_TRUE(WaitUntil([&] { return channel.m_bWriterOpen == 0; }, 10000)) << "the disk never refused a write";
    ASSERT_TRUE(WaitUntil([&] { return StatusSaid("录像写入失败：磁盘已满"); }, 5000)) << "the user is told why";
    ASSERT_TRUE(m_canvases[0]->Text().find("录像写入失败：磁盘已满") != std::string::npos) << m_canvases[0]->Text();
    const uint64_t whileFull = channel.m_framesWritten.load();
    RunEventsFor(2500);
    EXPECT_EQ(channel.m_framesWritten.load(), whileFull) << "nothing is counted that was not written";
    EXPECT_TRUE(StatusSaid("录像磁盘剩余空间不足")) << "recycling is off: the user is asked to free space";

    std::filesystem::remove(m_filler);
    ASSERT_TRUE(WaitUntil([&] { return channel.m_bWriterOpen == 1 && channel.CurrentFileName() != firstFile; }, 10000))
        << "recording did not resume after space came back";
    ASSERT_TRUE(RecordsOn(channel, 15));
    EXPECT_TRUE(StatusSaid("已恢复录像"));
    EXPECT_EQ(m_canvases[0]->Text().find("录像写入失败"), std::string::npos) << "the cell no longer says so";
    ASSERT_TRUE(StopSession(10000));
    ExpectEveryCountedFrameOnDisk();
    EXPECT_EQ(InspectRecording(firstFile), AviCondition::Unfinished) << "the cut file waits for the next start";
}

}  // namespace
