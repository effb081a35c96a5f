/*
 * Runs the recorder in a Qt event loop without a window and writes its log to stderr. RunHeadless
 * takes the lock, loads the settings and sets the language, then connects the status sink and the
 * signals before the first start is queued. HeadlessRecorder keeps one session and one retry
 * timer: finding no camera or a session ending by itself arms the timer, while a requested stop
 * sets a flag that prevents this.
 */
#include "app/Headless.h"

#include "app/InstanceLock.h"
#include "app/ProcessObjects.h"
#include "app/SignalWatcher.h"
#include "app/Translations.h"
#include "camera/CameraChoice.h"
#include "engine/Alerts.h"
#include "engine/MonitorSession.h"
#include "engine/MonitorState.h"
#include "engine/StatusText.h"
#include "record/RecordFolder.h"
#include "record/RecordingRepair.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QTimer>

#include <csignal>
#include <memory>
#include <cstdio>
#include <regex>

Q_LOGGING_CATEGORY(lcService, "lumvex.service")

namespace {

// A session that ended by itself (no camera would open) is tried again.
constexpr int kRetryAfterMs = 30000;

// Each message becomes one line of time, level, source and text. A warning "camera 3: no signal"
// is written with WARN, cam3 and "no signal"; a message without that prefix gets "-" as its
// source.
void WriteLogLine(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    const char* level = "INFO";
    switch (type) {
    case QtDebugMsg: level = "DEBUG"; break;
    case QtWarningMsg: level = "WARN"; break;
    case QtCriticalMsg:
    case QtFatalMsg: level = "ERROR"; break;
    default: break;
    }
    // "camera 3: ..." becomes the source field "cam3".
    static const std::regex cameraPrefix(R"(^camera (\d+): )");
    std::string message = text.toStdString();
    std::string source = "-";
    std::smatch match;
    if (std::regex_search(message, match, cameraPrefix)) {
        // Read before message is replaced, because the match points into the old text.
        source = "cam" + match[1].str();
        message = match.suffix();
    }
    const std::string time = QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
    std::fprintf(stderr, "%s %-5s %-5s %s\n", time.c_str(), level, source.c_str(), message.c_str());
    std::fflush(stderr);
}

class HeadlessRecorder {
public:
    HeadlessRecorder() : m_session(g_settings, SessionHooks{})
    {
        QObject::connect(&m_session, &MonitorSession::sessionStopped, [this] { OnSessionStopped(); });
        QObject::connect(&m_session, &MonitorSession::cameraEvent, [this](const CameraEvent& event) { OnEvent(event); });
        // One expiry gives one attempt; whichever step fails next arms the timer again.
        m_retry.setSingleShot(true);
        QObject::connect(&m_retry, &QTimer::timeout, [this] { Start(); });
    }

    // Looks for cameras afresh each time, so one plugged in since the last attempt is picked up.
    // With none found, no session is started and only the timer runs.
    void Start()
    {
        const auto cameras = AllCameraChoices();
        if (cameras.empty()) {
            qCWarning(lcService, "no camera found; looking again in %d s", kRetryAfterMs / 1000);
            m_retry.start(kRetryAfterMs);
            return;
        }
        m_session.StartSession(cameras);
    }

    // The flag comes first, so that the end of the session during StopAndWait is not taken for a
    // failure and retried. Stopping the timer cancels an attempt that was still waiting.
    void Stop()
    {
        m_stopping = true;
        m_retry.stop();
        m_session.StopAndWait();
    }

    // The recordings are finished before quit is called, so the event loop ends with no session
    // left to stop.
    void Shutdown()
    {
        qCInfo(lcService, "stop requested, finishing the recordings");
        Stop();
        qCInfo(lcService, "stopped");
        QCoreApplication::quit();
    }

    void Snapshot()
    {
        // The request is dropped when no session is running, for instance while waiting for a
        // retry.
        if (m_session.m_bStopped == 0) {
            qCInfo(lcService, "snapshot requested");
            m_session.RequestSnapshot();
        }
    }

    // The old session is over before the settings are loaded, so it does not see them change
    // halfway. The flag must be cleared before Start, or a later session that ended by itself
    // would not be tried again.
    void Reload()
    {
        qCInfo(lcService, "reloading the settings");
        Stop();
        g_settings.Load();
        m_stopping = false;
        Start();
    }

private:
    void OnEvent(const CameraEvent& event)
    {
        // Read again each time: a SIGHUP may have changed it.
        const AlertSettings alerts = AlertSettings::Read(g_settings);
        // The program object is kept from event to event and rebuilt only when the path or the
        // timeout differs. An empty path leaves it null, and events then run nothing.
        if (alerts.program != m_programPath || alerts.programTimeoutSeconds != m_programTimeout) {
            m_programPath = alerts.program;
            m_programTimeout = alerts.programTimeoutSeconds;
            m_program = m_programPath.empty() ? nullptr : std::make_unique<EventProgram>(m_programPath, m_programTimeout);
        }
        if (m_program) {
            m_program->Run(event);
        }
    }

    void OnSessionStopped()
    {
        if (!m_stopping) {
            qCWarning(lcService, "the session ended by itself; trying again in %d s", kRetryAfterMs / 1000);
            m_retry.start(kRetryAfterMs);
        }
    }

    MonitorSession m_session;
    QTimer m_retry;
    std::unique_ptr<EventProgram> m_program;
    // The path and timeout that m_program was built from, kept to notice a change.
    std::string m_programPath;
    int m_programTimeout = 0;
    // Set by Stop and cleared only by Reload; after Shutdown it stays set.
    bool m_stopping = false;
};

}  // namespace

int RunHeadless(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(&WriteLogLine);

    const InstanceLock lock;
    if (!lock.Acquired()) {
        qCCritical(lcService, "another Lumvex recorder is already running for these settings (lock %s)",
                   lock.Path().c_str());
        return 1;
    }
    g_settings.Load();
    // The log's own lines stay English; the status texts it carries follow the language.
    InstallTranslations(application, ConfiguredLanguage(g_settings));
    SetStatusSink([](int pane, const std::string& text) { qCInfo(lcService, "status %d: %s", pane, text.c_str()); });

    const RecordingRepairer repairer(RecordFolderFor(g_settings.ChosenRecordFolder(), g_settings.exeDir),
                                     [](const std::string& text) { PostStatusPane(1, text); });
    HeadlessRecorder recorder;
    // Declared after the recorder, so it is destroyed before the object its handlers refer to.
    SignalWatcher watcher({
        {SIGINT, [&recorder] { recorder.Shutdown(); }},
        {SIGTERM, [&recorder] { recorder.Shutdown(); }},
        {SIGUSR1, [&recorder] { recorder.Snapshot(); }},
        {SIGHUP, [&recorder] { recorder.Reload(); }},
    });
    qCInfo(lcService, "recording without a window (pid %lld)", static_cast<long long>(QCoreApplication::applicationPid()));
    // Queued so that the first start happens inside the event loop; a quit called before exec
    // would have no effect.
    QTimer::singleShot(0, [&recorder] { recorder.Start(); });
    const int result = QCoreApplication::exec();
    SetStatusSink(nullptr);
    return result;
}
