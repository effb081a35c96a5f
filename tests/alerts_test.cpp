// What users are told when a camera sees motion or loses its signal: the
// desktop notification (and what a click on it opens), at most one per camera
// per minute, and the event program with its arguments.
#include "engine/Alerts.h"
#include "engine/CameraEvents.h"
#include "settings/AppSettings.h"
#include "tests/TestEnvironment.h"
#include "ui/AlertCenter.h"
#include "ui/DesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

void RunEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        RunEventsFor(10);
    }
    return true;
}

// Messages of one logging category, kept while the test runs.
class LogCapture {
public:
    LogCapture()
    {
        s_lines.clear();
        m_before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            s_lines.push_back(text.toStdString());
        });
    }
    ~LogCapture() { qInstallMessageHandler(m_before); }
    bool Has(const std::string& part) const
    {
        for (const std::string& line : s_lines) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    static inline std::vector<std::string> s_lines;
    QtMessageHandler m_before = nullptr;
};

TEST(AlertLimiterTest, OneAlertPerCameraPerMinute)
{
    struct Step {
        int camera;
        int64_t ms;
        bool shown;
    };
    const Step steps[] = {
        {1, 0, true},        {1, 59999, false}, {2, 30000, true}, {1, 60000, true},
        {2, 89999, false},   {2, 90000, true},  {1, 60001, false},
        {1, 10000, true},    // a clock set back starts counting again
        {3, 10000, true},
    };
    AlertLimiter limiter;
    for (const Step& step : steps) {
        EXPECT_EQ(limiter.Allow(step.camera, step.ms), step.shown) << "camera " << step.camera << " at " << step.ms;
    }
}

class EventProgramTest : public IsolatedSettingsTest {
protected:
    void SetUp() override
    {
        IsolatedSettingsTest::SetUp();
        m_file = TempPath("arguments.bin");
        qputenv("LUMVEX_ARGUMENTS_FILE", m_file.c_str());
        qunsetenv("LUMVEX_ARGUMENTS_SLEEP_MS");
        qunsetenv("LUMVEX_ARGUMENTS_EXIT");
    }

    // The arguments of each run the program recorded.
    std::vector<std::vector<std::string>> Runs() const
    {
        std::ifstream in(m_file, std::ios::binary);
        std::vector<std::vector<std::string>> runs;
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> arguments;
            std::string argument;
            std::istringstream fields(line);
            while (std::getline(fields, argument, '\0')) {
                arguments.push_back(argument);
            }
            runs.push_back(arguments);
        }
        return runs;
    }

    std::string m_file;
};

TEST_F(EventProgramTest, EachEventReachesTheProgramAsSeparateArgumentsNeverThroughAShell)
{
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    const std::string trap = TempPath("trap");
    // A name anyone could give a camera; a shell would run half of it.
    const std::string name = "门口 \"东\" $(touch " + trap + "); touch " + trap + " | `touch " + trap + "` *";
    EventProgram program(LUMVEX_RECORD_ARGUMENTS, 10);
    int finished = 0;
    QObject::connect(&program, &EventProgram::finished, [&finished](int code) { finished += code == 0 ? 1 : 100; });
    program.Run({CameraEvent::Kind::MotionStarted, 3, name, 1462111200000, 0});
    program.Run({CameraEvent::Kind::MotionEnded, 3, name, 1462111200000, 1462111262500});
    program.Run({CameraEvent::Kind::SignalLost, 12, "", 1462111300000, 0});
    ASSERT_TRUE(WaitUntil([&] { return finished >= 3; }, 10000));
    EXPECT_EQ(finished, 3);
    auto runs = Runs();
    ASSERT_EQ(runs.size(), 3u);
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a[2] < b[2]; });
    const std::vector<std::vector<std::string>> expected = {
        {"3", name, "motion-end", "2016-05-01T22:00:00+08:00", "2016-05-01T22:01:02+08:00"},
        {"3", name, "motion-start", "2016-05-01T22:00:00+08:00", ""},
        {"12", "", "signal-lost", "2016-05-01T22:01:40+08:00", ""},
    };
    EXPECT_EQ(runs, expected);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(trap))) << "something ran the name as a command";
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(EventProgramTest, AProgramThatHangsIsStoppedAndFailuresAreLogged)
{
    LogCapture log;
    qputenv("LUMVEX_ARGUMENTS_SLEEP_MS", "20000");
    EventProgram hanging(LUMVEX_RECORD_ARGUMENTS, 1);
    int code = 0;
    QObject::connect(&hanging, &EventProgram::finished, [&code](int exit) { code = exit; });
    QElapsedTimer clock;
    clock.start();
    hanging.Run({CameraEvent::Kind::SignalBack, 2, "院子", 1462111200000, 0});
    ASSERT_TRUE(WaitUntil([&] { return hanging.Running() == 0; }, 5000));
    EXPECT_LT(clock.elapsed(), 3000) << "stopped at its time-out";
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(log.Has("camera 2: the event program")) << "logged with the camera";
    EXPECT_TRUE(log.Has("did not end within 1 s"));

    qunsetenv("LUMVEX_ARGUMENTS_SLEEP_MS");
    qputenv("LUMVEX_ARGUMENTS_EXIT", "3");
    EventProgram failing(LUMVEX_RECORD_ARGUMENTS, 10);
    failing.Run({CameraEvent::Kind::MotionStarted, 1, "", 1462111200000, 0});
    ASSERT_TRUE(WaitUntil([&] { return failing.Running() == 0; }, 5000));
    EXPECT_TRUE(log.Has("failed with exit code 3"));

    EventProgram missing(TempPath("no such program"), 10);
    missing.Run({CameraEvent::Kind::MotionStarted, 1, "", 1462111200000, 0});
    ASSERT_TRUE(WaitUntil([&] { return missing.Running() == 0; }, 5000));
    EXPECT_TRUE(log.Has("cannot be started"));
}

// A notification service of the test's own, on a bus of its own: it keeps
// what it was asked to show.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        QString summary;
        QString body;
        QStringList actions;
    };
    std::vector<Shown> shown;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        shown.push_back({summary, body, actions});
        return static_cast<uint>(100 + shown.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

class NotificationTest : public IsolatedSettingsTest {
protected:
    void SetUp() override
    {
        IsolatedSettingsTest::SetUp();
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            GTEST_SKIP() << "dbus-daemon is not installed (package dbus-daemon)";
        }
        const std::string socket = TempPath("bus");
        const std::string config = TempPath("bus.conf");
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << socket
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        m_daemon.start(daemon, {QStringLiteral("--config-file=") + QString::fromStdString(config),
                                QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
        ASSERT_TRUE(m_daemon.waitForStarted(5000));
        ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(QString::fromStdString(socket)); }, 5000));
        m_address = QString::fromStdString("unix:path=" + socket);
        QDBusConnection server = QDBusConnection::connectToBus(m_address, QStringLiteral("notification-server"));
        ASSERT_TRUE(server.isConnected());
        ASSERT_TRUE(server.registerObject(QString::fromLatin1(DesktopNotifier::kPath), &m_service,
                                          QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService(QString::fromLatin1(DesktopNotifier::kService)));
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("recorder"));
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }

    void Click(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(DesktopNotifier::kPath),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        QDBusConnection(QStringLiteral("notification-server")).send(signal);
    }

    QProcess m_daemon;
    QString m_address;
    FakeNotifications m_service;
};

TEST_F(NotificationTest, MotionAndSignalAreShownOncePerCameraPerMinuteAndAClickOpensThatMoment)
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("recorder"));
    ASSERT_TRUE(bus.isConnected());
    DesktopNotifier notifier(bus, nullptr);
    AlertSettings settings;
    settings.notify = true;
    AlertCenter alerts([&settings] { return settings; }, &notifier, QString());
    int64_t now = 0;
    alerts.m_clock = [&now] { return now; };
    std::vector<std::pair<int, qint64>> opened;
    QObject::connect(&alerts, &AlertCenter::openReview, [&opened](int camera, qint64 ms) { opened.push_back({camera, ms}); });

    constexpr int64_t kAt = 1462111200000;
    alerts.OnEvent({CameraEvent::Kind::MotionStarted, 2, "门口", kAt, 0});
    ASSERT_TRUE(WaitUntil([&] { return m_service.shown.size() == 1; }, 5000));
    EXPECT_EQ(m_service.shown[0].summary, QStringLiteral("摄像头2（门口）发现移动"));
    EXPECT_TRUE(m_service.shown[0].body.contains(QStringLiteral("点击查看录像回放")));
    EXPECT_TRUE(m_service.shown[0].actions.contains(QStringLiteral("default"))) << "so that a click is reported";
    EXPECT_EQ(alerts.Unseen(), 1);

    now = 30000;
    alerts.OnEvent({CameraEvent::Kind::SignalLost, 2, "门口", kAt + 30000, 0});
    alerts.OnEvent({CameraEvent::Kind::MotionEnded, 2, "门口", kAt, kAt + 20000});
    alerts.OnEvent({CameraEvent::Kind::SignalLost, 5, "", kAt + 30000, 0});
    ASSERT_TRUE(WaitUntil([&] { return m_service.shown.size() == 2; }, 5000));
    RunEventsFor(200);
    ASSERT_EQ(m_service.shown.size(), 2u) << "camera 2 had one within the minute; an end of motion shows nothing";
    EXPECT_EQ(m_service.shown[1].summary, QStringLiteral("摄像头5信号中断"));
    EXPECT_EQ(alerts.Unseen(), 3) << "the tray still counts what was not shown";

    now = 60000;
    alerts.OnEvent({CameraEvent::Kind::SignalBack, 2, "门口", kAt + 60000, 0});
    ASSERT_TRUE(WaitUntil([&] { return m_service.shown.size() == 3; }, 5000));
    EXPECT_EQ(m_service.shown[2].summary, QStringLiteral("摄像头2（门口）信号恢复"));

    // The user clicks the first one: the review opens at camera 2, at the moment motion started.
    Click(101);
    ASSERT_TRUE(WaitUntil([&] { return !opened.empty(); }, 5000));
    EXPECT_EQ(opened.front(), (std::pair<int, qint64>{2, kAt}));
    EXPECT_EQ(alerts.Unseen(), 0) << "what was clicked has been seen";
    Click(999);  // not ours
    RunEventsFor(200);
    EXPECT_EQ(opened.size(), 1u);

    // Switched off, nothing is shown and the tray has no mark: as quiet as before alerts.
    settings.notify = false;
    now = 200000;
    alerts.OnEvent({CameraEvent::Kind::MotionStarted, 7, "", kAt + 200000, 0});
    RunEventsFor(200);
    EXPECT_EQ(m_service.shown.size(), 3u);
    EXPECT_EQ(alerts.Unseen(), 0);
}

class AlertSettingsTest : public IsolatedSettingsTest {};

TEST_F(AlertSettingsTest, ASetupFromBeforeAlertsStaysQuiet)
{
    AppSettings settings(TempPath("program/"));
    const AlertSettings old = AlertSettings::Read(settings);
    EXPECT_FALSE(old.notify) << "no notification, no tray mark";
    EXPECT_FALSE(old.sound);
    EXPECT_TRUE(old.program.empty());
    AlertSettings chosen;
    chosen.notify = true;
    chosen.Write(settings);
    EXPECT_TRUE(AlertSettings::Read(settings).notify);
}

TEST_F(NotificationTest, WithTheProgramSetEveryEventRunsIt)
{
    const std::string file = TempPath("arguments.bin");
    qputenv("LUMVEX_ARGUMENTS_FILE", file.c_str());
    qunsetenv("LUMVEX_ARGUMENTS_EXIT");
    qunsetenv("LUMVEX_ARGUMENTS_SLEEP_MS");
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("recorder"));
    DesktopNotifier notifier(bus, nullptr);
    AlertSettings settings;
    settings.notify = true;
    settings.program = LUMVEX_RECORD_ARGUMENTS;
    AlertCenter alerts([&settings] { return settings; }, &notifier, QString());
    alerts.OnEvent({CameraEvent::Kind::MotionStarted, 1, "a", 1462111200000, 0});
    alerts.OnEvent({CameraEvent::Kind::MotionStarted, 1, "a", 1462111201000, 0});  // not shown, but run
    alerts.OnEvent({CameraEvent::Kind::MotionEnded, 1, "a", 1462111200000, 1462111209000});
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::ifstream in(file);
            return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n') == 3;
        },
        10000));
    ASSERT_TRUE(WaitUntil([&] { return !m_service.shown.empty(); }, 5000));
    RunEventsFor(200);
    EXPECT_EQ(m_service.shown.size(), 1u) << "the second start within the minute is run, not shown";
}

}  // namespace

#include "alerts_test.moc"
