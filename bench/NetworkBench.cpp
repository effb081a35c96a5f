/*
 * Runs a set of child processes against one local RTSP camera and compares the CPU and memory they
 * use. RunNetworkBench parses the options, starts the camera and either hands over to
 * RunDecodeCost or runs recorders and ffmpeg copies side by side. Each run goes through a fixed
 * order: start, warm up, first CPU reading, measured stretch, second reading, stop, and only then
 * a count of the pictures in the finished files. RunNetworkRecorder is a separate entry point that
 * records in its own process through RecordOne, one thread a camera, until g_stop is set.
 */
#include "bench/NetworkBench.h"

#include "bench/BenchCommon.h"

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
#include <map>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// Set by the SIGTERM handler of RunNetworkRecorder and polled by the loops of RecordOne and by the
// callbacks given to its sources. It goes from false to true once and is not set back.
std::atomic<bool> g_stop{false};

// utime + stime of a process, in seconds, from /proc (whole clock ticks, its
// ended threads included).
double ProcessTickSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The name in parentheses may itself hold spaces and parentheses, so the fields are counted
    // from the last closing one. With "7 (a) b) S 1" the text read on begins at "S".
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Skips the parenthesis and the space after it, so the first field read is the state, number
    // 3.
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
    // The kernel counts both in clock ticks: 250 ticks at 100 a second are 2.5 s.
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The same for the whole process; threads that ended are not in it (the
// recorders keep theirs for the whole run), whole ticks when /proc has no
// schedstat.
double ProcessCpuSeconds(pid_t pid)
{
    const auto threads = ThreadCpuSeconds(pid);
    // An empty map means that there are no figures for single threads, so the coarser count in
    // ticks stands in.
    if (threads.empty()) {
        return ProcessTickSeconds(pid);
    }
    double seconds = 0;
    for (const auto& [id, thread] : threads) {
        seconds += thread.seconds;
    }
    return seconds;
}

// Defaults of a run. Parse keeps seconds and cameras above zero, and the percentages later divide
// by both without a check of their own.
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
    int runs = 1;
    double gopSeconds = 1.0;
    // What each recorder run side by side does: "off" (motion off), "moving"
    // (motion from the sub-stream, the test picture's ball moving all the
    // time), "still" (the same with every cell masked: nothing ever moves).
    std::vector<std::string> kinds{"off"};
};

std::vector<std::string> SplitKinds(const std::string& text)
{
    std::vector<std::string> kinds;
    std::istringstream parts(text);
    // An unknown or empty item is reported and dropped while the rest still counts:
    // "off,walk,still" gives off and still. The order given is kept and becomes the order of the
    // rows in the tables.
    for (std::string kind; std::getline(parts, kind, ',');) {
        if (kind == "off" || kind == "moving" || kind == "still") {
            kinds.push_back(kind);
        } else {
            std::fprintf(stderr, "--kinds: %s is none of off, moving, still\n", kind.c_str());
        }
    }
    // The list is never empty, so at least one recorder is started in each run.
    return kinds.empty() ? std::vector<std::string>{"off"} : kinds;
}

Options Parse(int argc, char** argv)
{
    Options options;
    // Unknown arguments are passed over silently, and so is an option that needs a value but comes
    // last. Taking a value moves i on, so the value is not read as an option. Text that is no
    // number becomes 0 through atoi and is then raised to the lowest value allowed.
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
        } else if (argument == "--runs" && hasValue) {
            options.runs = std::clamp(std::atoi(argv[++i]), 1, 50);
        } else if (argument == "--gop" && hasValue) {
            options.gopSeconds = std::clamp(std::atof(argv[++i]), 0.2, 20.0);
        } else if (argument == "--kinds" && hasValue) {
            // This option, --both and --motion each replace the whole list, so the last one on the
            // command line wins.
            options.kinds = SplitKinds(argv[++i]);
        } else if (argument == "--both") {
            options.kinds = {"off", "moving"};
        } else if (argument == "--motion") {
            options.kinds = {"moving"};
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
        // Each mode gets a connection and a decoder state of its own, so nothing carries over from
        // the mode before. A mode that cannot open is reported and left out, and the others still
        // run.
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
        // For the first two seconds packets are decoded but not counted, which keeps the start of
        // the stream out of the figures. The measured time comes after that, so a mode takes about
        // two seconds longer than --seconds.
        const auto warm = std::chrono::steady_clock::now() + 2s;
        const auto until = warm + std::chrono::seconds(options.seconds);
        for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
            MediaPacket packet;
            if (source.Read(packet) != NetworkSource::ReadResult::Packet) {
                break;
            }
            // Only the CPU of this thread around Decode is taken; receiving the packet and waiting
            // for it stay outside.
            const double before = ThreadCpuMs();
            const bool decoded = source.Decode(packet, picture);
            // A packet that gives no picture still adds its time and counts as a packet. The cost
            // of packets without a picture is therefore spread over the pictures that do come out.
            if (now >= warm) {
                decodingMs += ThreadCpuMs() - before;
                pictures += decoded ? 1 : 0;
                ++packets;
            }
        }
        // The last column turns milliseconds into a share of a core: seconds * 1000 ms are 100 %,
        // hence the 10. With 20 s, 400 ms of decoding are 400 / 200 = 2 %. The check for zero
        // pictures avoids a division by zero.
        std::printf("%-26s %10d %12d %14.2f %15.1f%%\n", mode.name, pictures, packets,
                    pictures > 0 ? decodingMs / pictures : 0.0, decodingMs / (options.seconds * 10.0));
    }
    return 0;
}

}  // namespace

namespace {

// Result of one camera: packets written for video and audio, pictures given to the motion
// detector, and whether anything went wrong. RunNetworkRecorder adds them up.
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
            // The callback turns true on either way of stopping: the stop token, when RecordOne
            // itself is done, or g_stop, when the whole process is to end.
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
                    // The detector gets only the y plane of the picture. Its answer is not used,
                    // because what is wanted here is the work it costs.
                    detector.Look(picture.y);
                    ++looked;
                }
            }
        });
    }
    NetworkSource source(address, [] { return g_stop.load(); });
    MatroskaWriter writer;
    // The order matters: the writer is opened with the tracks of the source, which must be open by
    // then. If the source fails, the writer is not opened at all.
    if (!source.Open() || writer.Open(file, source.Tracks()) != MatroskaWriter::OpenResult::Opened) {
        std::fprintf(stderr, "cannot record %s: %s\n", source.ShownAddress().c_str(), source.Error().c_str());
        recorded.failed = true;
        return;
    }
    while (!g_stop.load()) {
        MediaPacket packet;
        if (source.Read(packet) != NetworkSource::ReadResult::Packet) {
            // The end of the stream is a failure unless a stop was asked for, since a camera is
            // expected to send until then.
            recorded.failed = !g_stop.load();
            break;
        }
        // Only Failed ends the recording; after any other result the loop goes on with the next
        // packet.
        if (writer.Write(packet) == MatroskaWriter::WriteResult::Failed) {
            recorded.failed = true;
            break;
        }
    }
    // Close stands first so that it runs even when recording has already failed; the other way
    // round, the || would skip it.
    recorded.failed = !writer.Close() || recorded.failed;
    recorded.video = writer.VideoPacketsWritten();
    recorded.audio = writer.AudioPacketsWritten();
    // Assigning an empty jthread asks the old one to stop and joins it. The count on the next line
    // is therefore final.
    motion = {};
    recorded.looked = looked.load();
}

}  // namespace

// Prints two lines to standard output: the resident MiB before any camera, then, once all have
// ended, the video packets, audio packets and pictures looked at. Returns 2 when arguments are
// missing, 1 when any camera failed and 0 otherwise.
int RunNetworkRecorder(int argc, char** argv)
{
    // --network-recorder URL FILE-PREFIX CAMERAS [SUB-URL]
    if (argc < 5) {
        return 2;
    }
    // Installed before the first thread starts, so that an early SIGTERM ends the recording in
    // order instead of killing the process. The handler does nothing but set the flag.
    std::signal(SIGTERM, [](int) { g_stop = true; });
    const std::string address = argv[2];
    const std::string prefix = argv[3];
    const int cameras = std::clamp(std::atoi(argv[4]), 1, 64);
    const std::string sub = argc >= 6 ? argv[5] : "";
    // What the process holds before any camera: the libraries, not the cameras.
    std::printf("%.2f\n", ProcessMemoryMiB(::getpid()).first);
    // Standard output is buffered in blocks when it goes to a pipe; without the flush a reader
    // would get this line only at the end.
    std::fflush(stdout);
    // Has its full size before the threads start, because each of them keeps a reference to its
    // own element and growing the vector would move them.
    std::vector<Recorded> recorded(static_cast<size_t>(cameras));
    {
        // The block ends by joining all threads, so the sums below read finished results. The stop
        // request of the jthread destructor has no effect here, since the function takes no stop
        // token; the threads end through g_stop or an error.
        std::vector<std::jthread> threads;
        for (int camera = 0; camera < cameras; ++camera) {
            // The number is captured by value because the loop goes on changing it while the
            // thread runs. With the prefix "out" the files are out0.mkv, out1.mkv and so on.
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

// Reads the time of each video packet and decodes nothing. A file that gives no output counts as 0
// pictures and 0 gaps.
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
    // Packets lie in the file in decoding order, which can differ from the order of display;
    // unsorted times could give negative steps and false gaps.
    std::sort(times.begin(), times.end());
    PictureCount count;
    count.pictures = static_cast<long>(times.size());
    std::vector<double> steps;
    for (size_t i = 1; i < times.size(); ++i) {
        steps.push_back(times[i] - times[i - 1]);
    }
    if (!steps.empty()) {
        std::vector<double> sorted = steps;
        // The usual step is the median, which a few wide gaps hardly move, unlike a mean. At 25
        // fps it is 0.04 s, so the limit is 0.06 s: one lost picture leaves 0.08 s and counts. Two
        // lost in a row leave 0.12 s, which is still one gap.
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double usual = sorted[sorted.size() / 2];
        for (const double step : steps) {
            count.gaps += step > usual * 1.5 ? 1 : 0;
        }
    }
    return count;
}

// Searches subfolders too, so the caller need not know how the recorder arranges its files. The
// paths come back in the order in which find meets them.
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
                   const std::string& sub, int cameras, bool motion, bool masked)
{
    std::ostringstream out;
    out << "[main]\nsavepath=" << recordFolder << "\nrinterval=0\n[detect]\nmotion=" << (motion ? 1 : 0)
        << "\nface=0\n[camera]\n";
    // Each camera has its own number in the keys but the same address, so the recorder opens a
    // separate stream for each copy.
    for (int camera = 0; camera < cameras; ++camera) {
        out << "stream" << camera << "=" << address << "\nstreamcopy" << camera << "=1\n";
        if (!sub.empty()) {
            out << "streamsub" << camera << "=" << sub << "\n";
        }
    }
    // One group for each of the kZoneRows rows covers the whole picture. Motion detection stays
    // switched on, so its cost is still measured while no cell can report movement.
    for (int camera = 0; camera < cameras && masked; ++camera) {
        out << "[cam-stream" << camera << "]\nmask=";
        for (int row = 0; row < kZoneRows; ++row) {
            out << "ffff";
        }
        out << "\n";
    }
    WriteProgramSettings(configFolder, out.str());
}

}  // namespace


namespace {

// "1.23 (1.10-1.31)": the median of the runs and their spread.
std::string MedianAndSpread(const std::vector<double>& values, const char* format)
{
    // Happens for the ratios when no ffmpeg ran, as there is nothing to divide by.
    if (values.empty()) {
        return "-";
    }
    char text[128];
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // The format of one number is repeated to make the whole one: "%.2f" becomes "%.2f
    // (%.2f-%.2f)". It must therefore take exactly one double.
    const std::string one = std::string(format) + " (" + format + "-" + format + ")";
    std::snprintf(text, sizeof(text), one.c_str(), Median(values), *low, *high);
    return text;
}

// One lumvex --headless of the run, and what it used.
struct Recorder {
    std::string kind;
    std::unique_ptr<ChildProcess> process;
    std::string folder;
    // CPU of each thread at the end of the warm-up, by thread id; the measured use is the later
    // reading minus this one.
    std::map<long, ThreadCpu> threadsBefore;
    double percent = 0;        // of a core, a camera
    double workerPercent = 0;  // of it, the cameras' own threads
    double subPercent = 0;     // and their sub-streams' threads
    double residentMiB = 0;    // a camera, over the program without one
    double peakMiB = 0;
    long pictures = 0;
    // Fewest pictures in any one file, with -1 as long as no file has been counted. A single
    // camera that fell behind shows here, where the total would hide it.
    long fewest = -1;
    long gaps = 0;
    size_t files = 0;
    int exitCode = 0;
};

}  // namespace

// Returns 1 when the camera or the program cannot be used or when a recorder ended with an error.
// Gaps in the recordings and the exit codes of the ffmpeg copies are reported at most, and do not
// change the result.
int RunNetworkBench(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    const bool wantsSub = std::any_of(options.kinds.begin(), options.kinds.end(),
                                      [](const std::string& kind) { return kind != "off"; });
    if (!RtspCamera::ToolThere()) {
        std::fprintf(stderr, "the RTSP camera tool is not at %s\n", RtspCamera::Tool().c_str());
        return 1;
    }
    RtspCamera camera({.size = options.size,
                       .rate = options.rate,
                       .gopSeconds = options.gopSeconds,
                       .audio = options.audio,
                       .sub = wantsSub || options.decode ? "320x240" : "",
                       .pattern = options.pattern});
    if (!camera.Ready()) {
        std::fprintf(stderr, "the RTSP camera did not start: %s\n", camera.Errors().c_str());
        return 1;
    }
    if (options.decode) {
        // Decoding is measured inside this process, so this path needs neither the lumvex program
        // nor a scratch folder.
        return RunDecodeCost(camera, options);
    }
    const std::string program = LumvexProgramPath();
    if (program.empty()) {
        return 1;
    }

    // Settings, recordings and logs all lie in here and are deleted when this object goes out of
    // scope.
    QTemporaryDir scratch;
    const std::string root = scratch.path().toStdString();
    // Puts "taskset -c CORES" in front of the command. taskset replaces itself with the program,
    // so the process id still belongs to the process being measured.
    const auto pinned = [&options](std::vector<std::string> arguments) {
        if (!options.pin.empty()) {
            arguments.insert(arguments.begin(), {"taskset", "-c", options.pin});
        }
        return arguments;
    };
    const auto runRecorder = [&](const std::string& name, const std::string& address, int cameras,
                                 const std::string& sub, bool motion, bool masked) {
        const std::string config = root + "/" + name + "-config";
        const std::string records = root + "/" + name;
        ::mkdir(records.c_str(), 0700);
        WriteSettings(config, records, address, sub, cameras, motion, masked);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // XDG_CONFIG_HOME is set in the benchmark's own environment and inherited by the child, so
        // it must be set before Start. The next call points it elsewhere, which does not touch a
        // recorder already running.
        auto recorder = std::make_unique<ChildProcess>();
        recorder->Start(pinned({program, "--headless"}), root + "/" + name + ".log");
        return recorder;
    };
    // What the program holds with a camera that never answers: the libraries, not a camera.
    double baseline = 0;
    {
        // Measured alone and ended before the runs begin. Its memory is taken off that of every
        // recorder later, so that the figure for a camera leaves out what the program needs
        // anyway.
        auto idle = runRecorder("idle", "rtsp://127.0.0.1:9/none", 1, "", false, false);
        std::this_thread::sleep_for(5s);
        baseline = ProcessMemoryMiB(idle->Pid()).first;
        idle->Signal(SIGTERM);
        idle->Wait(20s);
    }
    const auto describe = [](const std::string& kind) {
        return kind == "off"      ? std::string("motion off")
               : kind == "moving" ? std::string("motion from sub-stream, ball moving")
                                  : std::string("motion from sub-stream, all still");
    };
    std::string kindsText;
    for (const std::string& kind : options.kinds) {
        kindsText += (kindsText.empty() ? "" : "; ") + describe(kind);
    }
    std::printf("%d x %s H.264 at %d fps, a key frame every %.1f s%s from rtsp-camera.py (320x240 sub-stream), "
                "recorded as it sends by lumvex --headless (%s) next to %d ffmpeg -c copy, all at once%s; %d run(s) "
                "of %d s measured after %d s of start-up\n",
                options.cameras, options.size.c_str(), options.rate, options.gopSeconds,
                options.audio != "none" ? (" with " + options.audio).c_str() : "", kindsText.c_str(), options.ffmpegs,
                options.pin.empty() ? "" : (" on cores " + options.pin).c_str(), options.runs, options.seconds,
                options.warmup);

    const size_t kinds = options.kinds.size();
    // These lists are indexed by the position in options.kinds, which the recorders of each run
    // follow too; each run adds one value to a list.
    std::vector<std::vector<double>> percents(kinds);
    std::vector<std::vector<double>> ratios(kinds);
    std::vector<std::vector<double>> residents(kinds);
    std::vector<std::vector<double>> workers(kinds);
    std::vector<std::vector<double>> subs(kinds);
    std::vector<double> theirPercents;
    int failures = 0;
    for (int run = 1; run <= options.runs; ++run) {
        std::vector<Recorder> recorders;
        for (const std::string& kind : options.kinds) {
            Recorder recorder;
            recorder.kind = kind;
            // The run number gives each recorder a fresh folder, such as run2-moving, so the files
            // of an earlier run are not counted again.
            const std::string name = "run" + std::to_string(run) + "-" + kind;
            recorder.folder = root + "/" + name;
            const bool motion = kind != "off";
            recorder.process = runRecorder(name, camera.Address(), options.cameras,
                                           motion ? camera.Address("/sub") : "", motion, kind == "still");
            recorders.push_back(std::move(recorder));
        }
        std::vector<std::unique_ptr<ChildProcess>> ffmpegs;
        std::vector<std::string> copies;
        for (int index = 0; index < options.ffmpegs; ++index) {
            copies.push_back(root + "/ffmpeg-" + std::to_string(run) + "-" + std::to_string(index) + ".mkv");
            ffmpegs.push_back(std::make_unique<ChildProcess>(
                pinned({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", camera.Address(), "-c",
                        "copy", "-y", copies.back()})));
        }
        // Waits for the given time but calls Pump on every child about every 10 ms, instead of
        // leaving them alone for one long sleep.
        const auto pump = [&](std::chrono::milliseconds duration) {
            const auto until = std::chrono::steady_clock::now() + duration;
            while (std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(10ms);
                for (Recorder& recorder : recorders) {
                    recorder.process->Pump(0ms);
                }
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
        // Connecting and starting up fall into this stretch and stay out of the CPU figures,
        // because the first readings are taken after it.
        pump(std::chrono::seconds(options.warmup));
        for (Recorder& recorder : recorders) {
            recorder.threadsBefore = ThreadCpuSeconds(recorder.process->Pid());
        }
        const double theirsBefore = ffmpegCpu();
        pump(std::chrono::seconds(options.seconds));
        const double theirsCpu = ffmpegCpu() - theirsBefore;
        for (Recorder& recorder : recorders) {
            // Turns CPU seconds into percent of a core for one camera. With 20 s and 4 cameras it
            // is 1.25, so 2 s of CPU make 2.5 %.
            const double scale = 100.0 / options.seconds / options.cameras;
            for (const auto& [id, thread] : ThreadCpuSeconds(recorder.process->Pid())) {
                const std::string& name = thread.name;
                const auto before = recorder.threadsBefore.find(id);
                // A thread missing from the first reading started during the measurement, so all
                // its time counts.
                const double used = thread.seconds - (before != recorder.threadsBefore.end() ? before->second.seconds : 0.0);
                recorder.percent += used * scale;
                // The sub-stream's threads are tested first, because their names begin with "cam "
                // as well and would otherwise be added to the cameras' own.
                if (name.rfind("cam ", 0) == 0 && name.find(" sub") != std::string::npos) {
                    recorder.subPercent += used * scale;
                } else if (name.rfind("cam ", 0) == 0) {
                    recorder.workerPercent += used * scale;
                }
            }
            // Must be read before the recorders are told to stop, while the processes still exist
            // and hold their cameras.
            const auto [resident, peak] = ProcessMemoryMiB(recorder.process->Pid());
            recorder.residentMiB = (resident - baseline) / options.cameras;
            recorder.peakMiB = (peak - baseline) / options.cameras;
        }
        // Every process is told to stop before any is waited for; otherwise the later ones would
        // go on recording while the first one ends.
        for (Recorder& recorder : recorders) {
            recorder.process->Signal(SIGTERM);
        }
        for (auto& ffmpeg : ffmpegs) {
            // On SIGINT ffmpeg finishes its file before it ends, so the copy can be counted
            // afterwards.
            ffmpeg->Signal(SIGINT);
        }
        for (Recorder& recorder : recorders) {
            recorder.exitCode = recorder.process->Wait(60s);
            if (recorder.exitCode != 0) {
                ++failures;
                std::fprintf(stderr, "lumvex --headless ended with %d (log in %s.log)\n", recorder.exitCode,
                             recorder.folder.c_str());
            }
        }
        for (auto& ffmpeg : ffmpegs) {
            ffmpeg->Wait(20s);
        }
        // Counting starts only now that all processes have been waited for, so the files are
        // complete and ffprobe takes no CPU during the measurement.
        long theirPictures = 0;
        for (const std::string& copy : copies) {
            theirPictures += CountPictures(copy).pictures;
        }
        // Average of one ffmpeg copy, to set against the figure for one camera of a recorder. It
        // is 0 when none was asked for.
        const double theirs = options.ffmpegs > 0 ? 100.0 * theirsCpu / options.seconds / options.ffmpegs : 0;
        theirPercents.push_back(theirs);
        std::printf("run %d: ffmpeg %.3f%% of a core (%ld pictures)\n", run, theirs, theirPictures);
        for (size_t kind = 0; kind < recorders.size(); ++kind) {
            Recorder& recorder = recorders[kind];
            for (const std::string& file : FilesUnder(recorder.folder, ".mkv")) {
                const PictureCount count = CountPictures(file);
                recorder.pictures += count.pictures;
                recorder.gaps += count.gaps;
                recorder.fewest = recorder.fewest < 0 ? count.pictures : std::min(recorder.fewest, count.pictures);
                ++recorder.files;
            }
            percents[kind].push_back(recorder.percent);
            workers[kind].push_back(recorder.workerPercent);
            subs[kind].push_back(recorder.subPercent);
            residents[kind].push_back(recorder.residentMiB);
            // Without a figure for ffmpeg no ratio is kept, which avoids dividing by zero and
            // leaves a "-" in the table.
            if (theirs > 0) {
                ratios[kind].push_back(recorder.percent / theirs);
            }
            std::printf("  %-38s %.3f%% (%.2fx; camera's thread %.3f, sub-stream's %.3f, the rest %.3f), %.1f MiB a "
                        "camera (peak %.1f), %zu file(s), %ld pictures (fewest %ld), %ld gap(s)\n",
                        describe(recorder.kind).c_str(), recorder.percent, theirs > 0 ? recorder.percent / theirs : 0.0,
                        recorder.workerPercent, recorder.subPercent,
                        recorder.percent - recorder.workerPercent - recorder.subPercent, recorder.residentMiB,
                        recorder.peakMiB, recorder.files, recorder.pictures, recorder.fewest, recorder.gaps);
        }
        std::fflush(stdout);
    }
    std::printf("\nmedian of %d run(s) (lowest-highest), a camera; the program without one holds %.1f MiB\n",
                options.runs, baseline);
    std::printf("%-40s %22s %22s %22s %22s %20s\n", "", "% of a core", "ours / ffmpeg", "camera's thread",
                "sub-stream's thread", "MiB resident");
    // One row for each kind, made of the medians over all runs. The ratio is the median of the
    // ratios of each run, not the quotient of the two medians, so it compares processes that ran
    // at the same time.
    for (size_t kind = 0; kind < kinds; ++kind) {
        std::printf("%-40s %22s %22s %22s %22s %20s\n", describe(options.kinds[kind]).c_str(),
                    MedianAndSpread(percents[kind], "%.3f").c_str(), MedianAndSpread(ratios[kind], "%.2f").c_str(),
                    MedianAndSpread(workers[kind], "%.3f").c_str(), MedianAndSpread(subs[kind], "%.3f").c_str(),
                    MedianAndSpread(residents[kind], "%.1f").c_str());
    }
    if (options.ffmpegs > 0) {
        std::printf("%-40s %22s\n", "ffmpeg -rtsp_transport tcp -c copy", MedianAndSpread(theirPercents, "%.3f").c_str());
    }
    return failures == 0 ? 0 : 1;
}
