// Runs inside the vivid VM (tests/run-in-vivid-vm.sh): the test unplugs the
// camera itself once it records, through vivid's "Disconnect" control; the
// device comes back when every handle on it has been closed.
#include "camera/V4l2Device.h"
#include "engine/CCaptureChannel.h"
#include "tests/SessionFixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool PressVividDisconnect()
{
    V4l2Fd device("/dev/video0");
    v4l2_queryctrl control{};
    control.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (device.Ioctl(VIDIOC_QUERYCTRL, &control)) {
        if (std::strcmp(reinterpret_cast<const char*>(control.name), "Disconnect") == 0) {
            v4l2_control press{control.id, 1};
            return device.Ioctl(VIDIOC_S_CTRL, &press);
        }
        control.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return false;
}

TEST_F(SessionTest, VividUnplugReconnectsAndRecordsOnInTheSameFile)
{
    struct stat info {};
    if (::stat("/dev/video0", &info) != 0) {
        GTEST_SKIP() << "needs the vivid VM";
    }
    m_session->m_workerDefaults.signalLostAfterMs = 1000;
    m_session->m_workerDefaults.reconnectEveryMs = 1000;
    Start();
    ASSERT_EQ(m_session->Channels().size(), 1u);
    CCaptureChannel& channel = *FirstChannel();
    ASSERT_EQ(m_canvases.size(), 1u);
    const std::string label = m_canvases[0]->Text();
    EXPECT_EQ(label, "vivid #1");
    ASSERT_TRUE(WaitUntil([&] { return channel.m_framesWritten.load() > 20; }, 60000))
        << "no frames from the camera";
    ASSERT_TRUE(PressVividDisconnect()) << "vivid needs no_error_inj=0 for its Disconnect control";

    ASSERT_TRUE(WaitUntil([&] { return m_canvases[0]->Text() == label + "\n信号中断，正在重新连接…"; }, 30000))
        << "the unplug was not noticed";
    const uint64_t writtenBeforeUnplug = channel.m_framesWritten.load();
    EXPECT_GT(writtenBeforeUnplug, 10u);

    ASSERT_TRUE(WaitUntil([&] { return m_canvases[0]->Text() == label; }, 20000)) << "the camera did not come back";
    RunEventsFor(2500);
    const uint64_t writtenInAll = channel.m_framesWritten.load();
    EXPECT_GT(writtenInAll, writtenBeforeUnplug + 10) << "frames after the camera came back";
    ASSERT_TRUE(StopSession(10000));

    const auto recordings = AllRecordings();
    ASSERT_EQ(recordings.size(), 1u) << "same size, same file";
    const Recording recording = ReadRecording(recordings[0]);
    EXPECT_EQ(recording.size, cv::Size(640, 480));
    EXPECT_GE(static_cast<uint64_t>(recording.frames), writtenInAll);
    EXPECT_GT(RedLabelPixels(recording.last), 60);
}

// Two real cameras across three segment cuts: every file of a camera follows
// the one before it without a missing frame, counted by the driver's own
// frame numbers.
TEST_F(SessionTest, TwoVividCamerasGoThroughThreeCutsWithoutAMissingFrame)
{
    struct stat info {};
    if (::stat("/dev/video1", &info) != 0) {
        GTEST_SKIP() << "needs the vivid VM with two cameras";
    }
    g_settings.WriteInt("main", "rinterval", 1);
    g_settings.WriteString("camera", "size0", "320x180");
    g_settings.WriteString("camera", "size1", "320x180");
    m_session->m_msPerHour = 3000;
    m_session->m_timerPeriodMs = 200;
    Start();
    ASSERT_EQ(m_session->Channels().size(), 2u);
    const auto cuts = [this] {
        size_t least = 99;
        for (CCaptureChannel* channel : m_session->Channels()) {
            least = std::min(least, channel->m_cutJoints.size());
        }
        return least;
    };
    ASSERT_TRUE(WaitUntil([&] { return cuts() >= 3; }, 120000)) << "three cuts did not come";
    ASSERT_TRUE(StopSession(20000));

    const auto totals = m_session->LastTotals();
    ASSERT_EQ(totals.size(), 2u);
    for (const ChannelTotals& camera : totals) {
        ASSERT_GE(camera.cutJoints.size(), 3u);
        // Every frame read at a cut goes into one of the two files. The
        // driver's own numbers show what it dropped meanwhile: in this VM its
        // processor is emulated and stalls now and then, and a stall can fall
        // on a cut as on any other frame, so those are counted, not failed.
        uint64_t droppedAtCuts = 0;
        for (const CutJoint& joint : camera.cutJoints) {
            EXPECT_EQ(joint.firstRead, joint.lastRead + 1) << "camera " << camera.deviceIndex + 1 << ": frames lost at a cut";
            ASSERT_GT(joint.firstSequence, joint.lastSequence) << "the driver's numbers go on across the cut";
            droppedAtCuts += static_cast<uint64_t>(joint.firstSequence - joint.lastSequence - 1);
        }
        EXPECT_LE(droppedAtCuts, camera.droppedAtSource);
        EXPECT_EQ(camera.framesWritten, camera.framesRead) << "every frame read was recorded";
        const std::string suffix = "#" + std::to_string(camera.deviceIndex + 1) + ".avi";
        uint64_t inFiles = 0;
        int files = 0;
        for (const std::string& path : AllRecordings()) {
            if (path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
                inFiles += static_cast<uint64_t>(ReadRecording(path).frames);
                ++files;
            }
        }
        EXPECT_GE(files, 4) << suffix;
        EXPECT_EQ(inFiles, camera.framesWritten) << suffix << ": every recorded frame is in a file";
        std::printf("camera %d: %d files, %llu frames, %llu dropped by the driver, %llu of them at the cuts\n",
                    camera.deviceIndex + 1, files, static_cast<unsigned long long>(inFiles),
                    static_cast<unsigned long long>(camera.droppedAtSource),
                    static_cast<unsigned long long>(droppedAtCuts));
    }
}

}  // namespace
