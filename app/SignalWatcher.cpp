/*
 * Runs a chosen callback from the event loop for each signal in a map. Handler sends the signal
 * number as one byte through a socket pair, and the notifier on the other end looks that number up
 * in m_handlers. The callbacks may therefore do work that is not allowed inside a signal handler.
 */
#include "app/SignalWatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

}  // namespace

void SignalWatcher::Handler(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
}

SignalWatcher::SignalWatcher(std::map<int, std::function<void()>> handlers) : m_handlers(std::move(handlers))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        // Without the socket pair no handler is installed, and the signals keep the action they
        // had.
        return;
    }
    m_notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        // One byte is read per activation: if two signals came together, the second byte makes the
        // notifier fire again.
        if (::read(g_signalPipe[1], &byte, 1) != 1) {
            return;
        }
        const auto found = m_handlers.find(byte);
        if (found != m_handlers.end()) {
            found->second();
        }
    });
    for (const auto& [signal, handler] : m_handlers) {
        struct sigaction action {};
        action.sa_handler = &SignalWatcher::Handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

SignalWatcher::~SignalWatcher()
{
    for (const auto& entry : m_handlers) {
        // Reset first, so that no handler writes to the sockets closed below.
        std::signal(entry.first, SIG_DFL);
    }
    if (g_signalPipe[0] >= 0) {
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
}
