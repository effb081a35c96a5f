#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// ffmpeg running beside the recorder, reporting its progress: each report
// is paired with the CPU time ffmpeg had spent when it came, so that CPU per
// frame can be taken between any two reports, start-up left out.
class FfmpegRun {
public:
    struct Report {
        std::chrono::steady_clock::time_point at;
        long long frames = 0;
        double cpuMs = 0;
    };

    FfmpegRun() = default;
    ~FfmpegRun();
    FfmpegRun(const FfmpegRun&) = delete;
    FfmpegRun& operator=(const FfmpegRun&) = delete;

    // Starts ffmpeg with these arguments (after the program name), its
    // progress asked for on its standard output. False when it cannot start.
    bool Start(const std::vector<std::string>& arguments);
    // The first report at or after `when`; false when ffmpeg ended before one came.
    bool ReportAfter(std::chrono::steady_clock::time_point when, Report& report);
    // Ends ffmpeg (it finishes its file) and waits for it.
    void Stop();
    std::chrono::steady_clock::time_point Started() const { return m_started; }

private:
    void ReadProgress(int fd, pid_t pid);

    pid_t m_pid = -1;
    std::chrono::steady_clock::time_point m_started;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
    bool m_ended = false;
};
