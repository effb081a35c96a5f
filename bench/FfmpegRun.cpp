/*
 * Runs ffmpeg as a child process and turns its progress output into timed reports. Start spawns it
 * along with a reader thread, which parses the pipe until it closes and adds to m_reports under
 * m_mutex; ReportAfter waits on m_changed for a report late enough. Stop ends the child first,
 * which closes the pipe, so that the reader can finish and be joined.
 */
#include "bench/FfmpegRun.h"

#include "bench/BenchCommon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

FfmpegRun::~FfmpegRun()
{
    Stop();
}

bool FfmpegRun::Start(const std::vector<std::string>& arguments)
{
    int pipeEnds[2];
    // Close-on-exec leaves ffmpeg just the copy that dup2 puts on its standard output. The parent
    // closes its own write end after the spawn, or the reader would never see the end.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return false;
    }
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-nostats", "-progress", "pipe:1", "-stats_period", "0.5"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // Points into the strings of `all`, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    m_started = std::chrono::steady_clock::now();
    const int spawned = ::posix_spawnp(&m_pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        m_pid = -1;
        ::close(pipeEnds[0]);
        return false;
    }
    m_reader = std::thread([this, fd = pipeEnds[0], pid = m_pid] { ReadProgress(fd, pid); });
    return true;
}

void FfmpegRun::ReadProgress(int fd, pid_t pid)
{
    FILE* progress = ::fdopen(fd, "r");
    char line[256];
    long long frames = 0;
    while (progress != nullptr && std::fgets(line, sizeof line, progress) != nullptr) {
        if (std::strncmp(line, "frame=", 6) == 0) {
            frames = std::atoll(line + 6);
        } else if (std::strncmp(line, "progress=", 9) == 0) {
            // ffmpeg writes a report as it finishes it: its CPU time now is that of the report.
            const Report report{std::chrono::steady_clock::now(), frames, ProcessCpuMs(pid)};
            std::lock_guard lock(m_mutex);
            // Negative means the process has already gone, so the report has no usable CPU time.
            if (report.cpuMs >= 0) {
                m_reports.push_back(report);
            }
            m_changed.notify_all();
        }
    }
    if (progress != nullptr) {
        std::fclose(progress);
    }
    // Reached even when fdopen failed, so a waiting ReportAfter is released.
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

bool FfmpegRun::ReportAfter(std::chrono::steady_clock::time_point when, Report& report)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Reports are stored in order of time, so the first match is the earliest.
        for (const Report& each : m_reports) {
            if (each.at >= when) {
                report = each;
                return true;
            }
        }
        if (m_ended || m_pid < 0) {
            return false;
        }
        m_changed.wait(lock);
    }
}

void FfmpegRun::Stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
}
