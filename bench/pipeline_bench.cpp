// Feeds pre-made camera frames (YUYV or MJPEG buffers, as a USB camera hands
// them over) through the real recording path, paced at the camera's rate,
// runs ffmpeg doing the same job on the same buffers (decode, time label,
// MPEG-4 Part 2 tagged XVID, AVI), and prints what each costs.
//
//   lumvex_bench [--input yuyv|mjpeg] [--size WxH] [--rate FPS] [--seconds T] [--warmup W]
//                [--sources N] [--repeat N] [--no-ffmpeg] [--bare] [--detection none,motion,faces]
//                [--feed files,camera]
//
// Both programs are measured in steady state, each alone, in turn: CPU time
// (all threads) and frames recorded are read W s after the start (3) and
// again T s later (20); CPU per frame is the difference over the frames
// between. What each spent before that beyond its steady cost is shown apart
// as its start-up. ffmpeg reads its input at the camera's rate (-re), as the
// recorder's cameras deliver, and its progress reports carry the frame
// counts. The recorder reads the same frames from files too, through a
// GStreamer source (--feed files, the default), or takes them from the
// camera model's buffers in memory (camera). Each figure is the median of
// --repeat rounds (3) of ffmpeg and then the recorder in each feed and
// detection mode; the ratio is the median of the rounds' own. Without
// --input or --size every combination is measured; --detection takes a list
// (default: none, the job ffmpeg does too, and faces, the program's
// default); --bare also runs ffmpeg without its label.
//
// The camera model holds half a second of frames as a camera's driver does
// (kSourceSlack): a frame that is not taken in time is dropped and counted.
//   lumvex_bench --scale [N]     N cameras (64) of 640x480 YUYV at 15 fps for 60 s
//   lumvex_bench --write-input DIR  the bench's frames as files, and the command
//                                lines that record them outside the bench
//   lumvex_bench --quality       our writer against OpenCV's on the same frames
//   lumvex_bench --preview       what showing a camera costs per frame: the
//                                worker's scaling and colours, the window's paint
//   lumvex_bench --detect        motion detection per frame, face search per search
//   lumvex_bench --review        opening a day of 16 cameras x 24 one-hour recordings
//   lumvex_bench --prebuffer     the seconds before motion kept in memory, as pictures or encoded
//   lumvex_bench --motion-file [DIR]  what starting and ending a file on motion costs the camera's thread
//   lumvex_bench --network       a network camera recorded as it sends (see NetworkBench.h)
//   lumvex_bench --light         memory, libraries, what faces cost, 100 cameras (see LightBench.h)
#include "app/ProcessObjects.h"
#include "bench/BenchCommon.h"
#include "bench/CameraBuffers.h"
#include "bench/FfmpegRun.h"
#include "bench/LightBench.h"
#include "bench/NetworkBench.h"
#include "bench/ReviewBench.h"
#include "camera/FrameSource.h"
#include "camera/PixelConverter.h"
#include "camera/RawFrameDecoder.h"
#include "detect/FaceFinder.h"
#include "detect/MotionDetector.h"
#include "engine/CCaptureChannel.h"
#include "engine/CameraWorker.h"
#include "engine/HeapPolicy.h"
#include "engine/MonitorSession.h"
#include "engine/MonitorState.h"
#include "record/EventFile.h"
#include "record/RecordingWriter.h"
#include "review/ReviewModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

int RunPreview();

namespace {

// Pictures made in advance for each scene. CameraBuffers goes round them, so a run of any length
// keeps only 30 in memory; at 15 fps the ball's crossing repeats every 2 s.
constexpr int kDistinctFrames = 30;
constexpr int kQuantiser = 3;  // the writer's own setting, given to ffmpeg too

using Clock = std::chrono::steady_clock;

// A run's figures; CPU per frame in steady state.
struct Figures {
    double msPerFrame = 0;
    double startupMs = 0;
    long long read = 0;
    long long written = 0;
    long long dropped = 0;
    double worstWaitMs = 0;
    double memoryMiB = 0;  // what recording added to the process, at its highest
    double cores = 0;      // CPU time over wall time in steady state

    long long Missing() const { return dropped + std::max(0LL, read - written); }
};

long long FramesWritten(const MonitorSession& session)
{
    long long frames = 0;
    for (const CCaptureChannel* channel : session.Channels()) {
        frames += static_cast<long long>(channel->m_framesWritten.load());
    }
    return frames;
}

// Runs the event loop for a while and returns the highest resident memory seen.
double RunEventsWatchingMemory(int milliseconds)
{
    double peak = ResidentMiB();
    // Samples every 250 ms and shortens the last step: 600 ms is waited as 250, 250 and 100. A
    // peak that comes and goes between two samples is not seen.
    for (int waited = 0; waited < milliseconds; waited += 250) {
        RunEventsFor(std::min(250, milliseconds - waited));
        peak = std::max(peak, ResidentMiB());
    }
    return peak;
}

constexpr int kMaxSources = 128;

// The recorder in this process, `sources` cameras for warm-up + measured
// seconds: the camera model, or with `pipeline` a GStreamer source of the
// frames' files as a stream of the settings, as the recorder outside the
// bench reads them.
Figures RunLumvex(const Input& input, int width, int height, int rate, double warmup, double seconds, int sources,
                  const std::string& recordFolder, const std::string& pipeline = {})
{
    for (int i = 0; i < kMaxSources; ++i) {
        const std::string number = std::to_string(i);
        g_settings.WriteString("camera", "stream" + number, i >= sources ? "" : pipeline.empty() ? "bench" : pipeline);
        g_settings.WriteString("camera", "streamsize" + number,
                               i < sources && !pipeline.empty() ? SizeText({width, height}) : "");
    }
    g_settings.Load();
    auto stats = std::make_shared<CameraStats>();
    MonitorSession session(g_settings, SessionHooks{});
    if (pipeline.empty()) {
        session.m_sourceFactory = [&](const CameraChoice&) -> std::unique_ptr<FrameSource> {
            return std::make_unique<CameraBuffers>(input, width, height, rate, stats);
        };
    }
    Figures figures;
    const double memoryBefore = ResidentMiB();
    const double cpuBefore = ProcessCpuMs();
    session.StartSession(session.m_silentSelection());
    RunEventsFor(static_cast<int>(warmup * 1000));
    const double cpuAtMark = ProcessCpuMs();
    const long long framesAtMark = FramesWritten(session);
    const auto markedAt = Clock::now();
    const double memoryPeak = RunEventsWatchingMemory(static_cast<int>(seconds * 1000));
    const double cpuAtEnd = ProcessCpuMs();
    const long long framesAtEnd = FramesWritten(session);
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - markedAt).count();
    session.StopAndWait();
    while (session.m_bStopped == 0) {
        RunEventsFor(20);
    }
    if (framesAtEnd > framesAtMark) {
        figures.msPerFrame = (cpuAtEnd - cpuAtMark) / static_cast<double>(framesAtEnd - framesAtMark);
        figures.startupMs = (cpuAtMark - cpuBefore) - figures.msPerFrame * static_cast<double>(framesAtMark);
        figures.cores = (cpuAtEnd - cpuAtMark) / wall;
    }
    for (const ChannelTotals& totals : session.LastTotals()) {
        figures.read += static_cast<long long>(totals.framesRead);
        figures.written += static_cast<long long>(totals.framesWritten);
        figures.dropped += static_cast<long long>(totals.droppedAtSource);
    }
    figures.worstWaitMs = stats->worstWaitUs.load() / 1000.0;
    figures.memoryMiB = memoryPeak - memoryBefore;
    QDir(QString::fromStdString(recordFolder)).removeRecursively();
    QDir().mkpath(QString::fromStdString(recordFolder));
    return figures;
}

// The first font that exists wins. An empty result makes RunFfmpeg leave out the time label, and
// RunPipeline says so under its table.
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

// The frames of an input as one file, as ffmpeg reads them.
std::string WriteFrames(const Input& input, cv::Size size, const std::string& folder)
{
    const std::string path = folder + "/frames-" + SizeText(size) + "." + input.name;
    std::ofstream out(path, std::ios::binary);
    for (const auto& buffer : input.buffers) {
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    }
    return path;
}

// The frames of an input one file a frame, and the GStreamer pipeline that
// reads them as a camera hands them over: multifilesrc gives each file whole
// and times it by the rate (a file of many frames would be read in one
// piece). Raw frames get their times from identity's byte rate (a parser
// would copy each frame once more); JPEG ones from the decoder, by the rate
// in the caps.
std::string WriteFrameFiles(const Input& input, cv::Size size, int rate, const std::string& folder)
{
    const std::string frames = folder + "/" + SizeText(size) + "-%02d." + input.name;
    for (size_t i = 0; i < input.buffers.size(); ++i) {
        char file[512];
        std::snprintf(file, sizeof file, frames.c_str(), static_cast<int>(i));
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(input.buffers[i].data()),
                   static_cast<std::streamsize>(input.buffers[i].size()));
    }
    const std::string rateText = "framerate=" + std::to_string(rate) + "/1";
    return "multifilesrc location=" + frames + " index=0 stop-index=" + std::to_string(input.buffers.size() - 1) +
           " loop=true caps=" +
           (input.name == "yuyv" ? "video/x-raw,format=YUY2,width=" + std::to_string(size.width) +
                                       ",height=" + std::to_string(size.height) + "," + rateText +
                                       " ! identity datarate=" + std::to_string(2LL * size.area() * rate) +
                                       " ! appsink"
                                 : "image/jpeg," + rateText + " ! avdec_mjpeg ! appsink");
}

void RemoveFrameFiles(const Input& input, cv::Size size, const std::string& folder)
{
    for (size_t i = 0; i < input.buffers.size(); ++i) {
        char file[512];
        std::snprintf(file, sizeof file, "%s/%s-%02d.%s", folder.c_str(), SizeText(size).c_str(), static_cast<int>(i),
                      input.name.c_str());
        std::remove(file);
    }
}

// ffmpeg doing the recorder's job on the frames in `source`: read at the
// camera's rate, decode, time label, MPEG-4 Part 2 at the same quantiser and
// key-frame interval, AVI; one thread, as the recorder gives each camera.
std::vector<std::string> FfmpegJob(const std::string& inputName, cv::Size size, int rate, long long frames,
                                   const std::string& source, const std::string& output, bool withLabel)
{
    std::vector<std::string> arguments = {"-v", "error", "-y", "-threads", "1", "-filter_threads", "1",
                                          "-re", "-stream_loop", "-1"};
    if (inputName == "yuyv") {
        arguments.insert(arguments.end(), {"-f", "rawvideo", "-pix_fmt", "yuyv422", "-video_size", SizeText(size)});
    } else {
        arguments.insert(arguments.end(), {"-f", "mjpeg"});
    }
    arguments.insert(arguments.end(),
                     {"-framerate", std::to_string(rate), "-i", source, "-frames:v", std::to_string(frames)});
    const std::string font = FindFont();
    if (!font.empty() && withLabel) {
        arguments.insert(arguments.end(),
                         {"-vf", "drawtext=fontfile=" + font +
                                     ":text='%{localtime\\:%Y-%m-%d %H\\\\\\:%M\\\\\\:%S}':fontcolor=red:fontsize=" +
                                     std::to_string(std::max(12, size.height / 24)) + ":x=w-tw-2:y=h-th-2"});
    }
    arguments.insert(arguments.end(), {"-c:v", "mpeg4", "-vtag", "XVID", "-q:v", std::to_string(kQuantiser), "-g",
                                       std::to_string(2 * rate), "-bf", "0", "-threads", "1", "-f", "avi", output});
    return arguments;
}

struct FfmpegFigures {
    double msPerFrame = 0;
    double startupMs = 0;
};

// ffmpeg's steady figures between its first reports after `warmup` and after `warmup + seconds`.
bool MeasureFfmpeg(FfmpegRun& run, double warmup, double seconds, FfmpegFigures& figures)
{
    FfmpegRun::Report mark;
    FfmpegRun::Report end;
    const auto started = run.Started();
    if (!run.ReportAfter(started + std::chrono::milliseconds(static_cast<int>(warmup * 1000)), mark) ||
        !run.ReportAfter(started + std::chrono::milliseconds(static_cast<int>((warmup + seconds) * 1000)), end) ||
        end.frames <= mark.frames) {
        return false;
    }
    figures.msPerFrame = (end.cpuMs - mark.cpuMs) / static_cast<double>(end.frames - mark.frames);
    figures.startupMs = mark.cpuMs - figures.msPerFrame * static_cast<double>(mark.frames);
    return true;
}

// The median of the rounds that gave a figure: a round that measured nothing counts 0 and is left out.
double MeasuredMedian(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double value) { return !(value > 0); }), values.end());
    return Median(std::move(values));
}

std::string Figure(double value, const char* format)
{
    char text[32] = "-";
    if (value > 0) {
        std::snprintf(text, sizeof(text), format, value);
    }
    return text;
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

struct PipelineOptions {
    std::vector<std::string> inputs = {"yuyv", "mjpeg"};
    std::vector<cv::Size> sizes = {{640, 480}, {1280, 720}, {1920, 1080}};
    std::vector<std::string> detections = {"none", "faces"};
    // How the recorder gets the frames: "files", through a GStreamer source
    // of the frames' files as ffmpeg reads them (and as a recorder outside
    // the bench is fed), or "camera", the camera model's buffers in memory.
    std::vector<std::string> feeds = {"files"};
    int rate = 15;
    double warmup = 3;
    double seconds = 20;
    int sources = 1;
    int repeat = 3;
    bool withFfmpeg = true;
    bool bare = false;  // ffmpeg also without its time label, for what the label costs it
};

void ApplyDetection(const std::string& detection)
{
    g_settings.WriteInt("detect", "motion", detection == "none" ? 0 : 1);
    g_settings.WriteInt("detect", "face", detection == "faces" ? 1 : 0);
}

// ffmpeg alone, warm-up and measured span, as the recorder is measured.
bool RunFfmpeg(const std::vector<std::string>& job, const PipelineOptions& options, FfmpegFigures& figures)
{
    FfmpegRun run;
    const bool measured = run.Start(job) && MeasureFfmpeg(run, options.warmup, options.seconds, figures);
    run.Stop();
    return measured;
}

int RunPipeline(const PipelineOptions& options, const std::string& scratch)
{
    const std::string recordFolder = scratch + "/rec/";
    PrepareRecording(options.rate, recordFolder);
    const bool labelled = !FindFont().empty();
    std::printf("%d source(s) at %d fps, pre-made frames through the recording path%s; steady state: CPU per frame "
                "over %.0f s after %.0f s of start-up, each program alone in turn; median of %d\n",
                options.sources, options.rate, options.withFfmpeg ? " and ffmpeg doing the same job" : "",
                options.seconds, options.warmup, options.repeat);
    std::printf("%-6s %-10s %-6s %-9s %9s %10s %10s %10s %7s %10s %12s %8s %8s %7s %8s %9s\n", "input", "size",
                "feed", "detection", "ms/frame", "start-up", "ffmpeg ms", "ffmpeg s-u", "ratio", "ffmpeg bare", "ratio bare",
                "written", "dropped", "missing", "wait ms", "added MiB");
    for (const cv::Size& size : options.sizes) {
        const auto scene = MakeScene(size.width, size.height, kDistinctFrames);
        for (const std::string& name : options.inputs) {
            const Input input = MakeInput(name, scene);
            const std::string source = WriteFrames(input, size, scratch);
            const std::string pipeline = WriteFrameFiles(input, size, options.rate, scratch);
            const long long frames = static_cast<long long>((options.warmup + options.seconds + 5) * options.rate);
            // Each way of feeding the recorder with each detection mode.
            std::vector<std::pair<std::string, std::string>> runs;
            for (const std::string& feed : options.feeds) {
                for (const std::string& detection : options.detections) {
                    runs.emplace_back(feed, detection);
                }
            }
            const size_t modes = runs.size();
            std::vector<double> ffmpeg, ffmpegStartup, bare;
            std::vector<std::vector<double>> ours(modes), oursStartup(modes), ratios(modes), bareRatios(modes);
            std::vector<Figures> worst(modes);
            for (int run = 0; run < options.repeat; ++run) {
                // In turn, ffmpeg and then the recorder with each detection mode: each
                // has the machine to itself, and one pair is measured close in time.
                FfmpegFigures labelledFigures;
                FfmpegFigures bareFigures;
                const bool withLabel =
                    options.withFfmpeg &&
                    RunFfmpeg(FfmpegJob(name, size, options.rate, frames, source, scratch + "/ffmpeg.avi", labelled),
                              options, labelledFigures);
                const bool withoutLabel =
                    options.withFfmpeg && options.bare &&
                    RunFfmpeg(FfmpegJob(name, size, options.rate, frames, source, scratch + "/bare.avi", false),
                              options, bareFigures);
                if (withLabel) {
                    ffmpeg.push_back(labelledFigures.msPerFrame);
                    ffmpegStartup.push_back(labelledFigures.startupMs);
                }
                if (withoutLabel) {
                    bare.push_back(bareFigures.msPerFrame);
                }
                for (size_t mode = 0; mode < modes; ++mode) {
                    ApplyDetection(runs[mode].second);
                    const Figures figures =
                        RunLumvex(input, size.width, size.height, options.rate, options.warmup, options.seconds,
                                  options.sources, recordFolder, runs[mode].first == "files" ? pipeline : "");
                    ours[mode].push_back(figures.msPerFrame);
                    oursStartup[mode].push_back(figures.startupMs);
                    if (withLabel) {
                        ratios[mode].push_back(figures.msPerFrame / labelledFigures.msPerFrame);
                    }
                    if (withoutLabel) {
                        bareRatios[mode].push_back(figures.msPerFrame / bareFigures.msPerFrame);
                    }
                    Figures& kept = worst[mode];
                    if (run == 0 || figures.Missing() > kept.Missing()) {
                        kept.read = figures.read;
                        kept.written = figures.written;
                        kept.dropped = figures.dropped;
                    }
                    kept.worstWaitMs = std::max(kept.worstWaitMs, figures.worstWaitMs);
                    kept.memoryMiB = std::max(kept.memoryMiB, figures.memoryMiB);
                }
            }
            for (size_t mode = 0; mode < modes; ++mode) {
                std::printf("%-6s %-10s %-6s %-9s %9.2f %10s %10s %10s %7s %10s %12s %8lld %8lld %7lld %8s %9.1f\n",
                            name.c_str(), SizeText(size).c_str(), runs[mode].first.c_str(), runs[mode].second.c_str(),
                            MeasuredMedian(ours[mode]), Figure(MeasuredMedian(oursStartup[mode]), "%.0f ms").c_str(),
                            Figure(MeasuredMedian(ffmpeg), "%.2f").c_str(),
                            Figure(MeasuredMedian(ffmpegStartup), "%.0f ms").c_str(),
                            Figure(MeasuredMedian(ratios[mode]), "%.2fx").c_str(),
                            Figure(MeasuredMedian(bare), "%.2f").c_str(),
                            Figure(MeasuredMedian(bareRatios[mode]), "%.2fx").c_str(), worst[mode].written,
                            worst[mode].dropped, worst[mode].Missing(),
                            runs[mode].first == "camera" ? Figure(worst[mode].worstWaitMs + 0.5, "%.0f").c_str() : "-",
                            worst[mode].memoryMiB);
            }
            std::fflush(stdout);
            std::remove(source.c_str());
            RemoveFrameFiles(input, size, scratch);
        }
    }
    if (options.withFfmpeg && !labelled) {
        std::printf("(ffmpeg ran without its time label: no font found)\n");
    }
    return 0;
}

// Many cameras at once, as a recorder on a busy site runs them: every frame
// must reach its file.
int RunScale(int cameras, double seconds, const std::vector<std::string>& detections, const std::string& scratch)
{
    constexpr int kRate = 15;
    const cv::Size size(640, 480);
    const std::string recordFolder = scratch + "/rec/";
    PrepareRecording(kRate, recordFolder);
    const Input input = MakeInput("yuyv", MakeScene(size.width, size.height, kDistinctFrames));
    std::printf("%d cameras of %s YUYV at %d fps for %.0f s, each holding %d frames (%lld ms) it has not handed "
                "over yet\n",
                cameras, SizeText(size).c_str(), kRate, seconds, BuffersForSlack(kRate) + 1,
                static_cast<long long>(kSourceSlack.count()));
    std::printf("%-9s %9s %9s %8s %8s %12s %9s %7s %10s\n", "detection", "expected", "written", "dropped", "missing",
                "worst wait", "ms/frame", "cores", "added MiB");
    for (const std::string& detection : detections) {
        ApplyDetection(detection);
        const Figures figures = RunLumvex(input, size.width, size.height, kRate, 2, seconds, cameras, recordFolder);
        std::printf("%-9s %9lld %9lld %8lld %8lld %9.0f ms %9.2f %7.2f %10.1f\n", detection.c_str(),
                    figures.read + figures.dropped, figures.written, figures.dropped, figures.Missing(),
                    figures.worstWaitMs, figures.msPerFrame, figures.cores, figures.memoryMiB);
        std::fflush(stdout);
    }
    return 0;
}

// An argument as a POSIX shell reads it back unchanged.
std::string ShellQuoted(const std::string& argument)
{
    if (argument.find_first_of(" '\\\"$`%;&|<>()*?[]{}!#~") == std::string::npos) {
        return argument;
    }
    std::string quoted = "'";
    for (const char c : argument) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The bench's own frames as files, and how to record them outside the bench:
// the recorder through a GStreamer file source, ffmpeg as the bench runs it.
int WriteInput(const std::string& folder, const std::vector<std::string>& inputs, const std::vector<cv::Size>& sizes,
               int rate)
{
    QDir().mkpath(QString::fromStdString(folder));
    for (const cv::Size& size : sizes) {
        const auto scene = MakeScene(size.width, size.height, kDistinctFrames);
        for (const std::string& name : inputs) {
            const Input input = MakeInput(name, scene);
            const std::string path = WriteFrames(input, size, folder);
            const std::string pipeline = WriteFrameFiles(input, size, rate, folder);
            std::printf("%s %s\n  recorder: stream0=\"%s\" streamsize0=%s\n  ffmpeg", name.c_str(), SizeText(size).c_str(),
                        pipeline.c_str(), SizeText(size).c_str());
            for (const std::string& argument : FfmpegJob(name, size, rate, 60LL * rate, path, "out.avi", true)) {
                std::printf(" %s", ShellQuoted(argument).c_str());
            }
            std::printf("\n");
        }
    }
    return 0;
}

// Mean PSNR of the luma of a recording against the frames it was made of:
// the chroma both writers halve alike would otherwise hide the difference.
double MeanPsnr(const std::string& path, const std::vector<cv::Mat>& frames, int count)
{
    // Recorded frame n is compared with original n modulo the list's size, so the recording must
    // hold each frame once and in order. Reading stops at the first frame that fails, and a file
    // that will not open gives 0.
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

// Gives -1 for a file that cannot be found. The size is only final once the writer has closed the
// file.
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
    // Larger than any real figure, so the first round always replaces it.
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        double spent = 0;
        for (int i = 0; i < frames; ++i) {
            prepare(i);
            // The clock starts after prepare, so only paint is counted. It is elapsed time, not
            // CPU time; the lowest average of the five rounds is the one least disturbed by other
            // work.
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
    // For work that needs nothing done to the frame beforehand.
    return MillisecondsPerFrame([](int) {}, paint, frames);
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
        const std::vector<YuvFrame> yuv = ToYuvFrames(scene);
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
        const std::vector<YuvFrame> yuv = ToYuvFrames(scene);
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
        const std::vector<YuvFrame> yuv = ToYuvFrames(scene);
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

// Writes the same pictures with RecordingWriter and with cv::VideoWriter, then compares file size
// and picture quality. Size and PSNR have to be read together: a smaller file is no gain if its dB
// figure falls as well.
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
        // How many different pictures to make; with kFrames of them none is shown twice.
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
        // Removes what the previous scene left under the same names, so a writer that fails cannot
        // be measured by an old file.
        std::remove(ours.c_str());
        std::remove(theirs.c_str());
        RecordingWriter writer;
        PixelConverter converter;
        writer.Open(ours, "XVID", kRate, scene.size.width, scene.size.height);
        cv::VideoWriter opencv(theirs, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), kRate, scene.size, true);
        for (int i = 0; i < kFrames; ++i) {
            YuvFrame frame;
            // Our writer takes the YUV form and OpenCV the BGR picture, both made from the same
            // original.
            converter.FromBgr(frames[i % frames.size()], frame);
            writer.Write(frame);
            opencv.write(frames[i % frames.size()]);
        }
        // Both files must be closed before they are measured, since an AVI file is only complete
        // once its writer has finished it.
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
    // As the program does: the many-camera run records in this process.
    SetHeapPolicy();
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
    PipelineOptions options;
    bool quality = false;
    bool preview = false;
    bool detect = false;
    bool review = false;
    int scale = 0;
    double scaleSeconds = 60;
    std::string inputFolder;
    bool detectionsGiven = false;
    bool secondsGiven = false;
    bool preBuffer = false;
    std::string motionFileFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--input" && hasValue) {
            options.inputs = {argv[++i]};
        } else if (argument == "--size" && hasValue) {
            cv::Size size;
            std::sscanf(argv[++i], "%dx%d", &size.width, &size.height);
            options.sizes = {size};
        } else if (argument == "--rate" && hasValue) {
            options.rate = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--seconds" && hasValue) {
            options.seconds = std::max(1.0, std::atof(argv[++i]));
            secondsGiven = true;
        } else if (argument == "--warmup" && hasValue) {
            options.warmup = std::max(0.5, std::atof(argv[++i]));
        } else if (argument == "--sources" && hasValue) {
            options.sources = std::clamp(std::atoi(argv[++i]), 1, kMaxSources);
        } else if (argument == "--repeat" && hasValue) {
            options.repeat = std::clamp(std::atoi(argv[++i]), 1, 20);
        } else if (argument == "--no-ffmpeg") {
            options.withFfmpeg = false;
        } else if (argument == "--feed" && hasValue) {
            options.feeds = SplitList(argv[++i]);
        } else if (argument == "--bare") {
            options.bare = true;
        } else if (argument == "--detection" && hasValue) {
            options.detections = SplitList(argv[++i]);
            detectionsGiven = true;
        } else if (argument == "--scale") {
            scale = 64;
            if (hasValue && std::atoi(argv[i + 1]) > 0) {
                scale = std::clamp(std::atoi(argv[++i]), 1, kMaxSources);
            }
        } else if (argument == "--write-input" && hasValue) {
            inputFolder = argv[++i];
        } else if (argument == "--quality") {
            quality = true;
        } else if (argument == "--preview") {
            preview = true;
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
                         "usage: %s [--input yuyv|mjpeg] [--size WxH] [--rate FPS] [--seconds T] [--warmup W] "
                         "[--sources N] [--repeat N] [--no-ffmpeg] [--bare] [--detection none,motion,faces] [--feed files,camera] | "
                         "--scale [N] "
                         "[--seconds T] | --write-input DIR | --quality | --preview | --detect | --review | --prebuffer | "
                         "--motion-file [DIR] | --network [--motion] [--audio CODEC] | --network-decode\n",
                         argv[0]);
            return 2;
        }
    }
    for (const std::string& detection : options.detections) {
        if (detection != "none" && detection != "motion" && detection != "faces") {
            std::fprintf(stderr, "%s: --detection takes none, motion and faces\n", argv[0]);
            return 2;
        }
    }
    for (const std::string& feed : options.feeds) {
        if (feed != "files" && feed != "camera") {
            std::fprintf(stderr, "%s: --feed takes files and camera\n", argv[0]);
            return 2;
        }
    }

    // The window's paint is part of what --preview measures.
    if (preview && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::unique_ptr<QCoreApplication> application =
        preview ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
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
    if (quality) {
        return RunQuality(folder);
    }
    if (!inputFolder.empty()) {
        return WriteInput(inputFolder, options.inputs, options.sizes, options.rate);
    }
    if (scale > 0) {
        return RunScale(scale, secondsGiven ? options.seconds : scaleSeconds,
                        detectionsGiven ? options.detections : std::vector<std::string>{"faces"}, folder);
    }
    return RunPipeline(options, folder);
}
