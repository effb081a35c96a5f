/*
 * Accepts loopback connections on a background thread and holds them open until destruction, so a
 * client connects and then waits for bytes that do not come.
 */
#pragma once

#include "tests/TestPorts.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

// A server that takes connections and never answers: a camera that hangs.
class SilentServer {
public:
    SilentServer() : m_listener(ListenOnLoopback(8, m_port))
    {
        m_thread = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                pollfd wait{m_listener, POLLIN, 0};
                if (::poll(&wait, 1, 50) > 0) {
                    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client >= 0) {
                        // Kept open on purpose: closing it would tell the client that the stream
                        // has ended.
                        m_clients.push_back(client);
                    }
                }
            }
        });
    }
    ~SilentServer()
    {
        m_thread.request_stop();
        // Joined before the closes, because the thread polls m_listener and fills m_clients
        // without a lock.
        m_thread.join();
        for (const int client : m_clients) {
            ::close(client);
        }
        ::close(m_listener);
    }
    int Port() const { return m_port; }

private:
    int m_port = 0;  // before m_listener: its initialiser sets it
    int m_listener = -1;
    std::vector<int> m_clients;
    std::jthread m_thread;
};

