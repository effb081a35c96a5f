#include "bench/BenchCommon.h"

#include <QEventLoop>
#include <QTimer>

#include <linux/videodev2.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/resource.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

double ProcessCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double ThreadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

double ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atof(line.c_str() + 6) / 1024.0;
        }
    }
    return 0;
}

void RunEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

std::vector<cv::Mat> MakeScene(int width, int height, int count, double noise)
{
    cv::Mat background(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto* row = background.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            row[x] = cv::Vec3b(static_cast<uint8_t>(60 + x * 120 / width), static_cast<uint8_t>(80 + y * 100 / height),
                               static_cast<uint8_t>(90 + (x + y) % 40));
        }
    }
    cv::RNG rng(7);
    for (int i = 0; i < 40; ++i) {
        const cv::Point corner(rng.uniform(0, width), rng.uniform(0, height));
        const cv::Size size(rng.uniform(10, width / 6), rng.uniform(10, height / 6));
        cv::rectangle(background, cv::Rect(corner, size),
                      cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)), cv::FILLED);
    }
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
        cv::Mat frame = background.clone();
        const int radius = height / 8;
        cv::circle(frame, cv::Point(radius + (width - 2 * radius) * i / count, height / 2), radius,
                   cv::Scalar(30, 200, 230), cv::FILLED);
        if (noise > 0) {
            cv::Mat grain(frame.size(), CV_8SC3);
            rng.fill(grain, cv::RNG::NORMAL, 0, noise);
            cv::add(frame, grain, frame, cv::noArray(), CV_8UC3);
        }
        frames.push_back(frame);
    }
    return frames;
}

std::vector<uint8_t> ToYuyv(const cv::Mat& bgr)
{
    std::vector<uint8_t> out(static_cast<size_t>(bgr.cols) * bgr.rows * 2);
    SwsContext* context = sws_getContext(bgr.cols, bgr.rows, AV_PIX_FMT_BGR24, bgr.cols, bgr.rows, AV_PIX_FMT_YUYV422,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
    const uint8_t* source[4] = {bgr.data, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {static_cast<int>(bgr.step), 0, 0, 0};
    uint8_t* target[4] = {out.data(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {bgr.cols * 2, 0, 0, 0};
    sws_scale(context, source, sourceStride, 0, bgr.rows, target, targetStride);
    sws_freeContext(context);
    return out;
}

std::vector<uint8_t> ToJpeg(const cv::Mat& bgr)
{
    std::vector<uint8_t> out;
    cv::imencode(".jpg", bgr, out, {cv::IMWRITE_JPEG_QUALITY, 85});
    return out;
}

Input MakeInput(const std::string& name, const std::vector<cv::Mat>& scene)
{
    Input input{name, name == "yuyv" ? static_cast<uint32_t>(V4L2_PIX_FMT_YUYV) : static_cast<uint32_t>(V4L2_PIX_FMT_MJPEG),
                {}};
    for (const cv::Mat& frame : scene) {
        input.buffers.push_back(name == "yuyv" ? ToYuyv(frame) : ToJpeg(frame));
    }
    return input;
}

std::string SizeText(cv::Size size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}
