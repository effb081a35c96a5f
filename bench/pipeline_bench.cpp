// Runs N live test sources through the real capture-and-recording path, with
// no window, for T seconds, and prints what each source did and what it cost.
//
//   lumvex_bench [--sources N] [--seconds T] [--size WxH] [--rate FPS] [--realtime]
#include "app/ProcessObjects.h"
#include "engine/CCaptureChannel.h"
#include "engine/MonitorSession.h"
#include "engine/MonitorState.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

double CpuMilliseconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

void RunEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    int sources = 4;
    int seconds = 10;
    int width = 640;
    int height = 480;
    int rate = 15;
    bool realTime = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--sources" && hasValue) {
            sources = std::atoi(argv[++i]);
        } else if (argument == "--seconds" && hasValue) {
            seconds = std::atoi(argv[++i]);
        } else if (argument == "--size" && hasValue) {
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        } else if (argument == "--rate" && hasValue) {
            rate = std::atoi(argv[++i]);
        } else if (argument == "--realtime") {
            realTime = true;
        } else {
            std::fprintf(stderr, "usage: %s [--sources N] [--seconds T] [--size WxH] [--rate FPS] [--realtime]\n",
                         argv[0]);
            return 2;
        }
    }

    QCoreApplication application(argc, argv);
    QTemporaryDir scratch;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.filePath(QStringLiteral("config")));
    const std::string recordFolder = scratch.filePath(QStringLiteral("rec/")).toStdString();
    QDir().mkpath(QString::fromStdString(recordFolder));
    g_settings.WriteSavePath(recordFolder);
    g_settings.WriteInt("main", "realtime", realTime ? 1 : 0);
    g_settings.WriteInt("main", "fps", 8);
    g_settings.WriteInt("main", "rinterval", 0);
    for (int i = 0; i < sources; ++i) {
        g_settings.WriteString("camera", "stream" + std::to_string(i),
                               "videotestsrc is-live=true pattern=ball ! video/x-raw,width=" + std::to_string(width) +
                                   ",height=" + std::to_string(height) + ",framerate=" + std::to_string(rate) +
                                   "/1 ! videoconvert ! video/x-raw,format=BGR ! appsink");
    }
    g_settings.Load();

    MonitorSession session(g_settings, SessionHooks{});
    const double cpuBefore = CpuMilliseconds();
    const auto started = std::chrono::steady_clock::now();
    session.StartSession(session.m_silentSelection());
    RunEventsFor(seconds * 1000);

    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = CpuMilliseconds() - cpuBefore;
    uint64_t allRead = 0;
    std::printf("%d source(s), %dx%d at %d fps, %.1f s, real-time writing %s\n", sources, width, height, rate,
                wallSeconds, realTime ? "on" : "off");
    std::printf("%-8s %12s %14s %14s\n", "source", "frames read", "frames written", "frames dropped");
    for (const CCaptureChannel* channel : g_channels) {
        const uint64_t read = channel->m_framesRead.load();
        const uint64_t written = channel->m_framesWritten.load();
        allRead += read;
        std::printf("%-8d %12llu %14llu %14lld\n", channel->m_nDeviceIndex + 1, static_cast<unsigned long long>(read),
                    static_cast<unsigned long long>(written),
                    static_cast<long long>(read) - static_cast<long long>(written));
    }
    RequestStop();
    while (session.m_bStopped == 0) {
        RunEventsFor(50);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("CPU: %.2f ms per frame read (%.0f ms in all, %.0f %% of one core)\n",
                allRead > 0 ? cpu / static_cast<double>(allRead) : 0.0, cpu, cpu / (wallSeconds * 10.0));
    std::printf("peak memory: %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
