// Runs inside the vivid VM (tests/run-in-vivid-vm.sh): the test unplugs the
// camera itself once it records, through vivid's "Disconnect" control; the
// device comes back when every handle on it has been closed.
#include "camera/V4l2Device.h"
#include "engine/CCaptureChannel.h"
#include "tests/SessionFixture.h"

#include <sys/stat.h>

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

}  // namespace
