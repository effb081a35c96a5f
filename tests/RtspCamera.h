#pragma once

// A real network camera for tests and the benchmark: the shared tool
// rtsp-camera.py (GStreamer's RTSP server) on a free port of 127.0.0.1, and a
// way to run other programs (ffmpeg, ffprobe) with an argument list and read
// what they print.

#include "camera/CameraSources.h"
#include "tests/TestPorts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

#ifndef LUMVEX_SHARED_TOOLS
#define LUMVEX_SHARED_TOOLS "../shared/tools"
#endif

// A program started with an argument list (never through a shell), its
// standard output and error read through pipes.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(const std::vector<std::string>& arguments) { Start(arguments); }
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // `errorFile`: standard error goes there instead (a long-running program
    // that nobody reads must not block on a full pipe).
    bool Start(const std::vector<std::string>& arguments, const std::string& errorFile = {})
    {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (errorFile.empty()) {
            posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        std::vector<std::string> copy = arguments;
        std::vector<char*> argv;
        for (std::string& argument : copy) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const bool started = ::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
        if (!errorFile.empty()) {
            ::close(m_err);
            m_err = -1;
        }
        if (!started) {
            m_pid = -1;
        }
        return started;
    }

    pid_t Pid() const { return m_pid; }

    // Reads what came on both pipes, waiting at most `wait` for anything.
    // False once both are closed (the program ended).
    bool Pump(std::chrono::milliseconds wait)
    {
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (m_out < 0 && m_err < 0) {
            return false;
        }
        if (::poll(fds, 2, static_cast<int>(wait.count())) <= 0) {
            return true;
        }
        Drain(m_out, fds[0].revents, m_stdout);
        Drain(m_err, fds[1].revents, m_stderr);
        return m_out >= 0 || m_err >= 0;
    }

    // Waits until the program ends (killing it after `limit`); its exit code, -1 when killed.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (Pump(std::chrono::milliseconds(50)) && std::chrono::steady_clock::now() < until) {
        }
        if (std::chrono::steady_clock::now() >= until) {
            Signal(SIGKILL);
        }
        return Reap();
    }

    void Signal(int signal) const
    {
        if (m_pid > 0) {
            ::kill(m_pid, signal);
        }
    }

    // Ends it: SIGTERM, then SIGKILL after a while.
    void Kill()
    {
        if (m_pid <= 0) {
            return;
        }
        Signal(SIGCONT);
        Signal(SIGTERM);
        for (int waited = 0; waited < 3000 && !Ended(); waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Signal(SIGKILL);
        Reap();
    }

    int Reap()
    {
        if (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, 0) == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            m_pid = -1;
        }
        while (Pump(std::chrono::milliseconds(0))) {
        }
        return m_status;
    }

    const std::string& Output() const { return m_stdout; }
    const std::string& Errors() const { return m_stderr; }

private:
    bool Ended()
    {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_pid = -1;
            return true;
        }
        return false;
    }

    static void Drain(int& fd, short events, std::string& into)
    {
        if (fd < 0 || events == 0) {
            return;
        }
        char buffer[8192];
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || (events & (POLLHUP | POLLERR))) {
            ::close(fd);
            fd = -1;
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    int m_status = -1;
    std::string m_stdout;
    std::string m_stderr;
};

// What FFmpeg calls a codec rtsp-camera.py sends under its own name (--codec
// or --audio): the name ffprobe and a decoder report for it.
inline std::string FfmpegCodecName(const std::string& toolName)
{
    static const std::pair<const char*, const char*> kNames[] = {
        {"h265", "hevc"}, {"pcmu", "pcm_mulaw"}, {"pcma", "pcm_alaw"},
    };
    for (const auto& [tool, ffmpeg] : kNames) {
        if (toolName == tool) {
            return ffmpeg;
        }
    }
    return toolName;  // h264, mjpeg, aac, opus: the same name
}

// rtsp-camera.py serving on 127.0.0.1: started by the constructor, stopped by
// the destructor. Ready() waits until it serves.
class RtspCamera {
public:
    struct Setup {
        std::string codec = "h264";  // h264, h265, mjpeg
        std::string size = "320x240";
        int rate = 15;
        double gopSeconds = 1.0;
        std::string audio = "none";  // none, aac, pcmu, pcma, opus
        std::string sub{};           // "320x240": a second stream at /sub
        std::string pattern = "ball";  // videotestsrc's: "snow" codes to the encoder's full rate
        std::string user{};
        std::string password{};
    };

    static std::string Tool() { return LUMVEX_SHARED_TOOLS "/rtsp/rtsp-camera.py"; }
    static bool ToolThere()
    {
        struct stat info {};
        return ::stat(Tool().c_str(), &info) == 0;
    }

    explicit RtspCamera(Setup setup) : m_setup(std::move(setup)), m_port(UnusedLoopbackPort())
    {
        std::vector<std::string> arguments = {"/usr/bin/python3", Tool(), "--port", std::to_string(m_port),
                                              "--codec", m_setup.codec, "--size", m_setup.size, "--rate",
                                              std::to_string(m_setup.rate), "--gop", std::to_string(m_setup.gopSeconds),
                                              "--audio", m_setup.audio, "--pattern", m_setup.pattern};
        if (!m_setup.sub.empty()) {
            arguments.insert(arguments.end(), {"--sub", m_setup.sub});
        }
        if (!m_setup.user.empty()) {
            arguments.insert(arguments.end(), {"--user", m_setup.user, "--password", m_setup.password});
        }
        char errors[] = "/tmp/rtsp-camera-XXXXXX";
        const int fd = ::mkstemp(errors);
        if (fd >= 0) {
            ::close(fd);
            m_errorFile = errors;
        }
        // Only the two lines saying where it serves come on its output; what
        // GStreamer says goes to a file, read when the camera did not start.
        m_server.Start(arguments, m_errorFile);
    }
    ~RtspCamera()
    {
        m_server.Kill();
        if (!m_errorFile.empty()) {
            ::unlink(m_errorFile.c_str());
        }
    }

    // Waits until the server has said where it serves and takes connections.
    bool Ready(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (!m_server.Pump(std::chrono::milliseconds(50))) {
                return false;  // it ended: a missing module, a taken port
            }
            if (m_server.Output().find("/cam") != std::string::npos && LoopbackAccepts(m_port)) {
                return true;
            }
        }
        return false;
    }

    // The address of a stream ("/cam" or "/sub"), with the password when there is one.
    std::string Address(const std::string& path = "/cam") const
    {
        const std::string plain = "rtsp://127.0.0.1:" + std::to_string(m_port) + path;
        return WithCredentials(plain, m_setup.user, m_setup.password);
    }
    std::string AddressWithPassword(const std::string& password, const std::string& path = "/cam") const
    {
        return WithCredentials("rtsp://127.0.0.1:" + std::to_string(m_port) + path, m_setup.user, password);
    }
    int Port() const { return m_port; }
    const Setup& Settings() const { return m_setup; }
    std::string Errors() const
    {
        std::string text;
        const int fd = ::open(m_errorFile.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof(buffer))) > 0;) {
            text.append(buffer, static_cast<size_t>(got));
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return text;
    }
    void Freeze() const { m_server.Signal(SIGSTOP); }
    void Resume() const { m_server.Signal(SIGCONT); }

private:
    Setup m_setup;
    int m_port;
    std::string m_errorFile;
    ChildProcess m_server;
};
