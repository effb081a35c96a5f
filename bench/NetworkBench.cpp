#include "bench/NetworkBench.h"

#include "camera/NetworkSource.h"
#include "detect/MotionDetector.h"
#include "record/MatroskaWriter.h"
#include "tests/RtspCamera.h"

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <memory>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

std::atomic<bool> g_stop{false};

// utime + stime of a process, in seconds, from /proc.
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) {
            user = std::strtoull(field.c_str(), nullptr, 10);
        } else if (number == 15) {
            system = std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident memory of a process, and its peak, in MiB.
std::pair<double, double> ProcessMemoryMiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    double resident = 0;
    double peak = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            resident = std::atof(line.c_str() + 6) / 1024.0;
        } else if (line.rfind("VmHWM:", 0) == 0) {
            peak = std::atof(line.c_str() + 6) / 1024.0;
        }
    }
    return {resident, peak};
}

double ThreadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

off_t FileBytes(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

struct Options {
    std::string size = "1920x1080";
    int rate = 25;
    int seconds = 20;
    std::string audio = "none";
    bool motion = false;
    bool decode = false;
    int cameras = 1;
    std::string pattern = "ball";
    std::string pin;   // cores the recorder is kept on ("0,1")
    int ffmpegs = 1;   // ffmpeg copies run beside it
    int warmup = 6;
};

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--size" && hasValue) {
            options.size = argv[++i];
        } else if (argument == "--rate" && hasValue) {
            options.rate = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--seconds" && hasValue) {
            options.seconds = std::max(3, std::atoi(argv[++i]));
        } else if (argument == "--audio" && hasValue) {
            options.audio = argv[++i];
        } else if (argument == "--pattern" && hasValue) {
            options.pattern = argv[++i];
        } else if (argument == "--cameras" && hasValue) {
            options.cameras = std::clamp(std::atoi(argv[++i]), 1, 64);
        } else if (argument == "--pin" && hasValue) {
            options.pin = argv[++i];
        } else if (argument == "--ffmpeg" && hasValue) {
            options.ffmpegs = std::clamp(std::atoi(argv[++i]), 0, 64);
        } else if (argument == "--warmup" && hasValue) {
            options.warmup = std::clamp(std::atoi(argv[++i]), 2, 60);
        } else if (argument == "--motion") {
            options.motion = true;
        } else if (argument == "--network-decode") {
            options.decode = true;
        }
    }
    return options;
}

// What decoding costs in each mode: CPU of the decoding thread per picture.
int RunDecodeCost(RtspCamera& camera, const Options& options)
{
    struct Mode {
        const char* name;
        const char* path;
        NetworkSource::DecodeMode mode;
    };
    const Mode modes[] = {
        {"every frame", "/cam", NetworkSource::DecodeMode::EveryFrame},
        {"light", "/cam", NetworkSource::DecodeMode::Light},
        {"key frames only", "/cam", NetworkSource::DecodeMode::KeyFramesOnly},
        {"sub-stream, every frame", "/sub", NetworkSource::DecodeMode::EveryFrame},
    };
    std::printf("decoding %s H.264 at %d fps (sub-stream 320x240), %d s each, one thread\n", options.size.c_str(),
                options.rate, options.seconds);
    std::printf("%-26s %10s %12s %14s %16s\n", "mode", "pictures", "packets", "ms/picture", "% of a core");
    for (const Mode& mode : modes) {
        NetworkSource source(camera.Address(mode.path), {}, {.sound = false});
        if (!source.Open()) {
            std::printf("%-26s cannot open: %s\n", mode.name, source.Error().c_str());
            continue;
        }
        source.SetDecodeMode(mode.mode);
        int pictures = 0;
        int packets = 0;
        double decodingMs = 0;
        YuvFrame picture;
        const auto warm = std::chrono::steady_clock::now() + 2s;
        const auto until = warm + std::chrono::seconds(options.seconds);
        for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
            MediaPacket packet;
            if (source.Read(packet) != NetworkSource::ReadResult::Packet) {
                break;
            }
            const double before = ThreadCpuMs();
            const bool decoded = source.Decode(packet, picture);
            if (now >= warm) {
                decodingMs += ThreadCpuMs() - before;
                pictures += decoded ? 1 : 0;
                ++packets;
            }
        }
        std::printf("%-26s %10d %12d %14.2f %15.1f%%\n", mode.name, pictures, packets,
                    pictures > 0 ? decodingMs / pictures : 0.0, decodingMs / (options.seconds * 10.0));
    }
    return 0;
}

}  // namespace

namespace {

struct Recorded {
    int64_t video = 0;
    int64_t audio = 0;
    long looked = 0;
    bool failed = false;
};

// One camera: its stream copied into `file`, and with `sub` its sub-stream
// decoded for motion on a thread of its own, as a camera's second source would be.
void RecordOne(const std::string& address, const std::string& file, const std::string& sub, Recorded& recorded)
{
    std::jthread motion;
    std::atomic<long> looked{0};
    if (!sub.empty()) {
        motion = std::jthread([&sub, &looked, &recorded](std::stop_token stop) {
            NetworkSource source(sub, [&stop] { return stop.stop_requested() || g_stop.load(); }, {.sound = false});
            if (!source.Open()) {
                std::fprintf(stderr, "sub-stream: %s\n", source.Error().c_str());
                recorded.failed = true;
                return;
            }
            MotionDetector detector;
            YuvFrame picture;
            while (!stop.stop_requested() && !g_stop.load()) {
                MediaPacket packet;
                if (source.Read(packet) != NetworkSource::ReadResult::Packet) {
                    return;
                }
                if (source.Decode(packet, picture)) {
                    detector.Look(picture.y);
                    ++looked;
                }
            }
        });
    }
    NetworkSource source(address, [] { return g_stop.load(); });
    MatroskaWriter writer;
    if (!source.Open() || writer.Open(file, source.Tracks()) != MatroskaWriter::OpenResult::Opened) {
        std::fprintf(stderr, "cannot record %s: %s\n", source.ShownAddress().c_str(), source.Error().c_str());
        recorded.failed = true;
        return;
    }
    while (!g_stop.load()) {
        MediaPacket packet;
        if (source.Read(packet) != NetworkSource::ReadResult::Packet) {
            recorded.failed = !g_stop.load();
            break;
        }
        if (writer.Write(packet) == MatroskaWriter::WriteResult::Failed) {
            recorded.failed = true;
            break;
        }
    }
    recorded.failed = !writer.Close() || recorded.failed;
    recorded.video = writer.VideoPacketsWritten();
    recorded.audio = writer.AudioPacketsWritten();
    motion = {};
    recorded.looked = looked.load();
}

}  // namespace

int RunNetworkRecorder(int argc, char** argv)
{
    // --network-recorder URL FILE-PREFIX CAMERAS [SUB-URL]
    if (argc < 5) {
        return 2;
    }
    std::signal(SIGTERM, [](int) { g_stop = true; });
    const std::string address = argv[2];
    const std::string prefix = argv[3];
    const int cameras = std::clamp(std::atoi(argv[4]), 1, 64);
    const std::string sub = argc >= 6 ? argv[5] : "";
    // What the process holds before any camera: the libraries, not the cameras.
    std::printf("%.2f\n", ProcessMemoryMiB(::getpid()).first);
    std::fflush(stdout);
    std::vector<Recorded> recorded(static_cast<size_t>(cameras));
    {
        std::vector<std::jthread> threads;
        for (int camera = 0; camera < cameras; ++camera) {
            threads.emplace_back([&, camera] {
                RecordOne(address, prefix + std::to_string(camera) + ".mkv", sub, recorded[camera]);
            });
        }
    }
    Recorded total;
    for (const Recorded& one : recorded) {
        total.video += one.video;
        total.audio += one.audio;
        total.looked += one.looked;
        total.failed = total.failed || one.failed;
    }
    std::printf("%lld %lld %ld\n", static_cast<long long>(total.video), static_cast<long long>(total.audio),
                total.looked);
    return total.failed ? 1 : 0;
}

namespace {

// What ffprobe says of a recording's pictures: how many, and how many
// steps between two of them are wider than one and a half usual steps (a
// lost picture leaves such a gap).
struct PictureCount {
    long pictures = 0;
    long gaps = 0;
};

PictureCount CountPictures(const std::string& file)
{
    ChildProcess probe({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                        "csv=p=0", file});
    probe.Wait(60s);
    std::vector<double> times;
    std::istringstream lines(probe.Output());
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            times.push_back(std::atof(line.c_str()));
        }
    }
    std::sort(times.begin(), times.end());
    PictureCount count;
    count.pictures = static_cast<long>(times.size());
    std::vector<double> steps;
    for (size_t i = 1; i < times.size(); ++i) {
        steps.push_back(times[i] - times[i - 1]);
    }
    if (!steps.empty()) {
        std::vector<double> sorted = steps;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double usual = sorted[sorted.size() / 2];
        for (const double step : steps) {
            count.gaps += step > usual * 1.5 ? 1 : 0;
        }
    }
    return count;
}

std::vector<std::string> FilesUnder(const std::string& folder, const std::string& extension)
{
    std::vector<std::string> files;
    ChildProcess find({"find", folder, "-name", "*" + extension, "-type", "f"});
    find.Wait(30s);
    std::istringstream lines(find.Output());
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            files.push_back(line);
        }
    }
    return files;
}

// The settings of a recorder of `cameras` copies of the camera, each recorded as it sends.
void WriteSettings(const std::string& configFolder, const std::string& recordFolder, const std::string& address,
                   const std::string& sub, int cameras, bool motion)
{
    const std::string folder = configFolder + "/应用程序向导生成的本地应用程序";
    ::mkdir(configFolder.c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    std::ofstream out(folder + "/Orvane摄像头监控录像软件2016.conf");
    out << "[main]\nsavepath=" << recordFolder << "\nrinterval=0\n[detect]\nmotion=" << (motion ? 1 : 0)
        << "\nface=0\n[camera]\n";
    for (int camera = 0; camera < cameras; ++camera) {
        out << "stream" << camera << "=" << address << "\nstreamcopy" << camera << "=1\n";
        if (!sub.empty()) {
            out << "streamsub" << camera << "=" << sub << "\n";
        }
    }
}

}  // namespace

int RunNetworkBench(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    if (!RtspCamera::ToolThere()) {
        std::fprintf(stderr, "the RTSP camera tool is not at %s\n", RtspCamera::Tool().c_str());
        return 1;
    }
    RtspCamera camera({.size = options.size,
                       .rate = options.rate,
                       .audio = options.audio,
                       .sub = options.motion || options.decode ? "320x240" : "",
                       .pattern = options.pattern});
    if (!camera.Ready()) {
        std::fprintf(stderr, "the RTSP camera did not start: %s\n", camera.Errors().c_str());
        return 1;
    }
    if (options.decode) {
        return RunDecodeCost(camera, options);
    }
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) {
        return 1;
    }
    std::string program = self;
    program = program.substr(0, program.rfind('/'));
    program = program.substr(0, program.rfind('/')) + "/lumvex";

    QTemporaryDir scratch;
    const std::string root = scratch.path().toStdString();
    const auto runRecorder = [&](const std::string& name, const std::string& address, int cameras,
                                 const std::string& sub) {
        const std::string config = root + "/" + name + "-config";
        const std::string records = root + "/" + name;
        ::mkdir(records.c_str(), 0700);
        WriteSettings(config, records, address, sub, cameras, options.motion);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        std::vector<std::string> arguments = {program, "--headless"};
        if (!options.pin.empty()) {
            arguments.insert(arguments.begin(), {"taskset", "-c", options.pin});
        }
        auto recorder = std::make_unique<ChildProcess>();
        recorder->Start(arguments, root + "/" + name + ".log");
        return recorder;
    };
    // What the program holds with a camera that never answers: the libraries, not a camera.
    double baseline = 0;
    {
        auto idle = runRecorder("idle", "rtsp://127.0.0.1:9/none", 1, "");
        std::this_thread::sleep_for(5s);
        baseline = ProcessMemoryMiB(idle->Pid()).first;
        idle->Signal(SIGTERM);
        idle->Wait(20s);
    }
    auto recorder = runRecorder("ours", camera.Address(), options.cameras, options.motion ? camera.Address("/sub") : "");
    std::vector<std::unique_ptr<ChildProcess>> ffmpegs;
    for (int index = 0; index < options.ffmpegs; ++index) {
        ffmpegs.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            "ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", camera.Address(), "-c", "copy", "-y",
            scratch.filePath(QStringLiteral("ffmpeg-%1.mkv").arg(index)).toStdString()}));
    }
    std::printf("%d x %s H.264 at %d fps%s from rtsp-camera.py%s, recorded by lumvex --headless%s (stream copy); "
                "%d s measured after %d s of start-up; ours and %d ffmpeg at once\n",
                options.cameras, options.size.c_str(), options.rate,
                options.audio != "none" ? (" with " + options.audio).c_str() : "",
                options.motion ? ", motion from its 320x240 sub-stream" : ", motion off",
                options.pin.empty() ? "" : (" on cores " + options.pin).c_str(), options.seconds, options.warmup,
                options.ffmpegs);
    const auto pump = [&](std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            recorder->Pump(10ms);
            for (auto& ffmpeg : ffmpegs) {
                ffmpeg->Pump(0ms);
            }
        }
    };
    const auto ffmpegCpu = [&ffmpegs] {
        double total = 0;
        for (auto& ffmpeg : ffmpegs) {
            total += ProcessCpuSeconds(ffmpeg->Pid());
        }
        return total;
    };
    pump(std::chrono::seconds(options.warmup));
    const double oursBefore = ProcessCpuSeconds(recorder->Pid());
    const double theirsBefore = ffmpegCpu();
    pump(std::chrono::seconds(options.seconds));
    const double oursCpu = ProcessCpuSeconds(recorder->Pid()) - oursBefore;
    const double theirsCpu = ffmpegCpu() - theirsBefore;
    const auto [oursResident, oursPeak] = ProcessMemoryMiB(recorder->Pid());
    const double theirsResident = ffmpegs.empty() ? 0 : ProcessMemoryMiB(ffmpegs.front()->Pid()).first;
    recorder->Signal(SIGTERM);
    for (auto& ffmpeg : ffmpegs) {
        ffmpeg->Signal(SIGINT);
    }
    const int recorderExit = recorder->Wait(60s);
    for (auto& ffmpeg : ffmpegs) {
        ffmpeg->Wait(20s);
    }
    if (recorderExit != 0) {
        std::fprintf(stderr, "lumvex --headless ended with %d (log in %s/ours.log)\n", recorderExit, root.c_str());
    }
    long pictures = 0;
    long gaps = 0;
    long shortest = -1;
    const std::vector<std::string> files = FilesUnder(root + "/ours", ".mkv");
    for (const std::string& file : files) {
        const PictureCount count = CountPictures(file);
        pictures += count.pictures;
        gaps += count.gaps;
        shortest = shortest < 0 ? count.pictures : std::min(shortest, count.pictures);
    }
    long theirPictures = 0;
    for (int index = 0; index < options.ffmpegs; ++index) {
        theirPictures += CountPictures(scratch.filePath(QStringLiteral("ffmpeg-%1.mkv").arg(index)).toStdString()).pictures;
    }
    const double seconds = options.seconds;
    const double cameras = options.cameras;
    const double oursPerCamera = 100.0 * oursCpu / seconds / cameras;
    const double theirsPerCamera = options.ffmpegs > 0 ? 100.0 * theirsCpu / seconds / options.ffmpegs : 0;
    std::printf("%-40s %12s %34s\n", "", "% of a core", "MiB resident");
    std::printf("%-40s %11.2f%% %9.1f (a camera: %.1f, at peak %.1f, over %.1f without one)\n",
                options.motion ? "lumvex --headless, motion from sub-stream" : "lumvex --headless, motion off",
                oursPerCamera, oursResident, (oursResident - baseline) / cameras, (oursPeak - baseline) / cameras,
                baseline);
    if (options.ffmpegs > 0) {
        std::printf("%-40s %11.2f%% %9.1f\n", "ffmpeg -rtsp_transport tcp -c copy", theirsPerCamera, theirsResident);
        std::printf("ratio (ours / ffmpeg, a camera): CPU %.2fx\n", theirsPerCamera > 0 ? oursPerCamera / theirsPerCamera : 0.0);
    }
    std::printf("recorded %zu file(s), %ld pictures (fewest in a file %ld), %ld gap(s) where a picture is missing; "
                "ffmpeg %ld pictures\n",
                files.size(), pictures, shortest, gaps, theirPictures);
    return recorderExit == 0 ? 0 : 1;
}
