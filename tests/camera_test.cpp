#include "app/ProcessObjects.h"
#include "camera/CCameraDS.h"
#include "camera/CameraSources.h"
#include "camera/CellCanvas.h"
#include "camera/CvvImage.h"
#include "camera/FrameConverter.h"
#include "camera/GstPipelineSource.h"
#include "camera/PixelConverter.h"
#include "camera/PreviewScaler.h"
#include "camera/V4l2Device.h"
#include "camera/CameraChoice.h"
#include "camera/CaptureSize.h"
#include "camera/GstPipelineSource.h"
#include "camera/NetworkSource.h"
#include "tests/TestEnvironment.h"
#include "tests/TestPorts.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

TEST(CaptureSizeTest, StoredTextsGiveTheseSizes)
{
    struct Case {
        const char* text;
        int width;
        int height;
    };
    const Case cases[] = {
        {"640x480", 640, 480},    {"1280x720", 1280, 720}, {" 800 x 600 ", 800, 600}, {"1280X720", 640, 480},
        {"x720", 640, 720},       {"1024x", 1024, 480},    {"abc", 640, 480},         {"", 640, 480},
        {"axb", 640, 480},        {"-5x-7", -5, -7},       {"+320x+240", 320, 240},   {"320px x 240", 320, 480},
        {"320 px x240", 320, 480}, {"0x0", 640, 480},      {"12a34x56", 12, 56},      {"1x2x3", 1, 2},
    };
    for (const Case& c : cases) {
        const CaptureSize size = ParseCaptureSize(c.text);
        EXPECT_EQ(size.width, c.width) << '"' << c.text << '"';
        EXPECT_EQ(size.height, c.height) << '"' << c.text << '"';
    }
}

TEST(V4l2ListingTest, OnlyStreamingCaptureNodesCount)
{
    struct Case {
        uint32_t capabilities;
        uint32_t deviceCaps;
        bool capture;
    };
    const uint32_t captureStreaming = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    const Case cases[] = {
        {captureStreaming, 0, true},
        {V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, 0, false},
        // A UVC camera's metadata node: the device caps decide, not the driver's union.
        {captureStreaming | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING,
         false},
        {captureStreaming | V4L2_CAP_DEVICE_CAPS, captureStreaming, true},
        {V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING, 0, false},
        {V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING, 0, false},
        {V4L2_CAP_RADIO | V4L2_CAP_TUNER, 0, false},
    };
    for (const Case& c : cases) {
        v4l2_capability capability{};
        capability.capabilities = c.capabilities;
        capability.device_caps = c.deviceCaps;
        EXPECT_EQ(IsVideoCaptureNode(capability), c.capture) << std::hex << c.capabilities << "/" << c.deviceCaps;
    }
}

TEST(V4l2ListingTest, NodesAreOrderedByPortThenNodeNumber)
{
    // video2 sits on the first USB port: after a re-plug it keeps position 0.
    std::vector<V4l2Node> nodes = {
        {"/dev/video0", "B", "pci-0000:00:14.0-usb-0:2:1.0", 0},
        {"/dev/video9", "X", "", 9},
        {"/dev/video2", "A", "pci-0000:00:14.0-usb-0:1:1.0", 2},
        {"/dev/video4", "Y", "", 4},
        {"/dev/video1", "B2", "pci-0000:00:14.0-usb-0:2:1.0", 1},
    };
    SortNodes(nodes);
    std::vector<std::string> order;
    for (const auto& node : nodes) {
        order.push_back(node.path);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"/dev/video2", "/dev/video0", "/dev/video1", "/dev/video4",
                                                "/dev/video9"}));
}

TEST(V4l2ListingTest, ACameraIsFoundAgainByItsPortWhateverItsNode)
{
    const std::vector<V4l2Node> plugged = {
        {"/dev/video2", "USB Camera", "pci-0000:00:14.0-usb-0:1:1.0-video-index0", 2},
        {"/dev/video0", "USB Camera", "pci-0000:00:14.0-usb-0:2:1.0-video-index0", 0},
        {"/dev/video4", "Other", "/sys/devices/platform/vivid.0", 4},
    };
    struct Case {
        const char* identity;
        const char* node;
    };
    const Case cases[] = {
        {"pci-0000:00:14.0-usb-0:1:1.0-video-index0", "/dev/video2"},  // was video0 before the unplug
        {"pci-0000:00:14.0-usb-0:2:1.0-video-index0", "/dev/video0"},
        {"/sys/devices/platform/vivid.0", "/dev/video4"},               // no udev link: the sysfs path
        {"pci-0000:00:14.0-usb-0:3:1.0-video-index0", ""},             // not plugged in
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NodeForIdentity(plugged, c.identity), c.node) << c.identity;
    }
    // Two nodes of one device (no port of their own): each keeps its node, none moves to the other.
    const std::vector<V4l2Node> twins = {{"/dev/video0", "vivid", "/sys/devices/platform/vivid.0", 0},
                                         {"/dev/video1", "vivid", "/sys/devices/platform/vivid.0", 1}};
    EXPECT_EQ(NodeForIdentity(twins, "/sys/devices/platform/vivid.0", "/dev/video1"), "/dev/video1");
    EXPECT_EQ(NodeForIdentity(twins, "/sys/devices/platform/vivid.0", "/dev/video0"), "/dev/video0");
    EXPECT_EQ(NodeForIdentity(twins, "/sys/devices/platform/vivid.0", "/dev/video7"), "");
}

TEST(StreamAddressTest, NamesAreOneShortLine)
{
    const std::pair<std::string, std::string> cases[] = {
        {"门口", "门口"},
        {"line\n2\tcamera", "line 2 camera"},
        {"\nfake\trtsp://x\n", "fake rtsp://x"},
        {std::string(300, 'a'), std::string(40, 'a') + "…"},
        {std::string(20, 'a') + std::string(30, 'b') , std::string(20, 'a') + std::string(20, 'b') + "…"},
        {"大门口的摄像头大门口的摄像头大门口的摄像头大门口的摄像头大门口的摄像头大门口的摄像头大门口的摄像头",
         "大门口的摄像头大门口的摄像头大门口的摄像头大门口的摄像头大门口的摄像头大门口的摄…"},
        {"", ""},
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(CleanCameraName(name), shown) << name;
    }
}

TEST(StreamAddressTest, PasswordsAreNeverShown)
{
    const std::pair<const char*, const char*> cases[] = {
        {"rtsp://admin:s3cret@192.0.2.10:554/stream1", "rtsp://admin:***@192.0.2.10:554/stream1"},
        {"http://user:p@ss:w0rd@cam.local/video.mjpg", "http://user:***@cam.local/video.mjpg"},
        {"rtsp://192.0.2.10/stream1", "rtsp://192.0.2.10/stream1"},                 // nothing to hide
        {"rtsp://admin@192.0.2.10/stream1", "rtsp://admin@192.0.2.10/stream1"},     // a user, no password
        {"rtspsrc location=rtsp://192.0.2.10/s user-id=admin user-pw=s3cret ! fakesink",
         "rtspsrc location=rtsp://192.0.2.10/s user-id=admin user-pw=*** ! fakesink"},
        {"rtspsrc location=\"rtsp://a:b@h/s\" user-pw=\"x y\" ! appsink",
         "rtspsrc location=\"rtsp://a:***@h/s\" user-pw=\"***\" ! appsink"},
        {"/home/user/video.avi", "/home/user/video.avi"},
        // Written by hand: characters a URL should have encoded.
        {"rtsp://admin:pa!ss@192.0.2.10/s", "rtsp://admin:***@192.0.2.10/s"},
        {"rtsp://admin:it's@192.0.2.10/s", "rtsp://admin:***@192.0.2.10/s"},
        {"rtsp://admin:say \"hi\"@192.0.2.10/s", "rtsp://admin:***@192.0.2.10/s"},
        {"rtsp://admin:two words@192.0.2.10:554/s", "rtsp://admin:***@192.0.2.10:554/s"},
        {"rtsp://admin:a!b c'd\"e@f@192.0.2.10", "rtsp://admin:***@192.0.2.10"},
        {"http://admin:p%20w%21@cam.local/x?y=1", "http://admin:***@cam.local/x?y=1"},
        {"rtsp://:only!pw@192.0.2.10/s", "rtsp://:***@192.0.2.10/s"},
        {"rtsp://192.0.2.10/user@example", "rtsp://192.0.2.10/user@example"},  // an '@' in the path
        {"uridecodebin uri=rtsp://u:p w!@h ! appsink", "uridecodebin uri=rtsp://u:***@h ! appsink"},
        {"rtspsrc location=rtsp://h1:554 ! fakesink location=rtsp://u:p!q@h2/x",
         "rtspsrc location=rtsp://h1:554 ! fakesink location=rtsp://u:***@h2/x"},
        {"rtspsrc location=rtsp://h/s user-pw=pa!ss ! appsink", "rtspsrc location=rtsp://h/s user-pw=*** ! appsink"},
        {"rtspsrc user-pw=\"a \\\"b\\\" c\" ! appsink", "rtspsrc user-pw=\"***\" ! appsink"},
        {"rtspsrc user-pw='it is' ! appsink", "rtspsrc user-pw='***' ! appsink"},
    };
    for (const auto& [address, shown] : cases) {
        EXPECT_EQ(RedactAddress(address), shown) << address;
    }
}

TEST(CameraNameTest, ANetworkCameraIsCalledByItsNameAUsbCameraByItsNumber)
{
    const std::vector<CameraSource> sources = {
        {CameraSource::Kind::V4l2, "UVC Camera (046d:0825)", "/dev/video0", "pci-0000:00:14.0-usb-0:1:1.0", false, ""},
        {CameraSource::Kind::V4l2, "UVC Camera (046d:0825)", "/dev/video2", "pci-0000:00:14.0-usb-0:2:1.0", false, ""},
        {CameraSource::Kind::Stream, "门口", "rtsp://127.0.0.1:8554/cam", "", false, ""},
        {CameraSource::Kind::Stream, "", "rtsp://127.0.0.1:8554/sub", "", false, ""},
    };
    const std::pair<int, std::string> cases[] = {
        {0, "摄像头1"}, {1, "摄像头2"},  // the same model twice: only the numbers tell them apart
        {2, "门口"},    {3, "摄像头4"},  // a stream without a name
        {4, "摄像头5"}, {-1, "摄像头0"}, // not in the list (a recording of a camera gone since)
    };
    for (const auto& [index, name] : cases) {
        EXPECT_EQ(CameraDisplayName(index, sources), name) << index;
    }
}

TEST(StreamAddressTest, WhatTheLibrariesSayBecomesAReasonInChinese)
{
    const std::pair<const char*, const char*> cases[] = {
        {"no element \"nosuchelement\"", "视频源描述有误（GStreamer 管道无法建立）"},
        {"Connection refused", "连接被拒绝（地址或端口不对，或摄像头未开启）"},
        {"Server returned 401 Unauthorized (authorization failed)", "用户名或密码不对"},
        {"Server returned 404 Not Found", "找不到该地址"},
        {"Immediate exit requested", "连接超时（摄像头没有回应）"},
        {"", ""},
    };
    for (const auto& [error, reason] : cases) {
        EXPECT_EQ(OpenFailureReason(error), reason) << error;
    }
}

TEST(StreamAddressTest, WhyASourceCannotOpenIsToldTheSameInAnyDesktopLanguage)
{
    // GStreamer and the system word their errors in the desktop's language
    // (LANGUAGE is read at every message, once the program took the locale,
    // as Qt does at start); the reason must not depend on it.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C.UTF-8");
    const char* pipelines[] = {"nosuchelement ! appsink", "videotestsrc ! audioconvert ! appsink",
                               "videotestsrc ! ! appsink"};
    const QByteArray before = qgetenv("LANGUAGE");
    for (const char* language : {"", "zh_CN", "de_DE"}) {
        qputenv("LANGUAGE", language);
        for (const char* pipeline : pipelines) {
            GstPipelineSource source(pipeline);
            ASSERT_FALSE(source.Open()) << pipeline;
            EXPECT_EQ(OpenFailureReason(source.Error()), "视频源描述有误（GStreamer 管道无法建立）")
                << language << ": " << pipeline << ": " << source.Error();
        }
        NetworkSource nobody("rtsp://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/cam");
        ASSERT_FALSE(nobody.Open());
        EXPECT_EQ(nobody.Reason(), "连接被拒绝（地址或端口不对，或摄像头未开启）") << language << ": " << nobody.Error();
    }
    qputenv("LANGUAGE", before);
    std::setlocale(LC_ALL, locale.c_str());
}

TEST(V4l2ListingTest, AMachineWithoutCamerasListsNone)
{
    EXPECT_TRUE(ListCaptureNodes("/nonexistent-dev", "/nonexistent-sys").empty());
}

// YUYV of a 4 x 2 picture: left half grey, right half red.
std::vector<uint8_t> YuyvFixture()
{
    const uint8_t grey[4] = {128, 128, 128, 128};
    const uint8_t red[4] = {81, 90, 81, 240};
    std::vector<uint8_t> buffer;
    for (int row = 0; row < 2; ++row) {
        buffer.insert(buffer.end(), grey, grey + 4);
        buffer.insert(buffer.end(), red, red + 4);
    }
    return buffer;
}

TEST(FrameConverterTest, YuyvBecomesBgr)
{
    const auto buffer = YuyvFixture();
    cv::Mat out;
    ASSERT_TRUE(ConvertToBgr(V4L2_PIX_FMT_YUYV, buffer.data(), buffer.size(), 4, 2, 8, out));
    ASSERT_EQ(out.size(), cv::Size(4, 2));
    ASSERT_EQ(out.type(), CV_8UC3);
    const cv::Vec3b left = out.at<cv::Vec3b>(0, 0);
    const cv::Vec3b right = out.at<cv::Vec3b>(1, 3);
    EXPECT_NEAR(left[0], 128, 6);
    EXPECT_NEAR(left[2], 128, 6);
    EXPECT_LT(right[0], 30);
    EXPECT_LT(right[1], 30);
    EXPECT_GT(right[2], 220);

    // A short buffer (a frame cut off by an unplug) is refused, not read past.
    EXPECT_FALSE(ConvertToBgr(V4L2_PIX_FMT_YUYV, buffer.data(), buffer.size() - 1, 4, 2, 8, out));
}

TEST(FrameConverterTest, YuyvPlanesAreLibswscalesWhateverTheWidth)
{
    // Camera pictures of many widths (the vectorised rows and what is left
    // of them) and a row stride with padding: libswscale's own conversion of
    // the same buffer, chroma within its rounding.
    const struct {
        int width;
        int height;
        int padding;
    } cases[] = {{2, 2, 0}, {16, 2, 0}, {38, 4, 6}, {640, 480, 0}, {1282, 6, 12}};
    for (const auto& c : cases) {
        const int stride = c.width * 2 + c.padding;
        std::vector<uint8_t> buffer(static_cast<size_t>(stride) * c.height);
        std::srand(c.width * 31 + c.height);
        for (uint8_t& byte : buffer) {
            byte = static_cast<uint8_t>(std::rand());
        }
        PixelConverter converter;
        YuvFrame ours;
        ASSERT_TRUE(converter.FromYuyv(buffer.data(), buffer.size(), c.width, c.height, stride, ours)) << c.width;

        YuvFrame reference;
        reference.Create(c.width, c.height);
        SwsContext* scaler = sws_getContext(c.width, c.height, AV_PIX_FMT_YUYV422, c.width, c.height,
                                            AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        ASSERT_NE(scaler, nullptr);
        const uint8_t* source[4] = {buffer.data(), nullptr, nullptr, nullptr};
        const int sourceStride[4] = {stride, 0, 0, 0};
        uint8_t* target[4] = {reference.y.data, reference.u.data, reference.v.data, nullptr};
        const int targetStride[4] = {static_cast<int>(reference.y.step), static_cast<int>(reference.u.step),
                                     static_cast<int>(reference.v.step), 0};
        sws_scale(scaler, source, sourceStride, 0, c.height, target, targetStride);
        sws_freeContext(scaler);

        ASSERT_EQ(ours.y.size(), reference.y.size()) << c.width;
        ASSERT_EQ(ours.u.size(), reference.u.size()) << c.width;
        EXPECT_EQ(cv::norm(ours.y, reference.y, cv::NORM_INF), 0) << c.width << "x" << c.height << ": luma";
        EXPECT_LE(cv::norm(ours.u, reference.u, cv::NORM_INF), 1) << c.width << "x" << c.height << ": U";
        EXPECT_LE(cv::norm(ours.v, reference.v, cv::NORM_INF), 1) << c.width << "x" << c.height << ": V";
    }
}

TEST(FrameConverterTest, MjpegIsDecodedIntoTheSameImage)
{
    cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(0, 0, 255));
    cv::rectangle(picture, cv::Rect(0, 0, 32, 48), cv::Scalar(255, 0, 0), cv::FILLED);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", picture, jpeg));

    cv::Mat out;
    ASSERT_TRUE(ConvertToBgr(V4L2_PIX_FMT_MJPEG, jpeg.data(), jpeg.size(), 64, 48, 0, out));
    const uchar* pixels = out.data;
    EXPECT_GT(out.at<cv::Vec3b>(24, 8)[0], 200);
    EXPECT_GT(out.at<cv::Vec3b>(24, 56)[2], 200);
    ASSERT_TRUE(ConvertToBgr(V4L2_PIX_FMT_MJPEG, jpeg.data(), jpeg.size(), 64, 48, 0, out));
    EXPECT_EQ(out.data, pixels) << "a frame of the same size reuses the image";

    // A truncated JPEG (half the bytes) must not crash.
    ConvertToBgr(V4L2_PIX_FMT_MJPEG, jpeg.data(), jpeg.size() / 2, 64, 48, 0, out);
    std::vector<uint8_t> garbage(100, 0x55);
    EXPECT_FALSE(ConvertToBgr(V4L2_PIX_FMT_MJPEG, garbage.data(), garbage.size(), 64, 48, 0, out) && out.empty());
}

TEST(FrameConverterTest, PackedRgbAndBgrHonourTheStride)
{
    // 2 x 2 with 8 bytes a line (2 bytes of padding).
    const uint8_t rgb[16] = {255, 0, 0, 0, 255, 0, 9, 9, 0, 0, 255, 10, 20, 30, 9, 9};
    cv::Mat out;
    ASSERT_TRUE(ConvertToBgr(V4L2_PIX_FMT_RGB24, rgb, sizeof(rgb), 2, 2, 8, out));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(30, 20, 10));
    ASSERT_TRUE(ConvertToBgr(V4L2_PIX_FMT_BGR24, rgb, sizeof(rgb), 2, 2, 8, out));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
    EXPECT_FALSE(ConvertToBgr(V4L2_PIX_FMT_NV12, rgb, sizeof(rgb), 2, 2, 8, out));
}

// A 640 x 480 frame: left half blue, right half red, one white pixel at the top left.
cv::Mat TestFrame()
{
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(255, 0, 0));
    frame(cv::Rect(320, 0, 320, 480)).setTo(cv::Scalar(0, 0, 255));
    frame.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 255, 255);
    return frame;
}

TEST(CvvImageTest, PaintIntoRectFillsTheCellWhateverItsSize)
{
    struct Case {
        CornerRect rect;
        CvvImage::Scaling scaling;
    };
    const Case cases[] = {
        {{0, 0, 212, 158}, CvvImage::Scaling::Shrink},
        {{0, 0, 1000, 700}, CvvImage::Scaling::Stretch},
        {{0, 0, 640, 480}, CvvImage::Scaling::None},
        {{212, 158, 0, 0}, CvvImage::Scaling::Shrink},  // corners given right to left
        {{10, 20, 110, 420}, CvvImage::Scaling::Shrink},
    };
    for (const Case& c : cases) {
        CvvImage painter;
        painter.m_pImage = TestFrame();
        CellCanvas cell;
        painter.PaintIntoRect(&cell, &c.rect);
        const cv::Rect area = CvvImage::NormalizeRect(c.rect);
        EXPECT_EQ(CvvImage::ScalingFor(cv::Rect(0, 0, 640, 480), area), c.scaling);
        const cv::Mat pixels = cell.Snapshot();
        ASSERT_GE(pixels.cols, area.x + area.width);
        ASSERT_GE(pixels.rows, area.y + area.height);
        const cv::Mat painted = pixels(area);
        // No aspect ratio kept: blue fills the left half, red the right half, edge to edge.
        EXPECT_EQ(painted.at<cv::Vec3b>(area.height / 2, 2), cv::Vec3b(255, 0, 0)) << area;
        EXPECT_EQ(painted.at<cv::Vec3b>(area.height - 1, area.width - 1), cv::Vec3b(0, 0, 255)) << area;
        EXPECT_EQ(painted.at<cv::Vec3b>(area.height / 2, area.width / 4), cv::Vec3b(255, 0, 0)) << area;
        painter.m_pImage.release();
    }
}

TEST(CvvImageTest, ShrinkAveragesAndStretchRepeats)
{
    CvvImage painter;
    painter.m_pImage = TestFrame();
    CellCanvas shrunk;
    const CornerRect small{0, 0, 2, 1};
    painter.PaintIntoRect(&shrunk, &small);
    EXPECT_EQ(shrunk.Snapshot().at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(shrunk.Snapshot().at<cv::Vec3b>(0, 1), cv::Vec3b(0, 0, 255));

    // Enlarged by nearest neighbour, the single white pixel becomes a sharp 2 x 2 block.
    CellCanvas stretched;
    const CornerRect large{0, 0, 1280, 960};
    painter.PaintIntoRect(&stretched, &large);
    const cv::Mat pixels = stretched.Snapshot();
    EXPECT_EQ(pixels.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(pixels.at<cv::Vec3b>(2, 2), cv::Vec3b(255, 0, 0));
}

// A camera picture with four coloured quarters, as the preview gets it.
YuvFrame QuarteredFrame(int width, int height)
{
    cv::Mat bgr(height, width, CV_8UC3);
    bgr(cv::Rect(0, 0, width / 2, height / 2)).setTo(cv::Scalar(200, 40, 40));
    bgr(cv::Rect(width / 2, 0, width - width / 2, height / 2)).setTo(cv::Scalar(40, 200, 40));
    bgr(cv::Rect(0, height / 2, width / 2, height - height / 2)).setTo(cv::Scalar(40, 40, 200));
    bgr(cv::Rect(width / 2, height / 2, width - width / 2, height - height / 2)).setTo(cv::Scalar(128, 128, 128));
    YuvFrame frame;
    PixelConverter().FromBgr(bgr, frame);
    return frame;
}

TEST(PreviewTest, ACellGetsTheWholePictureAtItsOwnSizeInItsColours)
{
    const cv::Size frames[] = {{1280, 720}, {1920, 1080}, {320, 240}};
    const cv::Size cells[] = {{718, 418}, {358, 208}, {177, 103}, {1000, 700}, {1, 1}, {3, 2}};
    for (const cv::Size& frameSize : frames) {
        const YuvFrame frame = QuarteredFrame(frameSize.width, frameSize.height);
        PreviewScaler scaler;
        for (const cv::Size& cell : cells) {
            cv::Mat picture;
            ASSERT_TRUE(scaler.Scale(frame, cell.width, cell.height, picture));
            ASSERT_EQ(picture.size(), cell) << frameSize << " into " << cell;
            // In the window's own layout: blue, green, red and an opaque fourth byte.
            ASSERT_EQ(picture.type(), CV_8UC4);
            if (cell.width < 8) {
                continue;
            }
            // Each quarter's middle keeps its colour (within the rounding of
            // two conversions); the aspect ratio is not kept.
            const struct {
                cv::Point at;
                cv::Vec3b colour;
            } quarters[] = {{{cell.width / 4, cell.height / 4}, {200, 40, 40}},
                            {{cell.width * 3 / 4, cell.height / 4}, {40, 200, 40}},
                            {{cell.width / 4, cell.height * 3 / 4}, {40, 40, 200}},
                            {{cell.width * 3 / 4, cell.height * 3 / 4}, {128, 128, 128}}};
            for (const auto& quarter : quarters) {
                const cv::Vec4b seen = picture.at<cv::Vec4b>(quarter.at);
                for (int channel = 0; channel < 3; ++channel) {
                    EXPECT_NEAR(seen[channel], quarter.colour[channel], 6)
                        << frameSize << " into " << cell << " at " << quarter.at;
                }
                EXPECT_EQ(seen[3], 255);
            }
        }
    }
    cv::Mat untouched;
    PreviewScaler scaler;
    EXPECT_FALSE(scaler.Scale(YuvFrame{}, 100, 100, untouched));
    EXPECT_FALSE(scaler.Scale(QuarteredFrame(64, 48), 0, 10, untouched));
    EXPECT_TRUE(untouched.empty());
}

TEST(PreviewTest, FineDetailThatMovesByAPixelDoesNotShimmer)
{
    // One-pixel stripes, shifted by one pixel from one frame to the next: a
    // reduction that picks pixels shows them black in one frame and white in
    // the next; averaging shows the same grey in both.
    for (const cv::Size& frameSize : {cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        cv::Mat stripes[2];
        for (int shift = 0; shift < 2; ++shift) {
            stripes[shift].create(frameSize, CV_8UC3);
            for (int column = 0; column < frameSize.width; ++column) {
                const int level = (column + shift) % 2 ? 235 : 16;
                stripes[shift].col(column).setTo(cv::Scalar::all(level));
            }
        }
        PreviewScaler scaler;
        PixelConverter converter;
        cv::Mat pictures[2];
        for (int shift = 0; shift < 2; ++shift) {
            YuvFrame frame;
            ASSERT_TRUE(converter.FromBgr(stripes[shift], frame));
            ASSERT_TRUE(scaler.Scale(frame, 358, 208, pictures[shift]));
        }
        cv::Mat difference;
        cv::absdiff(pictures[0], pictures[1], difference);
        EXPECT_LT(cv::mean(difference)[0], 12.0) << frameSize;
        cv::Scalar mean, deviation;
        cv::meanStdDev(pictures[0], mean, deviation);
        EXPECT_NEAR(mean[0], 125, 15) << frameSize;
        EXPECT_LT(deviation[0], 20.0) << frameSize << ": the stripes show through as a pattern";
    }
}

TEST(PreviewTest, TheCanvasHandsTheReplacedPictureBackForTheNextFrame)
{
    CellCanvas cell;
    cv::Mat first(10, 20, CV_8UC3, cv::Scalar(1, 2, 3));
    const uint8_t* const firstBuffer = first.data;
    cell.SwapPicture(first);
    EXPECT_TRUE(first.empty());
    cv::Mat second(10, 20, CV_8UC3, cv::Scalar(4, 5, 6));
    cell.SwapPicture(second);
    EXPECT_EQ(second.data, firstBuffer) << "the old buffer comes back to be painted over";
    EXPECT_EQ(cell.Snapshot().at<cv::Vec3b>(0, 0), cv::Vec3b(4, 5, 6));

    // A picture someone still looks at is not handed back to be painted over.
    cv::Mat third(10, 20, CV_8UC3, cv::Scalar(7, 8, 9));
    cell.SwapPicture(third);  // `third` now holds the second picture's buffer
    const cv::Mat stillLookedAt = third;
    cv::Mat fourth(10, 20, CV_8UC3, cv::Scalar::all(0));
    cell.SwapPicture(third);
    cell.SwapPicture(fourth);
    EXPECT_TRUE(fourth.empty()) << "a buffer still shared was handed back to be painted over";
    EXPECT_EQ(stillLookedAt.at<cv::Vec3b>(0, 0), cv::Vec3b(4, 5, 6));
}

TEST(CvvImageTest, NothingIsPaintedWithoutPixelsOrTarget)
{
    CvvImage painter;
    CellCanvas cell;
    const CornerRect rect{0, 0, 100, 100};
    painter.PaintIntoRect(&cell, &rect);
    EXPECT_TRUE(cell.Snapshot().empty());
    painter.m_pImage = TestFrame();
    painter.PaintIntoRect(nullptr, &rect);
    painter.PaintIntoRect(&cell, nullptr);
    EXPECT_TRUE(cell.Snapshot().empty());
    painter.m_pImage = cv::Mat(10, 10, CV_16UC3, cv::Scalar::all(1000));
    painter.PaintIntoRect(&cell, &rect);
    EXPECT_TRUE(cell.Snapshot().empty()) << "only 8-bit images are painted";
}

TEST(CvvImageTest, PaintAtClampsTheSourcePoint)
{
    CvvImage painter;
    painter.m_pImage = TestFrame();
    CellCanvas cell;
    painter.PaintAt(cell, 0, 0, 50, 50, 5000, 5000);
    const cv::Mat pixels = cell.Snapshot();
    ASSERT_EQ(pixels.size(), cv::Size(1, 1)) << "only the last row and column remain to paint";
    EXPECT_EQ(pixels.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
}

TEST(CvvImageTest, MakeImageRefusesWhatItCannotHold)
{
    CvvImage image;
    ASSERT_TRUE(image.MakeImage(64, 48, 24, CvvImage::kTopLeft));
    const uchar* pixels = image.m_pImage.data;
    struct Case {
        int width, height, bits, origin;
    };
    const Case refused[] = {{64, 48, 16, 0}, {10000, 48, 24, 0}, {64, 48, 24, 2}, {-1, 48, 24, 0}};
    for (const Case& c : refused) {
        EXPECT_FALSE(image.MakeImage(c.width, c.height, c.bits, c.origin));
        EXPECT_EQ(image.m_pImage.data, pixels) << "the current image is kept";
    }
    EXPECT_TRUE(image.MakeImage(64, 48, 24, CvvImage::kBottomLeft));
    EXPECT_EQ(image.m_pImage.data, pixels) << "a matching image is reused";
    EXPECT_TRUE(image.MakeImage(64, 48, 8, CvvImage::kTopLeft));
    EXPECT_EQ(image.BitsPerPixel(), 8);
    EXPECT_TRUE(image.MakeImage(9999, 2, 32, CvvImage::kTopLeft));
    EXPECT_EQ(image.BitsPerPixel(), 32);
}

TEST(CvvImageTest, FillCopyAndChannelModes)
{
    CvvImage image;
    ASSERT_TRUE(image.MakeImage(4, 4, 32, CvvImage::kTopLeft));
    image.FillColour(0x80112233u);
    EXPECT_EQ(image.m_pImage.at<cv::Vec4b>(3, 3), cv::Vec4b(0x33, 0x22, 0x11, 0x80));

    struct Case {
        int sourceChannels;
        int colourMode;
        int channels;
    };
    const Case cases[] = {{3, 0, 1}, {3, 1, 3}, {1, 1, 3}, {1, -1, 1}, {3, -1, 3}, {4, 1, 4}};
    for (const Case& c : cases) {
        CvvImage copy;
        copy.CopyImage(cv::Mat(5, 7, CV_8UC(c.sourceChannels), cv::Scalar::all(90)), c.colourMode);
        EXPECT_EQ(copy.m_pImage.channels(), c.channels) << c.sourceChannels << " / " << c.colourMode;
        EXPECT_EQ(copy.m_pImage.size(), cv::Size(7, 5));
    }
    CvvImage empty;
    empty.CopyImage(cv::Mat(), 1);
    EXPECT_TRUE(empty.m_pImage.empty());
    EXPECT_FALSE(empty.SaveFile("/tmp/never.png"));
}

class CvvImageFileTest : public IsolatedSettingsTest {};

TEST_F(CvvImageFileTest, LoadRegionCutsAndMovesTheRegion)
{
    const std::string path = TempPath("frame.png");
    CvvImage source;
    source.m_pImage = TestFrame();
    ASSERT_TRUE(source.SaveFile(path));

    struct Case {
        int x, y, width, height;
        bool loaded;
        cv::Size size;
    };
    const Case cases[] = {
        {0, 0, 0, 0, true, {640, 480}},      {300, 10, 40, 20, true, {40, 20}},
        {-10, -5, 30, 25, true, {20, 20}},   {600, 470, 100, 100, true, {40, 10}},
        {700, 0, 10, 10, false, {}},         {-50, 0, 20, 10, false, {}},
        {0, 0, -1, 10, false, {}},
    };
    for (const Case& c : cases) {
        CvvImage image;
        EXPECT_EQ(image.LoadFileRegion(path, 1, c.x, c.y, c.width, c.height), c.loaded)
            << c.x << "," << c.y << " " << c.width << "x" << c.height;
        if (c.loaded) {
            EXPECT_EQ(image.m_pImage.size(), c.size);
        }
    }
    CvvImage viaCorners;
    ASSERT_TRUE(viaCorners.LoadFileRegion(path, 1, CornerRect{320, 0, 330, 10}));
    EXPECT_EQ(viaCorners.m_pImage.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
    CvvImage missing;
    EXPECT_FALSE(missing.LoadFile(TempPath("missing.png"), 1));
    EXPECT_TRUE(missing.LoadFile(path, 0));
    EXPECT_EQ(missing.m_pImage.channels(), 1);
}

const char* kPipeline0 =
    "videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=480,framerate=15/1 ! "
    "videoconvert ! video/x-raw,format=BGR ! appsink";
const char* kPipeline1 =
    "videotestsrc is-live=true pattern=smpte ! video/x-raw,width=320,height=240,framerate=15/1 ! "
    "videoconvert ! video/x-raw,format=BGR ! appsink";

class StreamSourceTest : public IsolatedSettingsTest {};

TEST_F(StreamSourceTest, ConfiguredStreamsFollowTheDevices)
{
    g_settings.WriteString("camera", "stream0", kPipeline0);
    g_settings.WriteString("camera", "streamname0", "门口");
    g_settings.WriteString("camera", "stream1", kPipeline1);
    g_settings.WriteString("camera", "stream3", "rtsp://127.0.0.1/never-read");  // after a gap: not listed
    g_settings.WriteString("camera", "streamsize1", "320x240");  // the second stream's own size

    const auto streams = ConfiguredStreams(g_settings);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].name, "门口");
    EXPECT_EQ(streams[0].location, kPipeline0);
    EXPECT_EQ(streams[1].name, "网络摄像头 2");

    const int devices = static_cast<int>(ListCaptureNodes().size());
    EXPECT_EQ(CCameraDS::CountDevices(), devices + 2);
    EXPECT_TRUE(CCameraDS::IsStream(devices));
    EXPECT_EQ(CCameraDS::DevicePath(devices + 1), kPipeline1);

    char name[260];
    std::strcpy(name, "untouched");
    EXPECT_EQ(CCameraDS::GetDeviceName(devices + 2, name), 1);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(CCameraDS::GetDeviceName(devices, name), 1);
    EXPECT_STREQ(name, "门口");

    const auto choices = AllCameraChoices();
    ASSERT_EQ(choices.size(), static_cast<size_t>(devices + 2));
    EXPECT_EQ(choices[devices].label, "门口 #" + std::to_string(devices + 1));
    EXPECT_EQ(choices[devices].width, 640);
    EXPECT_EQ(choices[devices + 1].width, 320) << "whatever number the USB cameras give the stream";
}

TEST_F(StreamSourceTest, HowAStreamIsRecordedStaysWithItsNumber)
{
    struct Stored {
        const char* address;
        const char* copy;  // "" when the key is missing, as for a camera stored before it existed
        const char* sub;
        bool streamCopy;   // as read
        const char* subRead;
    };
    const Stored stored[] = {
        {"rtsp://192.0.2.1/a", "", "", false, ""},
        {"rtsp://192.0.2.2/b", "1", "rtsp://192.0.2.2/sub", true, "rtsp://192.0.2.2/sub"},
        {"http://192.0.2.3/c.mjpg", "0", "", false, ""},
        {kPipeline1, "1", "rtsp://192.0.2.4/sub", false, "rtsp://192.0.2.4/sub"},  // a pipeline is always decoded
        {"rtsp://192.0.2.5/e", "yes", "not an address", false, ""},
    };
    const int count = static_cast<int>(std::size(stored));
    for (int index = 0; index < count; ++index) {
        const std::string number = std::to_string(index);
        g_settings.WriteString("camera", "stream" + number, stored[index].address);
        if (*stored[index].copy != '\0') {
            g_settings.WriteString("camera", "streamcopy" + number, stored[index].copy);
        }
        g_settings.WriteString("camera", "streamsub" + number, stored[index].sub);
    }
    const auto read = ConfiguredStreams(g_settings);
    ASSERT_EQ(read.size(), std::size(stored));
    for (int index = 0; index < count; ++index) {
        SCOPED_TRACE(stored[index].address);
        EXPECT_EQ(read[index].streamCopy, stored[index].streamCopy);
        EXPECT_EQ(read[index].subStream, stored[index].subRead);
    }
    // The second goes: the later ones move down with how they are recorded.
    RemoveStream(g_settings, 1);
    const auto after = ConfiguredStreams(g_settings);
    ASSERT_EQ(after.size(), std::size(stored) - 1);
    for (int index = 1; index < count - 1; ++index) {
        SCOPED_TRACE(after[index].location);
        EXPECT_EQ(after[index].location, stored[index + 1].address);
        EXPECT_EQ(after[index].streamCopy, stored[index + 1].streamCopy);
        EXPECT_EQ(after[index].subStream, stored[index + 1].subRead);
    }
    // A camera added later in the freed last place starts without the old one's mode.
    AddStream(g_settings, StreamEntry{"新", "rtsp://192.0.2.9/n", false, {}});
    EXPECT_FALSE(ConfiguredStreams(g_settings).back().streamCopy);
    EXPECT_EQ(ConfiguredStreams(g_settings).back().subStream, "");
}

TEST_F(StreamSourceTest, FramesComeFromTwoLiveTestSources)
{
    struct Case {
        const char* pipeline;
        cv::Size size;
    };
    for (const Case& c : {Case{kPipeline0, {640, 480}}, Case{kPipeline1, {320, 240}}}) {
        cv::VideoCapture capture(c.pipeline, cv::CAP_GSTREAMER);
        ASSERT_TRUE(capture.isOpened()) << c.pipeline;
        cv::Mat frame;
        int frames = 0;
        for (int i = 0; i < 5; ++i) {
            if (capture.read(frame) && !frame.empty()) {
                ++frames;
                EXPECT_EQ(frame.size(), c.size);
                EXPECT_EQ(frame.type(), CV_8UC3);
            }
        }
        EXPECT_EQ(frames, 5);
    }
}

TEST(PipelineSourceTest, FramesWaitHalfASecondForTheWorkerAndWhatCannotWaitIsCounted)
{
    // 40 frames a second, not read for 1.2 s: the source holds the newest
    // half second, and every frame that did not fit is counted as dropped.
    constexpr int kRate = 40;
    GstPipelineSource source("videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=" +
                             std::to_string(kRate) + "/1 ! appsink");
    ASSERT_TRUE(source.Open()) << source.Error();
    YuvFrame frame;
    ASSERT_TRUE(source.Read(frame, std::chrono::milliseconds(2000)));
    const auto firstRead = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    int waiting = 0;
    while (source.Read(frame, std::chrono::milliseconds(0))) {
        ++waiting;
    }
    const double arrivedSince = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstRead).count() * kRate;
    EXPECT_EQ(waiting, BuffersForSlack(kRate)) << "a stall of the worker shorter than the slack loses nothing";
    EXPECT_NEAR(static_cast<double>(source.FramesDropped() + static_cast<uint64_t>(waiting)), arrivedSince, 6.0)
        << "every frame is either read or counted";
    EXPECT_EQ(frame.Width(), 64);

    // Read as they come, nothing more is lost.
    const uint64_t dropped = source.FramesDropped();
    for (int i = 0; i < kRate / 2; ++i) {
        ASSERT_TRUE(source.Read(frame, std::chrono::milliseconds(1000)));
    }
    EXPECT_EQ(source.FramesDropped(), dropped);
}

TEST(PipelineSourceTest, AStreamThatEndedFailsEveryReadAtOnce)
{
    GstPipelineSource source("videotestsrc num-buffers=3 ! video/x-raw,width=32,height=24 ! appsink");
    ASSERT_TRUE(source.Open()) << source.Error();
    YuvFrame frame;
    int read = 0;
    while (source.Read(frame, std::chrono::milliseconds(2000))) {
        ++read;
    }
    EXPECT_EQ(read, 3);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(source.Read(frame, std::chrono::milliseconds(2000)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500)) << "a worker would wait for nothing";
}

}  // namespace
