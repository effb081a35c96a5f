// The recorder on a real, small file system that fills up while it records.
#include "engine/CCaptureChannel.h"
#include "record/DiskWatcher.h"
#include "record/AviReader.h"
#include "record/RecordingRepair.h"
#include "record/RecordingWriter.h"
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

// A loop-mounted ext4 of a few MiB, or a tmpfs of that size; needs root.
// Without it the test is skipped, except under CI, where it must run.
class LoopDisk {
public:
    enum class Kind { Ext4, Tmpfs };

    // `journal` off: an ext4 that does not turn read-only when its device fails a write.
    LoopDisk(const std::string& image, const std::string& mountPoint, int megabytes, Kind kind = Kind::Ext4,
             bool journal = true)
        : m_image(image), m_mountPoint(mountPoint)
    {
        std::filesystem::create_directories(mountPoint);
        if (kind == Kind::Tmpfs) {
            m_mounted = QProcess::execute(QStringLiteral("mount"),
                                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                           QStringLiteral("size=%1m").arg(megabytes), QStringLiteral("lumvex-test"),
                                           QString::fromStdString(mountPoint)}) == 0;
            return;
        }
        {
            std::ofstream(image).close();
        }
        std::filesystem::resize_file(image, static_cast<uintmax_t>(megabytes) << 20);
        // No blocks kept for root: the test runs as root and must meet the same wall as a user.
        QStringList options = {QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("0")};
        if (!journal) {
            options << QStringLiteral("-O") << QStringLiteral("^has_journal");
        }
        if (QProcess::execute(QStringLiteral("mkfs.ext4"), options << QString::fromStdString(image)) != 0) {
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
    const auto available = FreeBytes(path.substr(0, path.rfind('/')));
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
        Mount(24, LoopDisk::Kind::Ext4);
    }

    // The recording folder on a new disk of that size and kind.
    void Mount(int megabytes, LoopDisk::Kind kind)
    {
        m_disk.reset();
        m_disk = std::make_unique<LoopDisk>(TempPath("disk.img"), TempPath("disk"), megabytes, kind);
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

    // Frames a session read and wrote, and how often a write was refused.
    struct Tally {
        uint64_t read = 0;
        uint64_t written = 0;
        int refused = 0;
    };
    Tally Tallied() const
    {
        Tally tally;
        for (const ChannelTotals& totals : m_session->LastTotals()) {
            tally.read += totals.framesRead;
            tally.written += totals.framesWritten;
        }
        const auto found = m_status.find(1);
        if (found != m_status.end()) {
            for (const std::string& text : found->second) {
                tally.refused += text.find("录像写入失败") != std::string::npos ? 1 : 0;
            }
        }
        return tally;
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

// A disk too small for one segment: only the file being written is ever
// left, so it is cut before the disk refuses and its old part makes room.
// Nothing is lost while the disk can hold a few seconds of recording,
// whatever file system it is.
TEST_F(DiskFullTest, ADiskTooSmallForASegmentRecordsOnAsARingLosingNothing)
{
    const struct {
        LoopDisk::Kind kind;
        const char* name;
        int seconds;
    } disks[] = {{LoopDisk::Kind::Ext4, "ext4", 60}, {LoopDisk::Kind::Tmpfs, "tmpfs", 20}};
    for (const auto& disk : disks) {
        Mount(24, disk.kind);
        if (!m_disk->Mounted()) {
            GTEST_SKIP() << "cannot mount " << disk.name;
        }
        m_status.clear();
        g_settings.WriteInt("main", "rinterval", 0);
        // Noise at 640x480 and 15 fps: about 2 MB a second, a 24 MiB disk holds seconds of it.
        AddStream(0, TestPipeline(640, 480, 15, "pattern=snow"));
        Start();
        ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() > 15; }, 10000));
        RunEventsFor(disk.seconds * 1000);
        ASSERT_TRUE(StopSession(10000));
        const Tally tally = Tallied();
        EXPECT_GT(tally.read, static_cast<uint64_t>(disk.seconds) * 10) << disk.name;
        EXPECT_EQ(tally.refused, 0) << disk.name << ": the disk never had to refuse a write";
        EXPECT_EQ(tally.written, tally.read) << disk.name << ": every frame read was recorded";
        EXPECT_GE(AllRecordings().size(), 1u) << disk.name;
    }
}

// A file cut off by a crash, larger than the space left on its disk, is
// made whole where it lies.
TEST_F(DiskFullTest, ACutFileLargerThanTheFreeSpaceIsRepaired)
{
    const std::string path = m_recordFolder + "2001-01-01/10：00：00 #1.avi";
    std::filesystem::create_directories(m_recordFolder + "2001-01-01");
    {
        RecordingWriter writer;
        ASSERT_EQ(writer.Open(path, "MJPG", 8, 640, 480), RecordingWriter::OpenResult::Opened);
        cv::Mat noise(480, 640, CV_8UC3);
        PixelConverter converter;
        YuvFrame frame;
        for (int number = 0; writer.BytesWritten() < (12u << 20); ++number) {
            cv::randu(noise, 0, 255);
            cv::Mat numbered = NumberedPicture(number, 640, 480);
            noise(cv::Rect(0, 40, 640, 440)).copyTo(numbered(cv::Rect(0, 40, 640, 440)));
            ASSERT_TRUE(converter.FromBgr(numbered, frame));
            ASSERT_TRUE(writer.Write(frame));
        }
        ASSERT_TRUE(writer.Close());
    }
    ASSERT_TRUE(CutOffLikeACrash(path));
    AviReader cutOff;
    ASSERT_TRUE(cutOff.Open(path));
    ASSERT_EQ(cutOff.Condition(), AviCondition::Unfinished);
    TakeAllBut(m_filler, 512 * 1024);
    ASSERT_LT(*FreeBytes(m_recordFolder), std::filesystem::file_size(path));
    const RepairOutcome outcome = RepairRecording(path);
    ASSERT_TRUE(outcome.repaired) << outcome.error;
    EXPECT_EQ(outcome.frames, cutOff.FrameCount());
    EXPECT_EQ(InspectRecording(path), AviCondition::Complete);
    EXPECT_EQ(ReadableFrames(path), cutOff.FrameCount());
}

// A disk that takes writes and cannot keep them: a thin-provisioned one (here
// an ext4 whose image lives in a tmpfs of a few MiB) runs out below its file
// system, so every write still succeeds and only the sync says it failed.
// Without a journal the file system does not turn read-only on the failure,
// which would refuse the next write and tell anyway; and it is large enough
// not to fill up itself within the test.
class ThinDiskTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        const std::string backing = TempPath("backing");
        m_backing = std::make_unique<LoopDisk>("", backing, 4, LoopDisk::Kind::Tmpfs);
        if (m_backing->Mounted()) {
            m_disk = std::make_unique<LoopDisk>(backing + "/disk.img", TempPath("disk"), 256, LoopDisk::Kind::Ext4,
                                                false);
        }
        if (!m_disk || !m_disk->Mounted()) {
            if (qEnvironmentVariable("CI") == QStringLiteral("true")) {
                FAIL() << "a tmpfs and a loop-mounted file system are needed here (root)";
            }
            GTEST_SKIP() << "cannot mount a tmpfs and a loop file system here (not root?)";
        }
        m_recordFolder = TempPath("disk/rec/");
        std::filesystem::create_directories(m_recordFolder);
    }

    void TearDown() override
    {
        SessionTest::TearDown();
        m_disk.reset();
        m_backing.reset();
    }

    std::unique_ptr<LoopDisk> m_backing;  // the tmpfs the disk's image lives in
    std::unique_ptr<LoopDisk> m_disk;
};

TEST_F(ThinDiskTest, ASyncTheDiskRefusesIsReportedLikeARefusedWrite)
{
    g_settings.WriteInt("main", "recycle", 0);
    // Noise, so that a few seconds fill the 4 MiB under the file system.
    AddStream(0, TestPipeline(640, 480, 15, "pattern=snow"));
    Start();
    ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() > 5; }, 10000));
    // Within a round of syncs (5 s) of the disk running out.
    ASSERT_TRUE(WaitUntil([this] { return m_canvases[0]->Text().find("录像写入失败") != std::string::npos; }, 15000))
        << "the lost data went unnoticed: " << m_canvases[0]->Text();
    EXPECT_TRUE(WaitUntil([&] { return StatusSeen(0, "录像写入失败！"); }, 3000)) << "the status bar says so too";
    ASSERT_TRUE(StopSession(10000));
}

}  // namespace
