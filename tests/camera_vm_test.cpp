// Runs inside the vivid VM against real V4L2 nodes (tests/run-in-vivid-vm.sh).
// vivid is started with two devices: the first a plain capture node, the second
// with a capture, an output and a metadata node.
#include "app/ProcessObjects.h"
#include "camera/CCameraDS.h"
#include "camera/V4l2Device.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <dirent.h>

namespace {

int VideoNodeCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/dev")) {
        while (const dirent* entry = ::readdir(dir)) {
            count += std::string(entry->d_name).rfind("video", 0) == 0 ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

TEST(VividListing, OnlyTheTwoCaptureNodesAreListed)
{
    EXPECT_GE(VideoNodeCount(), 4) << "vivid should have made output and metadata nodes too";
    const auto nodes = ListCaptureNodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(CCameraDS::CountDevices(), 2);
    for (const auto& node : nodes) {
        EXPECT_EQ(node.card, "vivid");
        EXPECT_FALSE(node.sortKey.empty()) << "sysfs gives every node its physical path";
    }
    EXPECT_LT(nodes[0].number, nodes[1].number);
    char name[260] = "untouched";
    EXPECT_EQ(CCameraDS::GetDeviceName(2, name), 1);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(CCameraDS::GetDeviceName(1, name), 1);
    EXPECT_STREQ(name, "vivid");
    EXPECT_EQ(CCameraDS::DevicePath(0), nodes[0].path);
}

TEST(VividStreaming, DeliversFramesAtTheRequestedSizes)
{
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
        CCameraDS camera;
        ASSERT_TRUE(camera.OpenDevice(0, size.width, size.height)) << size;
        EXPECT_EQ(camera.m_nWidth, size.width);
        EXPECT_EQ(camera.m_nHeight, size.height);
        EXPECT_EQ(camera.PixelFormat(), static_cast<uint32_t>(V4L2_PIX_FMT_YUYV)) << "vivid offers no MJPEG";
        const uchar* first = nullptr;
        for (int i = 0; i < 8; ++i) {
            const cv::Mat* frame = camera.GrabFrame();
            ASSERT_NE(frame, nullptr) << size << " frame " << i;
            EXPECT_EQ(frame->size(), size);
            EXPECT_EQ(frame->type(), CV_8UC3);
            if (first == nullptr) {
                first = frame->data;
            }
            EXPECT_EQ(frame->data, first) << "the image is reused while the size stays";
        }
        // vivid's test pattern is not black.
        EXPECT_GT(cv::mean(*camera.GrabFrame())[0] + cv::mean(camera.m_pImage)[2], 20.0);
        camera.CloseDevice();
        EXPECT_FALSE(camera.IsOpen());
        EXPECT_EQ(camera.GrabFrame(), nullptr);
    }
}

TEST(VividStreaming, AnUnofferedSizeGivesTheSizeReallyDelivered)
{
    CCameraDS camera;
    ASSERT_TRUE(camera.OpenDevice(1, 800, 600));
    const cv::Size reported(camera.m_nWidth, camera.m_nHeight);
    EXPECT_NE(reported, cv::Size(800, 600));
    const cv::Mat* frame = camera.GrabFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->size(), reported);
}

TEST(VividStreaming, OpenCvOpensTheMappedNodePath)
{
    cv::VideoCapture capture(CCameraDS::DevicePath(0), cv::CAP_V4L2);
    ASSERT_TRUE(capture.isOpened());
    capture.set(cv::CAP_PROP_FRAME_WIDTH, 640);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, 480);
    cv::Mat frame;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(capture.read(frame));
        EXPECT_EQ(frame.size(), cv::Size(640, 480));
    }
}

TEST(VividStreaming, TwoDevicesStreamAtOnce)
{
    CCameraDS first;
    CCameraDS second;
    ASSERT_TRUE(first.OpenDevice(0, 640, 480));
    ASSERT_TRUE(second.OpenDevice(1, 320, 180));
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(first.GrabFrame(), nullptr);
        const cv::Mat* frame = second.GrabFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->size(), cv::Size(320, 180));
    }
}

}  // namespace
