/*
 * Measures what recording costs, in two ways. The memory run starts lumvex as a child process with
 * test cameras and reads its resident memory and mapped libraries from /proc. The faces and many
 * runs hold a MonitorSession in this process instead, feed it pre-made buffers through
 * CameraBuffers, and divide the CPU time of the process by the frames written. RunSession passes
 * its choices through the shared g_settings, so sessions must run one after another, each setting
 * the keys it depends on again.
 */
#include "bench/LightBench.h"

#include "bench/BenchCommon.h"
#include "bench/CameraBuffers.h"
#include "camera/FrameSource.h"
#include "engine/CCaptureChannel.h"
#include "engine/MonitorSession.h"
#include "settings/AppSettings.h"
#include "tests/RtspCamera.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>

#include <linux/videodev2.h>
#include <opencv2/imgproc.hpp>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The same rate as the framerate=15/1 written into the memory run's test cameras.
constexpr int kRate = 15;
// Two seconds of pictures at kRate, which CameraBuffers repeats for as long as a session lasts.
constexpr int kDistinctFrames = 30;

struct Options {
    int seconds = 10;
    int cameras = 100;
    int manySeconds = 60;
    std::string only;
};

// An unknown option, or one without its value, is passed over. Text that is no number reads as 0
// and is raised to the lower limit, so "--seconds abc" gives 3. The limit of 200 cameras matches
// the number of stream keys RunSession resets.
Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--seconds" && hasValue) {
            options.seconds = std::max(3, std::atoi(argv[++i]));
        } else if (argument == "--cameras" && hasValue) {
            options.cameras = std::clamp(std::atoi(argv[++i]), 1, 200);
        } else if (argument == "--many-seconds" && hasValue) {
            options.manySeconds = std::max(5, std::atoi(argv[++i]));
        } else if (argument == "--only" && hasValue) {
            options.only = argv[++i];
        }
    }
    return options;
}

// Distinct shared libraries in the process's map.
int LibrariesMapped(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        // The columns before the path (addresses, rights, offset, device, inode) hold no slash, so
        // the first one starts the path. Searching for ".so" from there also finds versioned names
        // such as libc.so.6. A library is mapped in several pieces, one line each, and the set
        // counts it once.
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
            files.insert(line.substr(slash));
        }
    }
    return static_cast<int>(files.size());
}

struct Held {
    double mib = 0;
    int libraries = 0;
};

// The program with `cameras` test cameras, after `seconds`. The test
// source gives four-byte BGRA unless a `format` is asked for (YUY2 is what
// a USB camera sends).
Held MeasureProgram(const std::string& root, const std::string& name, int cameras, bool window, int seconds,
                    const std::string& format = {})
{
    // The run's name keeps its settings, recordings and log apart from those of the other runs
    // under the same root.
    const std::string config = root + "/" + name + "-config";
    const std::string records = root + "/" + name + "-records";
    ::mkdir(records.c_str(), 0700);
    std::string settings = "[main]\nsavepath=" + records + "/\nrinterval=0\n[camera]\n";
    for (int camera = 0; camera < cameras; ++camera) {
        // One key per camera, numbered from 0. Without a format the caps end at the frame rate,
        // and the elements settle the pixel format between them.
        settings += "stream" + std::to_string(camera) +
                    "=\"videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=480,framerate=15/1" +
                    (format.empty() ? "" : ",format=" + format) + " ! appsink\"\n";
    }
    WriteProgramSettings(config, settings);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> arguments = {LumvexProgramPath()};
    if (!window) {
        arguments.push_back("--headless");
    }
    ChildProcess program;
    program.Start(arguments, root + "/" + name + ".log");
    // A fixed age for each run, so that the figures compare programs equally long after their
    // start.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Both are read while the program still runs; after its exit /proc would give 0 for each.
    Held held{ResidentMiB(program.Pid()), LibrariesMapped(program.Pid())};
    // Asked to end and waited for before the recordings are removed, so that it is not still
    // writing into the folder.
    program.Signal(SIGTERM);
    program.Wait(20s);
    QDir(QString::fromStdString(records)).removeRecursively();
    return held;
}

void RunMemory(const Options& options)
{
    QTemporaryDir scratch;
    const std::string root = scratch.path().toStdString();
    std::printf("memory and libraries of the program itself (%s), each measured %d s after its start\n",
                LumvexProgramPath().c_str(), options.seconds);
    std::printf("%-44s %10s %10s\n", "run", "RSS MiB", "libraries");
    const Held window = MeasureProgram(root, "window", 0, true, options.seconds);
    std::printf("%-44s %10.1f %10d\n", "the window, no camera (offscreen platform)", window.mib, window.libraries);
    std::vector<std::pair<int, Held>> runs;
    // The order matters: the lines below take runs[1], runs[2] and runs[3] as 1, 4 and 16 cameras.
    for (int cameras : {0, 1, 4, 16}) {
        const Held held = MeasureProgram(root, "headless" + std::to_string(cameras), cameras, false, options.seconds);
        runs.emplace_back(cameras, held);
        const std::string what = "--headless, " + std::to_string(cameras) + " camera(s) 640x480 at 15 fps";
        std::printf("%-44s %10.1f %10d\n", what.c_str(), held.mib, held.libraries);
        std::fflush(stdout);
    }
    // Taking the difference of two runs cancels what the program needs without cameras. If 4
    // cameras held 60 MiB and 16 held 84, that would be 24 / 12 = 2.00 MiB per camera; the second
    // figure divides by 16 - 1 = 15.
    std::printf("MiB per camera: %.2f (4 -> 16 cameras), %.2f (1 -> 16)\n",
                (runs[3].second.mib - runs[2].second.mib) / 12.0, (runs[3].second.mib - runs[1].second.mib) / 15.0);
    const Held yuy4 = MeasureProgram(root, "yuy2-4", 4, false, options.seconds, "YUY2");
    const Held yuy16 = MeasureProgram(root, "yuy2-16", 16, false, options.seconds, "YUY2");
    std::printf("%-44s %10.1f %10d\n", "--headless, 4 cameras sending YUY2", yuy4.mib, yuy4.libraries);
    std::printf("%-44s %10.1f %10d\n", "--headless, 16 cameras sending YUY2", yuy16.mib, yuy16.libraries);
    std::printf("MiB per camera sending YUY2: %.2f (4 -> 16 cameras)\n", (yuy16.mib - yuy4.mib) / 12.0);
}

// Something moving in every part of the picture (a ball in each of a 4 x 3
// grid of places, each on its own path), over a textured background with grain.
std::vector<cv::Mat> WorstCaseScene(cv::Size size, int count)
{
    // A fixed seed here too, so that the picture and its grain repeat from run to run.
    cv::RNG rng(11);
    const cv::Mat background = TexturedBackground(size, 60, 8, rng);
    std::vector<cv::Mat> frames;
    const int radius = size.height / 14;
    for (int i = 0; i < count; ++i) {
        cv::Mat frame = background.clone();
        for (int place = 0; place < 12; ++place) {
            // Places are numbered row by row: place 6 is column 2, row 1.
            const int column = place % 4;
            const int row = place / 4;
            // One full turn in `count` frames, so the repeated scene runs on from its last frame
            // to its first without a jump. Each place starts three frames further along: with 30
            // frames, place 5 is half a turn ahead of place 0.
            const double phase = 2 * CV_PI * (i + place * 3) / count;
            // Each ball circles the middle of its cell. At 1280x720, place 6 has its middle at
            // (800, 360) and swings about 106 pixels sideways and 72 up and down.
            const cv::Point centre(static_cast<int>((column + 0.5) * size.width / 4 + std::cos(phase) * size.width / 12),
                                   static_cast<int>((row + 0.5) * size.height / 3 + std::sin(phase) * size.height / 10));
            cv::circle(frame, centre, radius, cv::Scalar(30 + place * 15, 200 - place * 10, 230), cv::FILLED);
        }
        // New grain for each frame, so that pixels change between the balls too and no frame
        // simply repeats the last.
        cv::Mat grain(frame.size(), CV_8SC3);
        rng.fill(grain, cv::RNG::NORMAL, 0, 2.0);
        cv::add(frame, grain, frame, cv::noArray(), CV_8UC3);
        frames.push_back(frame);
    }
    return frames;
}

// The result of one session, summed over its cameras. Frames expected less frames written are the
// missing ones; `dropped` is the part the sources themselves counted as lost.
struct Recorded {
    long long expected = 0;
    long long wallExpected = 0;
    long long written = 0;
    long long dropped = 0;
    double cpuPerFrameMs = 0;
    double seconds = 0;
};

Recorded RunSession(const Input& input, cv::Size size, int cameras, int seconds,
                    bool motion, bool faces, const std::string& recordFolder)
{
    // Keys beyond the wanted cameras are emptied, or the streams of an earlier, larger run would
    // still be configured. The value "bench" only has to be there: the factory below ignores the
    // choice it is handed.
    for (int i = 0; i < std::max(cameras, 200); ++i) {
        g_settings.WriteString("camera", "stream" + std::to_string(i), i < cameras ? "bench" : "");
    }
    PrepareRecording(kRate, recordFolder);
    g_settings.WriteInt("detect", "motion", motion ? 1 : 0);
    g_settings.WriteInt("detect", "face", faces ? 1 : 0);
    // Comes after the last write and before the session is made, so that one load takes in the
    // recording and detection values together.
    g_settings.Load();
    // Shared by all cameras of the session, so `arrived` is their sum.
    const auto stats = std::make_shared<CameraStats>();
    MonitorSession session(g_settings, SessionHooks{});
    // Captures by reference, and CameraBuffers keeps a reference to the input as well. Both hold
    // because the input, size and stats all outlive the session, which is declared after them.
    session.m_sourceFactory = [&](const CameraChoice&) -> std::unique_ptr<FrameSource> {
        return std::make_unique<CameraBuffers>(input, size.width, size.height, kRate, stats);
    };
    // Taken before the session starts, so the cost per frame includes starting and stopping; a
    // longer run spreads that over more frames.
    const double cpuBefore = ProcessCpuMs();
    const auto started = std::chrono::steady_clock::now();
    session.StartSession(session.m_silentSelection());
    RunEventsFor(seconds * 1000);
    session.StopAndWait();
    // Events go on being served until the session reports itself stopped; the totals are read
    // after that.
    while (session.m_bStopped == 0) {
        RunEventsFor(20);
    }
    Recorded recorded;
    recorded.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const ChannelTotals& totals : session.LastTotals()) {
        recorded.written += static_cast<long long>(totals.framesWritten);
        recorded.dropped += static_cast<long long>(totals.droppedAtSource);
    }
    // What the cameras delivered while open, less the one frame per camera
    // that goes to the size probe; and what the whole run's time would hold,
    // which also counts the moments before each camera was opened.
    recorded.expected = stats->arrived.load() - cameras;
    // Whole frames are taken per camera before multiplying: 10.5 s at 15 fps is 157, so 4 cameras
    // give 628 - 4 = 624.
    recorded.wallExpected = static_cast<long long>(recorded.seconds * kRate) * cameras - cameras;
    // CPU of the whole process over the frames of all cameras; 0 when nothing was written, to
    // avoid dividing by zero.
    recorded.cpuPerFrameMs = recorded.written > 0 ? (ProcessCpuMs() - cpuBefore) / recorded.written : 0;
    QDir(QString::fromStdString(recordFolder)).removeRecursively();
    return recorded;
}

void RunFaces(const Options& options, const std::string& folder)
{
    const cv::Size size(1280, 720);
    // Built once, outside the measured sessions, so making the pictures adds nothing to the CPU
    // per frame.
    const Input input = MakeInput("yuyv", WorstCaseScene(size, kDistinctFrames));
    std::printf("\nCPU per recorded frame, worst-case scene (1280x720 YUYV at %d fps, something moving in every part of "
                "the picture), %d s each, best of 3\n", kRate, options.seconds);
    std::printf("%-22s %10s %10s\n", "detection", "ms/frame", "missing");
    // Larger than any real cost, so the first round replaces it.
    double motionOnly = 1e9;
    double withFaces = 1e9;
    long long missing[2] = {0, 0};
    // The two variants alternate, so a slow change in the machine's speed or load touches both
    // about equally.
    for (int round = 0; round < 3; ++round) {
        const Recorded motion = RunSession(input, size, 1, options.seconds, true, false, folder + "/rec/");
        const Recorded faces = RunSession(input, size, 1, options.seconds, true, true, folder + "/rec/");
        // Each round too, for the spread.
        std::printf("  round %d: motion %.2f, motion and faces %.2f ms/frame (%+.0f %%)\n", round + 1,
                    motion.cpuPerFrameMs, faces.cpuPerFrameMs,
                    100.0 * (faces.cpuPerFrameMs - motion.cpuPerFrameMs) / motion.cpuPerFrameMs);
        std::fflush(stdout);
        // The lowest cost is kept, since other work on the machine mostly adds to it, but the
        // highest loss, so that one bad round still shows in the table.
        motionOnly = std::min(motionOnly, motion.cpuPerFrameMs);
        withFaces = std::min(withFaces, faces.cpuPerFrameMs);
        // Held at 0, as the expected count is an estimate that the written frames may exceed.
        missing[0] = std::max(missing[0], std::max(0LL, motion.expected - motion.written));
        missing[1] = std::max(missing[1], std::max(0LL, faces.expected - faces.written));
    }
    std::printf("%-22s %10.2f %10lld\n", "motion", motionOnly, missing[0]);
    std::printf("%-22s %10.2f %10lld\n", "motion and faces", withFaces, missing[1]);
    // With 2.00 ms for motion and 2.50 with faces, this prints 0.50 ms and +25 %.
    std::printf("faces add %.2f ms per frame: %+.0f %%\n", withFaces - motionOnly,
                100.0 * (withFaces - motionOnly) / motionOnly);
    std::fflush(stdout);
}

void RunMany(const Options& options, const std::string& folder)
{
    const cv::Size size(640, 480);
    // One set of buffers serves all the cameras by reference, so their number does not multiply
    // the pre-made pictures in memory.
    const Input input = MakeInput("yuyv", WorstCaseScene(size, kDistinctFrames));
    std::printf("\n%d cameras of 640x480 YUYV at %d fps, pre-made buffers through the real path, motion and faces on "
                "(the defaults), %d s; each source holds %.1f s of frames\n",
                options.cameras, kRate, options.manySeconds, kSourceSlack.count() / 1000.0);
    // A single session, unlike the three rounds of RunFaces: the question here is whether frames
    // go missing under load, with the cost beside it.
    const Recorded recorded = RunSession(input, size, options.cameras, options.manySeconds, true, true, folder + "/rec/");
    std::printf("%-10s %10s %10s %10s %14s %10s\n", "cameras", "expected", "recorded", "missing", "dropped by src",
                "ms/frame");
    std::printf("%-10d %10lld %10lld %10lld %14lld %10.2f\n", options.cameras, recorded.expected, recorded.written,
                std::max(0LL, recorded.expected - recorded.written), recorded.dropped, recorded.cpuPerFrameMs);
    // Frames "before the cameras were opened" are those the elapsed time would hold less those
    // delivered while open, held at 0.
    std::printf("(%.1f s from the start to the last camera's end, %lld frames at %d fps, %lld of them before "
                "the cameras were opened; expected: what the cameras delivered while open; CPU of this process over "
                "all %d cameras)\n",
                recorded.seconds, recorded.wallExpected, kRate, std::max(0LL, recorded.wallExpected - recorded.expected),
                options.cameras);
}

}  // namespace

int RunLightBench(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    // Needs no event loop, as it only starts child processes and sleeps, so it can run before the
    // application object exists. An --only value that names no run skips all three.
    if (options.only.empty() || options.only == "memory") {
        RunMemory(options);
    }
    // Has to exist before RunSession, whose waits run a Qt event loop.
    QCoreApplication application(argc, argv);
    // Silences the program's info and debug messages, which would break up the tables; warnings
    // still come through.
    QLoggingCategory::setFilterRules(QStringLiteral("lumvex.*.info=false\nlumvex.*.debug=false"));
    QTemporaryDir scratch;
    // Affects just the QSettings objects created after it, so it has to stand before the first
    // session writes its settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.filePath(QStringLiteral("config")));
    const std::string folder = scratch.path().toStdString();
    if (options.only.empty() || options.only == "faces") {
        RunFaces(options, folder);
    }
    if (options.only.empty() || options.only == "many") {
        RunMany(options, folder);
    }
    // Returned even when frames are missing: the outcome is in the printed tables, not in the exit
    // code.
    return 0;
}
