// Feeds pre-made camera frames (YUYV or MJPEG buffers, as a USB camera hands
// them over) through the real recording path, paced at the camera's rate, and
// prints what it cost: CPU per recorded frame, frames missing against rate x
// time, peak memory, and the same job done by ffmpeg side by side when ffmpeg
// is installed (decode, time label, MPEG-4 Part 2 tagged XVID, AVI).
//
//   lumvex_bench [--input yuyv|mjpeg] [--size WxH] [--rate FPS] [--seconds T]
//                [--sources N] [--repeat N] [--no-ffmpeg] [--detection faces|motion|none]
//
// Each figure is the best of --repeat runs (3): the machine's other work only
// ever adds to a run's cost.
//   lumvex_bench --quality      our writer against OpenCV's on the same frames
//   lumvex_bench --preview      painting a cell from a 720p or 1080p frame
//   lumvex_bench --detect       motion detection per frame, face search per search
//   lumvex_bench --review       opening a day of 16 cameras x 24 one-hour recordings
//   lumvex_bench --prebuffer    the seconds before motion kept in memory, as pictures or encoded
//   lumvex_bench --motion-file [DIR]  what starting and ending a file on motion costs the camera's thread
//   lumvex_bench --network      a network camera recorded as it sends (see NetworkBench.h)
//   lumvex_bench --light        memory, libraries, what faces cost, 100 cameras (see LightBench.h)
//
// Without --input or --size every combination is measured.
#include "app/ProcessObjects.h"
#include "bench/LightBench.h"
#include "bench/NetworkBench.h"
#include "bench/ReviewBench.h"
#include "camera/FrameSource.h"
#include "camera/PixelConverter.h"
#include "camera/PreviewScaler.h"
#include "camera/RawFrameDecoder.h"
#include "detect/FaceFinder.h"
#include "detect/MotionDetector.h"
#include "engine/CCaptureChannel.h"
#include "engine/CameraWorker.h"
#include "engine/MonitorSession.h"
#include "engine/MonitorState.h"
#include "record/EventFile.h"
#include "record/RecordingWriter.h"
#include "review/ReviewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <linux/videodev2.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

extern char** environ;

namespace {

constexpr int kDistinctFrames = 30;
constexpr int kQuantiser = 3;  // the writer's own setting, given to ffmpeg too

double CpuMilliseconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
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

// Runs the event loop for a while and returns the highest resident memory seen.
double RunEventsWatchingMemory(int milliseconds)
{
    double peak = ResidentMiB();
    for (int waited = 0; waited < milliseconds; waited += 250) {
        RunEventsFor(std::min(250, milliseconds - waited));
        peak = std::max(peak, ResidentMiB());
    }
    return peak;
}

// A scene a camera might see: a textured still background, a ball crossing
// it, and a little sensor noise on every frame.
std::vector<cv::Mat> MakeScene(int width, int height, int count, double noise = 2.0)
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

struct Input {
    std::string name;  // "yuyv" or "mjpeg"
    uint32_t fourcc;
    std::vector<std::vector<uint8_t>> buffers;
};

// What the camera hands over, one buffer a frame period, decoded as the
// direct V4L2 source decodes it.
class CameraBuffers : public FrameSource {
public:
    CameraBuffers(const Input& input, int width, int height, int rate)
        : m_input(input), m_width(width), m_height(height), m_rate(rate), m_start(std::chrono::steady_clock::now())
    {
    }

    bool Read(YuvFrame& out, std::chrono::milliseconds) override
    {
        std::this_thread::sleep_until(m_start + std::chrono::microseconds(1000000LL * m_count / m_rate));
        const auto& buffer = m_input.buffers[m_count % m_input.buffers.size()];
        ++m_count;
        return m_decoder.Decode(m_input.fourcc, buffer.data(), buffer.size(), m_width, m_height, m_width * 2, out);
    }

private:
    const Input& m_input;
    int m_width;
    int m_height;
    int m_rate;
    std::chrono::steady_clock::time_point m_start;
    long long m_count = 0;
    RawFrameDecoder m_decoder;
};

struct Figures {
    long long expected = 0;
    long long written = 0;
    double cpuPerFrameMs = 0;
    double memoryMiB = 0;  // what recording added to the process, at its highest
};

Figures RunLumvex(const Input& input, int width, int height, int rate, int seconds, int sources,
                  const std::string& recordFolder)
{
    for (int i = 0; i < 64; ++i) {
        g_settings.WriteString("camera", "stream" + std::to_string(i), i < sources ? "bench" : "");
    }
    g_settings.Load();
    MonitorSession session(g_settings, SessionHooks{});
    session.m_sourceFactory = [&](const CameraChoice&) -> std::unique_ptr<FrameSource> {
        return std::make_unique<CameraBuffers>(input, width, height, rate);
    };
    const double memoryBefore = ResidentMiB();
    const double cpuBefore = CpuMilliseconds(RUSAGE_SELF);
    const auto started = std::chrono::steady_clock::now();
    session.StartSession(session.m_silentSelection());
    const double memoryPeak = RunEventsWatchingMemory(seconds * 1000);
    session.StopAndWait();
    while (session.m_bStopped == 0) {
        RunEventsFor(20);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Figures figures;
    for (const ChannelTotals& totals : session.LastTotals()) {
        figures.written += static_cast<long long>(totals.framesWritten);
    }
    // One frame per source went to the size probe and is not recorded.
    figures.expected = static_cast<long long>(wall * rate) * sources - sources;
    figures.cpuPerFrameMs = figures.written > 0 ? (CpuMilliseconds(RUSAGE_SELF) - cpuBefore) / figures.written : 0;
    figures.memoryMiB = memoryPeak - memoryBefore;
    QDir(QString::fromStdString(recordFolder)).removeRecursively();
    QDir().mkpath(QString::fromStdString(recordFolder));
    return figures;
}

// "640x480", as the tables print a size.
std::string SizeText(cv::Size size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string FindFont()
{
    for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"}) {
        struct stat info {};
        if (::stat(path, &info) == 0) {
            return path;
        }
    }
    return {};
}

// CPU per frame of ffmpeg doing the same job on the same buffers, or a
// negative figure when ffmpeg is not installed.
double RunFfmpeg(const Input& input, int width, int height, int rate, int frames, const std::string& scratch,
                 bool withLabel = true)
{
    const std::string source = scratch + "/frames." + input.name;
    {
        std::ofstream out(source, std::ios::binary);
        for (const auto& buffer : input.buffers) {
            out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        }
    }
    std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1",
                                          "-filter_threads", "1", "-stream_loop", "-1"};
    if (input.name == "yuyv") {
        arguments.insert(arguments.end(), {"-f", "rawvideo", "-pix_fmt", "yuyv422", "-video_size",
                                           std::to_string(width) + "x" + std::to_string(height)});
    } else {
        arguments.insert(arguments.end(), {"-f", "mjpeg"});
    }
    arguments.insert(arguments.end(), {"-framerate", std::to_string(rate), "-i", source, "-frames:v",
                                       std::to_string(frames)});
    const std::string font = FindFont();
    if (!font.empty() && withLabel) {
        arguments.insert(arguments.end(),
                         {"-vf", "drawtext=fontfile=" + font +
                                     ":text='%{localtime\\:%Y-%m-%d %H\\\\\\:%M\\\\\\:%S}':fontcolor=red:fontsize=" +
                                     std::to_string(std::max(12, height / 24)) + ":x=w-tw-2:y=h-th-2"});
    }
    arguments.insert(arguments.end(), {"-c:v", "mpeg4", "-vtag", "XVID", "-q:v", std::to_string(kQuantiser), "-g",
                                       std::to_string(2 * rate), "-bf", "0", "-threads", "1", "-f", "avi",
                                       scratch + "/ffmpeg.avi"});
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    const double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    std::remove(source.c_str());
    return cpu / frames;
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

// What the recorder looks for while it records; the program's default is both.
std::string g_detection = "faces";

int RunPipeline(const std::vector<std::string>& inputs, const std::vector<cv::Size>& sizes, int rate, int seconds,
                int sources, int repeat, bool withFfmpeg, const std::string& scratch)
{
    const std::string recordFolder = scratch + "/rec/";
    QDir().mkpath(QString::fromStdString(recordFolder));
    g_settings.WriteSavePath(recordFolder);
    g_settings.WriteInt("main", "fps", rate);
    g_settings.WriteInt("main", "rinterval", 0);
    g_settings.WriteInt("main", "tmlabel", 1);
    g_settings.WriteInt("detect", "motion", g_detection == "none" ? 0 : 1);
    g_settings.WriteInt("detect", "face", g_detection == "faces" ? 1 : 0);

    std::printf("%d source(s) at %d fps for %d s each, best of %d, pre-made frames through the recording path; "
                "looking for %s\n",
                sources, rate, seconds, repeat,
                g_detection == "none" ? "nothing" : g_detection == "motion" ? "motion" : "motion and faces");
    std::printf("%-6s %-10s %8s %8s %8s %9s %10s %7s %13s %12s %10s\n", "input", "size", "expected", "written",
                "missing", "ms/frame", "ffmpeg ms", "ratio", "ffmpeg w/o tl", "ratio w/o tl", "added MiB");
    for (const cv::Size& size : sizes) {
        const auto scene = MakeScene(size.width, size.height, kDistinctFrames);
        for (const std::string& name : inputs) {
            const Input input = MakeInput(name, scene);
            Figures ours;
            double ffmpeg = -1;
            double bare = -1;
            const auto best = [](double current, double measured) {
                return current <= 0 || (measured > 0 && measured < current) ? measured : current;
            };
            for (int run = 0; run < repeat; ++run) {
                const Figures figures = RunLumvex(input, size.width, size.height, rate, seconds, sources, recordFolder);
                if (run == 0 || figures.cpuPerFrameMs < ours.cpuPerFrameMs) {
                    ours.cpuPerFrameMs = figures.cpuPerFrameMs;
                }
                // Missing frames and memory: the worst run counts.
                if (run == 0 || figures.expected - figures.written > ours.expected - ours.written) {
                    ours.expected = figures.expected;
                    ours.written = figures.written;
                }
                ours.memoryMiB = std::max(ours.memoryMiB, figures.memoryMiB);
                const int frames = std::max(60, rate * seconds);
                if (withFfmpeg) {
                    ffmpeg = best(ffmpeg, RunFfmpeg(input, size.width, size.height, rate, frames, scratch));
                    // The same without its time label, for what the label alone costs ffmpeg.
                    bare = best(bare, RunFfmpeg(input, size.width, size.height, rate, frames, scratch, false));
                }
            }
            const auto figure = [](double value, const char* format) {
                char text[32] = "-";
                if (value > 0) {
                    std::snprintf(text, sizeof(text), format, value);
                }
                return std::string(text);
            };
            std::printf("%-6s %-10s %8lld %8lld %8lld %9.2f %10s %7s %13s %12s %10.1f\n", name.c_str(),
                        SizeText(size).c_str(), ours.expected,
                        ours.written, std::max(0LL, ours.expected - ours.written), ours.cpuPerFrameMs,
                        figure(ffmpeg, "%.2f").c_str(), figure(ffmpeg > 0 ? ours.cpuPerFrameMs / ffmpeg : 0, "%.2fx").c_str(),
                        figure(bare, "%.2f").c_str(), figure(bare > 0 ? ours.cpuPerFrameMs / bare : 0, "%.2fx").c_str(),
                        ours.memoryMiB);
            std::fflush(stdout);
        }
    }
    if (!withFfmpeg || FindFont().empty()) {
        std::printf("(ffmpeg %s)\n", withFfmpeg ? "ran without its time label: no font found" : "not run");
    }
    return 0;
}

// Mean PSNR of the luma of a recording against the frames it was made of:
// the chroma both writers halve alike would otherwise hide the difference.
double MeanPsnr(const std::string& path, const std::vector<cv::Mat>& frames, int count)
{
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    double sum = 0;
    int read = 0;
    cv::Mat frame;
    cv::Mat original;
    cv::Mat recorded;
    while (read < count && capture.read(frame)) {
        cv::cvtColor(frames[read % frames.size()], original, cv::COLOR_BGR2GRAY);
        cv::cvtColor(frame, recorded, cv::COLOR_BGR2GRAY);
        sum += cv::PSNR(original, recorded);
        ++read;
    }
    return read > 0 ? sum / read : 0;
}

long long FileBytes(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Time per frame of `paint`, the best of a few rounds. `prepare` runs first,
// untimed, for every frame: what the recorder does to a frame just before.
template <typename Prepare, typename Paint>
double MillisecondsPerFrame(const Prepare& prepare, const Paint& paint, int frames)
{
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        double spent = 0;
        for (int i = 0; i < frames; ++i) {
            prepare(i);
            const auto started = std::chrono::steady_clock::now();
            paint(i);
            spent += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        }
        best = std::min(best, spent / frames);
    }
    return best;
}

template <typename Paint>
double MillisecondsPerFrame(const Paint& paint, int frames)
{
    return MillisecondsPerFrame([](int) {}, paint, frames);
}

int RunPreview()
{
    ConfigureOpenCv();  // one thread, as in the recorder
    constexpr int kFrames = 60;
    std::printf("making a cell's picture from a camera frame just converted from YUYV, as the recorder paints it;\n"
                "ms per frame (best of 5 rounds of %d)\n", kFrames);
    std::printf("%-10s %-9s %12s %18s\n", "frame", "cell", "our preview", "BGR + INTER_AREA");
    const cv::Size frames[] = {{1280, 720}, {1920, 1080}};
    // A window of 720 x 520 with one camera, the default four, and a 4 x 4 wall.
    const cv::Size cells[] = {{718, 418}, {358, 208}, {178, 103}};
    for (const cv::Size& frameSize : frames) {
        std::vector<std::vector<uint8_t>> buffers;
        for (const cv::Mat& picture : MakeScene(frameSize.width, frameSize.height, 8)) {
            buffers.push_back(ToYuyv(picture));
        }
        PixelConverter converter;
        YuvFrame yuv;
        // The recorder paints the frame it has just made from the camera's
        // buffer, so the frame is where the conversion left it.
        const auto convert = [&](int i) {
            const std::vector<uint8_t>& buffer = buffers[i % buffers.size()];
            converter.FromYuyv(buffer.data(), buffer.size(), frameSize.width, frameSize.height, frameSize.width * 2,
                               yuv);
        };
        for (const cv::Size& cell : cells) {
            PreviewScaler scaler;
            cv::Mat out;
            const double ours = MillisecondsPerFrame(
                convert, [&](int) { scaler.Scale(yuv, cell.width, cell.height, out); }, kFrames);
            // What painting cost before: the frame as BGR, then a full area reduction.
            cv::Mat bgr;
            const double before = MillisecondsPerFrame(
                convert,
                [&](int) {
                    converter.ToBgr(yuv, bgr);
                    cv::resize(bgr, out, cell, 0, 0, cv::INTER_AREA);
                },
                kFrames);
            std::printf("%-10s %-9s %12.2f %18.2f\n",
                        SizeText(frameSize).c_str(),
                        SizeText(cell).c_str(), ours, before);
        }
    }
    return 0;
}

// Recording on motion keeps the seconds before the motion in memory: the
// pictures as they are, or encoded as the recording would encode them. What
// each costs at 15 fps for five seconds of a camera's noisy picture.
int RunPreBuffer()
{
    ConfigureOpenCv();
    constexpr int kFps = 15;
    constexpr int kKeepSeconds = 5;
    constexpr int kFrames = kFps * 12;
    std::printf("the seconds before motion in memory: %d s at %d fps, a camera picture with sensor noise\n", kKeepSeconds,
                kFps);
    std::printf("%-10s %6s %14s %14s %18s\n", "frame", "noise", "YUV MiB", "encoded MiB", "encode ms/frame");
    for (const cv::Size size : {cv::Size(640, 480), cv::Size(1280, 720), cv::Size(1920, 1080)})
    for (const double noise : {3.0, 8.0}) {
        const auto scene = MakeScene(size.width, size.height, kDistinctFrames, noise);
        std::vector<YuvFrame> yuv(scene.size());
        PixelConverter converter;
        for (size_t i = 0; i < scene.size(); ++i) {
            converter.FromBgr(scene[i], yuv[i]);
        }
        double best = 1e9;
        uint64_t keptBytes = 0;
        size_t keptFrames = 0;
        for (int round = 0; round < 3; ++round) {
            RecordingWriter writer;
            writer.OpenInMemory("XVID", kFps, size.width, size.height, kKeepSeconds * 1000);
            double spent = 0;
            for (int i = 0; i < kFrames; ++i) {
                YuvFrame frame = yuv[static_cast<size_t>(i) % yuv.size()];
                frame.wallMs = 1000000 + i * 1000 / kFps;
                const auto started = std::chrono::steady_clock::now();
                writer.Write(frame);
                spent += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            }
            best = std::min(best, spent / kFrames);
            keptBytes = writer.KeptBytes();
            keptFrames = writer.KeptFrameTimes().size();
        }
        const double yuvMiB = static_cast<double>(size.width) * size.height * 1.5 * kFps * kKeepSeconds / (1 << 20);
        std::printf("%-10s %6.0f %14.1f %14.1f %18.2f   (%zu frames kept)\n", SizeText(size).c_str(), noise, yuvMiB,
                    static_cast<double>(keptBytes) / (1 << 20), best, keptFrames);
    }
    return 0;
}

// Recording on motion starts a file with the seconds memory kept and ends it
// after the motion. What that costs the camera's thread, in `folder` (a slow
// disk, a network share): the start (the recording and its event file), the
// frames after it while what memory kept is written too, and the end, with
// the index written there (the writer alone) or handed to the finisher (the
// channel, as a session does).
int RunMotionFile(const std::string& folder)
{
    ConfigureOpenCv();
    constexpr int kFps = 15;
    constexpr int kKeepSeconds = 5;
    std::printf("a file on motion in %s: %d s kept at %d fps, then 10 s of motion; ms on the camera's thread "
                "(a frame comes every %.0f ms)\n", folder.c_str(), kKeepSeconds, kFps, 1000.0 / kFps);
    std::printf("%-10s %6s %9s %9s %10s %12s %13s %15s %12s\n", "frame", "noise", "kept MiB", "start ms",
                "caught up", "next max ms", "next mean ms", "index here ms", "aside ms");
    int file = 0;
    const auto since = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
    };
    for (const auto& [size, noise] : {std::pair{cv::Size(640, 480), 3.0}, std::pair{cv::Size(640, 480), 8.0},
                                      std::pair{cv::Size(1920, 1080), 8.0}}) {
        const auto scene = MakeScene(size.width, size.height, kDistinctFrames, noise);
        std::vector<YuvFrame> yuv(scene.size());
        PixelConverter converter;
        for (size_t i = 0; i < scene.size(); ++i) {
            converter.FromBgr(scene[i], yuv[i]);
        }
        int number = 0;
        const auto next = [&] {
            YuvFrame frame = yuv[static_cast<size_t>(number) % yuv.size()];
            frame.wallMs = 1000000 + number * 1000 / kFps;
            ++number;
            return frame;
        };
        const auto name = [&] {
            const std::string path = folder + "/motion-" + std::to_string(file++) + ".avi";
            std::remove(path.c_str());
            std::remove(EventFilePath(path).c_str());
            return path;
        };

        // The writer alone, its index written on this thread.
        double indexHere = 0;
        {
            RecordingWriter writer;
            writer.OpenInMemory("XVID", kFps, size.width, size.height, kKeepSeconds * 1000);
            for (int i = 0; i < kFps * 8; ++i) {
                writer.Write(next());
            }
            const std::string path = name();
            writer.SetCatchUpBudget(INT64_MAX / 2);
            writer.StartFile(path);
            for (int i = 0; i < kFps * 10; ++i) {
                writer.Write(next());
            }
            const auto started = std::chrono::steady_clock::now();
            writer.EndFile();
            indexHere = since(started);
            std::remove(path.c_str());
        }

        // The channel, as a camera's worker uses it.
        CCaptureChannel channel;
        channel.m_nWidth = size.width;
        channel.m_nHeight = size.height;
        channel.OpenHeldWriter(kFps, kKeepSeconds * 1000);
        for (int i = 0; i < kFps * 8; ++i) {
            channel.WriteFrame(next());
        }
        const double keptMiB = static_cast<double>(channel.m_writer->KeptBytes()) / (1 << 20);
        const std::string path = name();
        auto started = std::chrono::steady_clock::now();
        if (channel.StartHeldFile(path) != 1) {
            std::fprintf(stderr, "%s cannot be written\n", path.c_str());
            return 1;
        }
        const double startMs = since(started);
        int caughtUpAfter = 0;
        double nextMax = 0;
        double nextSum = 0;
        for (int i = 0; i < kFps * 10; ++i) {
            const YuvFrame frame = next();
            if (channel.m_writer->Backlog() > 0) {
                caughtUpAfter = i + 1;
            }
            started = std::chrono::steady_clock::now();
            channel.WriteFrame(frame);
            const double spent = since(started);
            nextMax = std::max(nextMax, spent);
            nextSum += spent;
        }
        started = std::chrono::steady_clock::now();
        channel.EndHeldFile();
        const double aside = since(started);
        channel.Close();
        std::remove(path.c_str());
        std::remove(EventFilePath(path).c_str());
        std::printf("%-10s %6.0f %9.2f %9.1f %10d %12.1f %13.2f %15.2f %12.2f\n", SizeText(size).c_str(), noise,
                    keptMiB, startMs, caughtUpAfter, nextMax, nextSum / (kFps * 10), indexHere, aside);
    }
    return 0;
}

int RunDetect()
{
    ConfigureOpenCv();
    constexpr int kFrames = 400;
    constexpr int kSearches = 20;
    std::printf("motion detection, ms per frame (best of 5 rounds of %d frames of a moving scene)\n", kFrames);
    std::printf("%-10s %12s\n", "frame", "ms/frame");
    const std::vector<cv::Size> sizes = {{640, 480}, {1280, 720}, {1920, 1080}};
    std::vector<std::vector<YuvFrame>> scenes;
    for (const cv::Size& size : sizes) {
        const auto scene = MakeScene(size.width, size.height, 16);
        std::vector<YuvFrame> yuv(scene.size());
        PixelConverter converter;
        for (size_t i = 0; i < scene.size(); ++i) {
            converter.FromBgr(scene[i], yuv[i]);
        }
        MotionDetector detector;
        const cv::Rect label = TimeLabelArea(LabelOrigin(size.width, size.height));
        double moving = 0;
        const double cost = MillisecondsPerFrame(
            [&](int i) { moving += detector.Look(yuv[i % yuv.size()].y, label) > 0 ? 1 : 0; }, kFrames);
        std::printf("%-10s %12.4f\n", SizeText(size).c_str(), cost);
        scenes.push_back(std::move(yuv));
    }

    FaceFinder faces(DefaultFaceCascadePath());
    if (!faces.Loaded()) {
        std::printf("face search: no model at %s (package opencv-data)\n", DefaultFaceCascadePath().c_str());
        return 0;
    }
    std::printf("\nface search (frontal-face LBP cascade), ms per search; a camera with motion is searched at most "
                "twice a second, on a thread of its own\n");
    std::printf("%-10s %12s %26s\n", "frame", "ms/search", "share of one core/camera");
    for (size_t s = 0; s < sizes.size(); ++s) {
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kSearches; ++i) {
                faces.Count(scenes[s][static_cast<size_t>(i) % scenes[s].size()].y);
            }
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            best = std::min(best, ms / kSearches);
        }
        std::printf("%-10s %12.2f %25.1f%%\n",
                    SizeText(sizes[s]).c_str(), best,
                    best * 2 / 10.0);
    }
    return 0;
}

int RunQuality(const std::string& scratch)
{
    constexpr int kFrames = 240;
    constexpr int kRate = 8;
    std::printf("our writer (XVID, constant quantiser %d) against OpenCV's (XVID) on the same %d frames at %d fps\n",
                kQuantiser, kFrames, kRate);
    std::printf("%-28s %12s %10s %12s %10s\n", "scene", "ours bytes", "ours dB", "OpenCV bytes", "OpenCV dB");
    struct Scene {
        const char* name;
        cv::Size size;
        double noise;
        int distinct;
    };
    const Scene scenes[] = {
        {"640x480 moving, grain 2", {640, 480}, 2.0, kFrames},
        {"640x480 moving, clean", {640, 480}, 0.0, kFrames},
        {"1280x720 moving, grain 2", {1280, 720}, 2.0, kFrames},
    };
    for (const Scene& scene : scenes) {
        const auto frames = MakeScene(scene.size.width, scene.size.height, scene.distinct, scene.noise);
        const std::string ours = scratch + "/ours.avi";
        const std::string theirs = scratch + "/opencv.avi";
        std::remove(ours.c_str());
        std::remove(theirs.c_str());
        RecordingWriter writer;
        PixelConverter converter;
        writer.Open(ours, "XVID", kRate, scene.size.width, scene.size.height);
        cv::VideoWriter opencv(theirs, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), kRate, scene.size, true);
        for (int i = 0; i < kFrames; ++i) {
            YuvFrame frame;
            converter.FromBgr(frames[i % frames.size()], frame);
            writer.Write(frame);
            opencv.write(frames[i % frames.size()]);
        }
        writer.Close();
        opencv.release();
        std::printf("%-28s %12lld %10.2f %12lld %10.2f\n", scene.name, FileBytes(ours), MeanPsnr(ours, frames, kFrames),
                    FileBytes(theirs), MeanPsnr(theirs, frames, kFrames));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--light") {
            return RunLightBench(argc, argv);
        }
        if (argument == "--network-recorder") {
            return RunNetworkRecorder(argc, argv);
        }
        if (argument == "--network" || argument == "--network-decode") {
            QCoreApplication application(argc, argv);
            return RunNetworkBench(argc, argv);
        }
    }
    std::vector<std::string> inputs = {"yuyv", "mjpeg"};
    std::vector<cv::Size> sizes = {{640, 480}, {1280, 720}, {1920, 1080}};
    int rate = 15;
    int seconds = 5;
    int sources = 1;
    int repeat = 3;
    bool withFfmpeg = true;
    bool quality = false;
    bool preview = false;
    bool detect = false;
    bool review = false;
    bool preBuffer = false;
    std::string motionFileFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--input" && hasValue) {
            inputs = {argv[++i]};
        } else if (argument == "--size" && hasValue) {
            cv::Size size;
            std::sscanf(argv[++i], "%dx%d", &size.width, &size.height);
            sizes = {size};
        } else if (argument == "--rate" && hasValue) {
            rate = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--seconds" && hasValue) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--sources" && hasValue) {
            sources = std::clamp(std::atoi(argv[++i]), 1, 64);
        } else if (argument == "--repeat" && hasValue) {
            repeat = std::clamp(std::atoi(argv[++i]), 1, 20);
        } else if (argument == "--no-ffmpeg") {
            withFfmpeg = false;
        } else if (argument == "--quality") {
            quality = true;
        } else if (argument == "--preview") {
            preview = true;
        } else if (argument == "--detection" && hasValue) {
            g_detection = argv[++i];
        } else if (argument == "--review") {
            review = true;
        } else if (argument == "--detect") {
            detect = true;
        } else if (argument == "--prebuffer") {
            preBuffer = true;
        } else if (argument == "--motion-file") {
            motionFileFolder = hasValue && argv[i + 1][0] != '-' ? argv[++i] : "-";
        } else {
            std::fprintf(stderr,
                         "usage: %s [--input yuyv|mjpeg] [--size WxH] [--rate FPS] [--seconds T] [--sources N] "
                         "[--repeat N] [--no-ffmpeg] [--detection faces|motion|none] | --quality | --preview | --detect | "
                         "--review | --prebuffer | --motion-file [DIR] | --network [--motion] [--audio CODEC] | --network-decode\n",
                         argv[0]);
            return 2;
        }
    }

    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("lumvex.*.info=false\nlumvex.*.debug=false"));
    QTemporaryDir scratch;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.filePath(QStringLiteral("config")));
    const std::string folder = scratch.path().toStdString();
    if (preview) {
        return RunPreview();
    }
    if (detect) {
        return RunDetect();
    }
    if (preBuffer) {
        return RunPreBuffer();
    }
    if (!motionFileFolder.empty()) {
        return RunMotionFile(motionFileFolder == "-" ? folder : motionFileFolder);
    }
    if (review) {
        return RunReview(folder);
    }
    return quality ? RunQuality(folder) : RunPipeline(inputs, sizes, rate, seconds, sources, repeat, withFfmpeg, folder);
}
