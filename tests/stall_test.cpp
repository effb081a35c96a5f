// A network source whose server stops sending while the connection stays
// open: every read still returns within its time-out, so the cell says the
// signal is lost and a stop ends the session at once.
#include "tests/SessionFixture.h"
#include "tests/TestPorts.h"

#include <QFileInfo>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {


bool Accepts(int port)
{
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(client);
    return connected;
}

// An MJPEG camera on a TCP port of 127.0.0.1, served by gst-launch.
class TcpCamera {
public:
    TcpCamera() : m_port(UnusedLoopbackPort())
    {
        m_server.start(QStringLiteral("gst-launch-1.0"),
                       {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("is-live=true"),
                        QStringLiteral("!"), QStringLiteral("video/x-raw,width=320,height=240,framerate=15/1"),
                        QStringLiteral("!"), QStringLiteral("jpegenc"), QStringLiteral("!"),
                        QStringLiteral("multipartmux"), QStringLiteral("!"), QStringLiteral("tcpserversink"),
                        QStringLiteral("host=127.0.0.1"), QStringLiteral("port=%1").arg(m_port)});
    }
    ~TcpCamera()
    {
        Resume();
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    bool Ready()
    {
        return m_server.waitForStarted(5000) && WaitUntil([this] { return Accepts(m_port); }, 10000);
    }
    void Freeze() { ::kill(static_cast<pid_t>(m_server.processId()), SIGSTOP); }
    void Resume() { ::kill(static_cast<pid_t>(m_server.processId()), SIGCONT); }
    std::string Pipeline() const
    {
        return "tcpclientsrc host=127.0.0.1 port=" + std::to_string(m_port) +
               " ! multipartdemux ! jpegdec ! videoconvert ! appsink";
    }

private:
    int m_port;
    QProcess m_server;
};

TEST_F(SessionTest, AFrozenServerIsALostSignalAndAStopStillEndsTheSession)
{
    TcpCamera camera;
    ASSERT_TRUE(camera.Ready()) << "gst-launch-1.0 did not serve";
    AddStream(0, camera.Pipeline(), "网络");
    Start();
    ASSERT_TRUE(WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() > 10; }, 15000))
        << "no frames from the TCP camera";

    camera.Freeze();  // connected, but nothing more comes
    ASSERT_TRUE(WaitUntil([this] { return m_canvases[0]->Text().find("信号中断") != std::string::npos; }, 8000))
        << "a frozen source must look like a lost signal";
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(StopSession(10000)) << "the stop hung on the frozen source";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(AllRecordings().size(), 1u);
}

// The same against a real RTSP server, read through OpenCV's FFmpeg back end.
TEST_F(SessionTest, AFrozenRtspCameraIsALostSignalAndAStopStillEndsTheSession)
{
    const QString tool = QStringLiteral(LUMVEX_SHARED_TOOLS "/rtsp/rtsp-camera.py");
    if (!QFileInfo::exists(tool)) {
        GTEST_SKIP() << "the RTSP camera tool is not beside the project";
    }
    const int port = UnusedLoopbackPort();
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"), {tool, QStringLiteral("--port"), QString::number(port),
                                             QStringLiteral("--size"), QStringLiteral("320x240")});
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(WaitUntil([port] { return Accepts(port); }, 15000)) << "the RTSP server did not start";
    AddStream(0, "rtsp://127.0.0.1:" + std::to_string(port) + "/cam", "门口");
    Start();
    const bool recorded =
        WaitUntil([this] { return FirstChannel() && FirstChannel()->m_framesWritten.load() > 10; }, 20000);
    ::kill(static_cast<pid_t>(server.processId()), SIGSTOP);
    const bool lost =
        recorded && WaitUntil([this] { return m_canvases[0]->Text().find("信号中断") != std::string::npos; }, 10000);
    const auto asked = std::chrono::steady_clock::now();
    const bool stopped = StopSession(15000);
    const auto took = std::chrono::steady_clock::now() - asked;
    ::kill(static_cast<pid_t>(server.processId()), SIGCONT);
    server.terminate();
    server.waitForFinished(5000);
    ASSERT_TRUE(recorded) << "no frames from the RTSP camera";
    EXPECT_TRUE(lost) << "a frozen camera must look like a lost signal";
    ASSERT_TRUE(stopped) << "the stop hung on the frozen camera";
    EXPECT_LT(took, std::chrono::seconds(8));
}

}  // namespace
