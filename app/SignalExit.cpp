/*
 * Carries SIGINT and SIGTERM from the signal handler to the event loop through a socket pair.
 * Handler writes a byte to one end; a notifier on the other end reads it and calls m_onSignal. The
 * pair is global because a signal handler has no object to work on.
 */
#include "app/SignalExit.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

}  // namespace

void SignalExit::Handler(int signal)
{
    const char byte = static_cast<char>(signal);
    // Only async-signal-safe work here: wake the main thread.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
}

SignalExit::SignalExit(std::function<void()> onSignal) : m_onSignal(std::move(onSignal))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        return;
    }
    m_notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // The byte must be taken out, or the notifier would fire again and again.
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(g_signalPipe[1], &byte, 1);
        m_onSignal();
    });
    // Installed last, once Handler has a socket to write to.
    struct sigaction action {};
    action.sa_handler = &SignalExit::Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

SignalExit::~SignalExit()
{
    // The default actions come back before the sockets close, so that Handler is not called on
    // closed ones.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (g_signalPipe[0] >= 0) {
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
}
