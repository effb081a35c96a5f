/*
 * Holds the alert settings, limits how often a camera may raise an alert, and runs a user's
 * program for camera events. Run starts a process with its own timeout timer and records it in
 * m_running, which also enforces the limit on runs at once. Whether a run ends, crashes, times out
 * or fails to start, it goes through Finish, which removes it and reports the result. The work is
 * driven by signals, so it needs a running event loop.
 */
#include "engine/Alerts.h"

#include "settings/AppSettings.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <ctime>

Q_LOGGING_CATEGORY(lcAlerts, "lumvex.alerts")

namespace {

// These bounds apply both when settings are read and when an EventProgram is built. In
// milliseconds the upper one is 600000, well within an int.
constexpr int kLeastTimeoutSeconds = 1;
constexpr int kMostTimeoutSeconds = 600;

}  // namespace

AlertSettings AlertSettings::Read(const AppSettings& settings)
{
    AlertSettings alerts;
    // Only the value 1 turns a switch on; a missing key or another number leaves it off.
    alerts.notify = settings.ReadInt("alert", "notify", 0) == 1;
    alerts.sound = settings.ReadInt("alert", "sound", 0) == 1;
    alerts.program = settings.ReadString("alert", "program", "");
    alerts.programTimeoutSeconds =
        std::clamp(settings.ReadInt("alert", "timeout", 10), kLeastTimeoutSeconds, kMostTimeoutSeconds);
    return alerts;
}

void AlertSettings::Write(AppSettings& settings) const
{
    settings.WriteInt("alert", "notify", notify ? 1 : 0);
    settings.WriteInt("alert", "sound", sound ? 1 : 0);
    settings.WriteString("alert", "program", program);
    settings.WriteInt("alert", "timeout", programTimeoutSeconds);
}

bool AlertLimiter::Allow(int camera, int64_t nowMs)
{
    const auto last = m_lastShownMs.find(camera);
    // A clock set back is no reason to stay silent for longer.
    if (last != m_lastShownMs.end() && nowMs >= last->second && nowMs - last->second < m_leastGapMs) {
        return false;
    }
    m_lastShownMs[camera] = nowMs;
    return true;
}

std::string EventTimeText(int64_t wallMs)
{
    // Zero or less stands for no time and becomes an empty string.
    if (wallMs <= 0) {
        return {};
    }
    const std::time_t seconds = static_cast<std::time_t>(wallMs / 1000);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    // "+0800" becomes "+08:00".
    const std::string result = text;
    // The guard keeps size() - 2 from wrapping around on a very short text.
    if (result.size() < 5) {
        return result;
    }
    return result.substr(0, result.size() - 2) + ':' + result.substr(result.size() - 2);
}

std::vector<std::string> EventProgramArguments(const CameraEvent& event)
{
    // The program tells the values apart by position, so the order must stay. An empty time is
    // still passed as an argument of its own.
    return {std::to_string(event.camera), event.name, CameraEventKindName(event.kind), EventTimeText(event.startMs),
            EventTimeText(event.endMs)};
}

EventProgram::EventProgram(std::string program, int timeoutSeconds, QObject* parent)
    : QObject(parent), m_program(std::move(program)),
      m_timeoutMs(std::clamp(timeoutSeconds, kLeastTimeoutSeconds, kMostTimeoutSeconds) * 1000)
{
}

EventProgram::~EventProgram()
{
    for (QProcess* process : m_running) {
        // Disconnecting first keeps the kill from calling Finish, which would erase from m_running
        // during this loop.
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
        delete process;
    }
}

void EventProgram::Run(const CameraEvent& event)
{
    if (m_program.empty()) {
        return;
    }
    if (Running() >= kMostAtOnce) {
        qCWarning(lcAlerts, "camera %d: the event program is still running %d times; this %s is not passed on",
                  event.camera, Running(), CameraEventKindName(event.kind));
        return;
    }
    QStringList arguments;
    for (const std::string& argument : EventProgramArguments(event)) {
        arguments << QString::fromStdString(argument);
    }
    auto* process = new QProcess(this);
    // The whole string is taken as the program's path. Spaces in it are allowed, and options
    // written after it are not split off.
    process->setProgram(QString::fromStdString(m_program));
    process->setArguments(arguments);
    // Its output is its own business; reading none of it must not stall it.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // A program that reads its input gets end of file at once instead of waiting.
    process->setStandardInputFile(QProcess::nullDevice());
    // Recorded before start(), because a failure to start may be reported from within that call
    // and Finish acts only on listed processes.
    m_running.push_back(process);
    // As a child of the process, the timer is deleted with it and cannot fire for one that is
    // gone.
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);
    const int camera = event.camera;
    connect(timer, &QTimer::timeout, process, [this, process, camera] {
        qCWarning(lcAlerts, "camera %d: the event program %s did not end within %d s and was stopped", camera,
                  m_program.c_str(), m_timeoutMs / 1000);
        process->kill();
    });
    // QProcess does not emit finished() when a start fails, so that case is completed here. Other
    // errors are left to the handler below; a killed run arrives there as a crash and reports -1.
    connect(process, &QProcess::errorOccurred, this, [this, process, camera](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qCWarning(lcAlerts, "camera %d: the event program %s cannot be started: %s", camera, m_program.c_str(),
                      qUtf8Printable(process->errorString()));
            Finish(process, -1);
        }
    });
    connect(process, &QProcess::finished, this, [this, process, camera](int exitCode, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit) {
            qCWarning(lcAlerts, "camera %d: the event program %s ended abnormally", camera, m_program.c_str());
            Finish(process, -1);
            return;
        }
        if (exitCode != 0) {
            qCWarning(lcAlerts, "camera %d: the event program %s failed with exit code %d", camera, m_program.c_str(),
                      exitCode);
        }
        Finish(process, exitCode);
    });
    timer->start(m_timeoutMs);
    process->start();
}

void EventProgram::Finish(QProcess* process, int exitCode)
{
    // A process no longer in the list has been dealt with, so finished() is emitted at most once
    // for each run.
    const auto found = std::find(m_running.begin(), m_running.end(), process);
    if (found == m_running.end()) {
        return;
    }
    m_running.erase(found);
    // Finish is called from the process's own signals, so deletion has to wait for the event loop.
    // The entry is erased before finished() is emitted, so a slot already sees the lower
    // Running().
    process->deleteLater();
    emit finished(exitCode);
}
