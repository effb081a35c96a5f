#pragma once

#include "engine/CameraEvents.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class AppSettings;
class QProcess;

// How users are told of events (section "alert"): a desktop notification
// and the tray's mark (off by default: a setup from before alerts stays as
// quiet as it was), a sound with it (off), and a program run on each event
// (none), stopped when it takes longer than `programTimeoutSeconds`.
struct AlertSettings {
    bool notify = false;
    bool sound = false;
    std::string program;
    int programTimeoutSeconds = 10;

    static AlertSettings Read(const AppSettings& settings);
    void Write(AppSettings& settings) const;
};

// At most one alert per camera per minute: a camera that keeps seeing motion,
// or whose signal comes and goes, does not bury the desktop in them.
class AlertLimiter {
public:
    explicit AlertLimiter(int64_t leastGapMs = 60000) : m_leastGapMs(leastGapMs) {}
    // Whether an alert of `camera` at `nowMs` (any clock) may be shown; one that may is counted.
    bool Allow(int camera, int64_t nowMs);

private:
    int64_t m_leastGapMs;
    std::map<int, int64_t> m_lastShownMs;
};

// The arguments the event program gets, each on its own: camera number, its
// name, the kind ("motion-start", "motion-end", "signal-lost", "signal-back"),
// when it began and when it ended (local time, ISO 8601 with the offset; ""
// while it lasts).
std::vector<std::string> EventProgramArguments(const CameraEvent& event);
// A wall-clock time as the program gets it: "2016-05-01T14:03:22+08:00".
std::string EventTimeText(int64_t wallMs);

// Runs the user's program for each event, never through a shell: the camera's
// name and the times cannot become commands. A program that does not end in
// time is stopped; one that cannot start, fails or is stopped is logged. At
// most a few run at once; an event beyond that is logged and skipped.
class EventProgram : public QObject {
    Q_OBJECT

public:
    EventProgram(std::string program, int timeoutSeconds, QObject* parent = nullptr);
    ~EventProgram() override;

    void Run(const CameraEvent& event);
    int Running() const { return static_cast<int>(m_running.size()); }

    static constexpr int kMostAtOnce = 4;

signals:
    // A run ended: its exit code, or -1 when it could not start, crashed or was stopped.
    void finished(int exitCode);

private:
    void Finish(QProcess* process, int exitCode);

    std::string m_program;
    int m_timeoutMs;
    std::vector<QProcess*> m_running;
};
