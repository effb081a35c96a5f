/*
 * Gives the benchmarks both the load they apply and the figures they compare. Synthetic frames go
 * from TexturedBackground through MakeScene, then either to YuvFrames or, through MakeInput, to
 * the bytes a camera would deliver. CPU time and memory of a process are read from /proc, which
 * serves for a child as well; a process that is gone reads as zero memory or negative CPU time,
 * not as an error. Settings go into g_settings for a recording in this process, or into a file for
 * a lumvex started on its own.
 */
#include "bench/BenchCommon.h"

#include "camera/PixelConverter.h"
#include "settings/AppSettings.h"
#include "settings/Product.h"

#include <QDir>

#include <QEventLoop>
#include <QTimer>

#include <linux/videodev2.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // User and system time are added field by field, with no carry needed: 1 s 900000 us and 0 s
    // 300000 us give 1000 + 1200 = 2200 ms.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double ThreadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

std::pair<double, double> ProcessMemoryMiB(pid_t pid)
{
    // Zero or a negative id reads this process, through /proc/self.
    std::ifstream in("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/status");
    double resident = 0;
    double peak = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The number follows the six-character label; atof skips the padding and stops at the
            // unit, so "VmRSS:   20480 kB" gives 20.0 MiB.
            resident = std::atof(line.c_str() + 6) / 1024.0;
        } else if (line.rfind("VmHWM:", 0) == 0) {
            peak = std::atof(line.c_str() + 6) / 1024.0;
        }
    }
    return {resident, peak};
}

double ResidentMiB(pid_t pid)
{
    return ProcessMemoryMiB(pid).first;
}

// Keyed by thread id. A process that cannot be listed gives an empty map, which ProcessCpuMs(pid)
// takes as gone.
std::map<long, ThreadCpu> ThreadCpuSeconds(pid_t pid)
{
    std::map<long, ThreadCpu> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) {
        return threads;
    }
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
        std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
        unsigned long long running = 0;
        ThreadCpu thread;
        // A thread may end between the listing and this read; it is then left out. The first field
        // is its running time in nanoseconds: 1500000000 is 1.5 s.
        if (schedstat >> running) {
            std::getline(comm, thread.name);
            thread.seconds = static_cast<double>(running) / 1e9;
            threads[std::atol(entry->d_name)] = thread;
        }
    }
    ::closedir(folder);
    return threads;
}

double ProcessCpuMs(pid_t pid)
{
    const auto threads = ThreadCpuSeconds(pid);
    // A living process has at least one thread, so -1 stays distinct from 0 ms spent. FfmpegRun
    // drops a report with this value.
    if (threads.empty()) {
        return -1;
    }
    double total = 0;
    for (const auto& [id, thread] : threads) {
        total += thread.seconds * 1000.0;
    }
    return total;
}

void RunEventsFor(int milliseconds)
{
    QEventLoop loop;
    // The timer can fire only once exec runs the loop, so even 0 ms ends it. Unlike a sleep, this
    // lets the thread's other timers and queued calls run meanwhile.
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void PrepareRecording(int rate, const std::string& recordFolder)
{
    QDir().mkpath(QString::fromStdString(recordFolder));
    g_settings.WriteSavePath(recordFolder);
    g_settings.WriteInt("main", "fps", rate);
    g_settings.WriteInt("main", "rinterval", 0);
    g_settings.WriteInt("main", "tmlabel", 1);
}

std::string LumvexProgramPath()
{
    char self[4096] = {};
    // readlink writes no terminating zero; the cleared buffer, one byte longer than the limit,
    // supplies it.
    if (::readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) {
        return {};
    }
    std::string program = self;
    // Two cuts, the program's name and then its folder: /build/bench/tool becomes /build.
    program = program.substr(0, program.rfind('/'));
    return program.substr(0, program.rfind('/')) + "/" + kBaseName;
}

void WriteProgramSettings(const std::string& configFolder, const std::string& text)
{
    // mkdir makes one level at a time, so the outer folder comes first, and its own parent must
    // exist. A folder already there does no harm.
    const std::string folder = configFolder + "/" + kCompanyKey;
    ::mkdir(configFolder.c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the caller starts the program.
    std::ofstream(folder + "/" + kProductTitle + ".conf") << text;
}

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // Sorted {1, 2, 3, 4} has middle 2, so the result is (2 + 3) / 2 = 2.5.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Draws from the caller's generator and so advances it: the same seed and the same order of calls
// give the same picture.
cv::Mat TexturedBackground(cv::Size size, int boxes, int boxFraction, cv::RNG& rng)
{
    const int width = size.width;
    const int height = size.height;
    cv::Mat background(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto* row = background.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            row[x] = cv::Vec3b(static_cast<uint8_t>(60 + x * 120 / width), static_cast<uint8_t>(80 + y * 100 / height),
                               static_cast<uint8_t>(90 + (x + y) % 40));
        }
    }
    for (int i = 0; i < boxes; ++i) {
        const cv::Point corner(rng.uniform(0, width), rng.uniform(0, height));
        // The upper bound is excluded: a width of 640 with boxFraction 6 gives sides of 10 to 105
        // pixels. A box reaching past the edge is clipped when drawn.
        const cv::Size box(rng.uniform(10, width / boxFraction), rng.uniform(10, height / boxFraction));
        cv::rectangle(background, cv::Rect(corner, box),
                      cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)), cv::FILLED);
    }
    return background;
}

std::vector<cv::Mat> MakeScene(int width, int height, int count, double noise)
{
    // A fixed seed, so that every run measures the same pictures.
    cv::RNG rng(7);
    const cv::Mat background = TexturedBackground({width, height}, 40, 6, rng);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
        cv::Mat frame = background.clone();
        const int radius = height / 8;
        // At 640x480 with 30 frames the radius is 60, and the centre moves from x = 60 to 562,
        // staying wholly inside the picture.
        cv::circle(frame, cv::Point(radius + (width - 2 * radius) * i / count, height / 2), radius,
                   cv::Scalar(30, 200, 230), cv::FILLED);
        if (noise > 0) {
            cv::Mat grain(frame.size(), CV_8SC3);
            // Signed grain both brightens and darkens; the add below saturates, so no pixel wraps
            // round.
            rng.fill(grain, cv::RNG::NORMAL, 0, noise);
            cv::add(frame, grain, frame, cv::noArray(), CV_8UC3);
        }
        frames.push_back(frame);
    }
    return frames;
}

std::vector<YuvFrame> ToYuvFrames(const std::vector<cv::Mat>& scene)
{
    std::vector<YuvFrame> frames(scene.size());
    PixelConverter converter;
    for (size_t i = 0; i < scene.size(); ++i) {
        converter.FromBgr(scene[i], frames[i]);
    }
    return frames;
}

std::vector<uint8_t> ToYuyv(const cv::Mat& bgr)
{
    std::vector<uint8_t> out(static_cast<size_t>(bgr.cols) * bgr.rows * 2);
    SwsContext* context = sws_getContext(bgr.cols, bgr.rows, AV_PIX_FMT_BGR24, bgr.cols, bgr.rows, AV_PIX_FMT_YUYV422,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
    const uint8_t* source[4] = {bgr.data, nullptr, nullptr, nullptr};
    // The matrix's own step, since its rows may be padded; the target is packed at two bytes per
    // pixel, the stride CameraBuffers gives its decoder.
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
    // Every name but "yuyv" means MJPEG, here and in the loop below, so format and buffers agree.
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
