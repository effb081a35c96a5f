#pragma once

#include "tests/TestPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A tiny HTTP server on 127.0.0.1 for tests: every request gets the raw bytes
// its handler returns, optionally followed by a stall before the connection closes.
class TestHttpServer {
public:
    struct Reply {
        std::string raw;
        int stallMs = 0;  // after sending, before closing
        int delayMs = 0;  // before sending
        // More to send after `raw`, piece by piece, until it gives nothing or
        // the client hangs up: an endless body, or one that trickles.
        std::function<std::string(int piece)> more{};
        // The pause after each piece from `more`.
        int moreEveryMs = 0;
    };
    using Handler = std::function<Reply(const std::string& path)>;

    explicit TestHttpServer(Handler handler) : m_handler(std::move(handler)), m_listener(ListenOnLoopback(16, m_port))
    {
        m_thread = std::thread([this] { Serve(); });
    }

    ~TestHttpServer()
    {
        // The thread polls the listener, so it has to be joined before the socket is closed.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    int Port() const { return m_port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // Returns a copy taken under the lock. Each entry is the raw text received, request line and
    // headers included.
    std::vector<std::string> Requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    static Reply Ok(const std::string& body, const std::string& contentType = "text/plain")
    {
        return {"HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
    }
    static Reply Chunked(const std::string& body, const std::string& contentType = "text/plain")
    {
        char size[16];
        // Chunk sizes are written in hexadecimal: a body of 26 bytes is announced as "1a".
        std::snprintf(size, sizeof(size), "%zx", body.size());
        return {"HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n\r\n"};
    }
    static Reply Status(int code, const std::string& reason, const std::string& body = "")
    {
        return {"HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd waitFor{m_listener, POLLIN, 0};
            // Wakes every 50 ms to look at m_stop, even when no client connects.
            if (::poll(&waitFor, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            std::string request;
            char buffer[4096];
            // Reads up to the blank line that ends the headers. A client that hangs up or stays
            // silent for 2 seconds ends the loop as well, and whatever arrived is still recorded
            // and answered.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd readable{client, POLLIN, 0};
                if (::poll(&readable, 1, 2000) <= 0) {
                    break;
                }
                const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(got));
            }
            {
                // Recorded before the reply is sent, so a client that has its answer finds its
                // request in the list. The lock is released before the handler runs, so the
                // handler may call Requests itself.
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
            }
            // For "GET /a HTTP/1.1" the path starts at 4 and the next space is at 6, which gives
            // "/a". Without any space, npos + 1 wraps to 0 and the whole text becomes the path.
            const size_t pathStart = request.find(' ') + 1;
            const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
            const Reply reply = m_handler(path);
            // Waits in steps of 20 ms, rounding up: a delay of 50 takes three steps, about 60 ms.
            for (int waited = 0; waited < reply.delayMs && !m_stop; waited += 20) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // MSG_NOSIGNAL turns a send to a client that hung up into an error; otherwise SIGPIPE
            // would end the test program.
            bool open = ::send(client, reply.raw.data(), reply.raw.size(), MSG_NOSIGNAL) >= 0;
            for (int piece = 0; open && reply.more && !m_stop; ++piece) {
                const std::string next = reply.more(piece);
                if (next.empty()) {
                    break;
                }
                open = ::send(client, next.data(), next.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(next.size());
                for (int waited = 0; open && waited < reply.moreEveryMs && !m_stop; waited += 20) {
                    // The last step is shortened, so 50 ms is waited as 20, 20 and 10.
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, reply.moreEveryMs - waited)));
                }
            }
            // The connection stays open and silent here, which lets a test exercise a client's
            // read timeout.
            for (int waited = 0; waited < reply.stallMs && !m_stop; waited += 20) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::close(client);
        }
    }

    Handler m_handler;
    int m_port = 0;  // before m_listener: its initialiser sets it
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};
