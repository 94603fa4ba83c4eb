#pragma once

// A small HTTP server on 127.0.0.1 that the update check's tests start themselves, so that no
// test reaches any other address. Each connection's request head is recorded and answered with
// the text the test's function returns for it, or, when that is empty, never answered: the
// connection is held open until the server stops (a service that has stalled).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plugintest
{
class LoopbackServer
{
public:
    // The whole response for a request head (request line and headers), or "" to stall.
    using Respond = std::function<std::string(const std::string& head)>;

    explicit LoopbackServer(Respond respond) : respond(std::move(respond))
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        worker = std::thread([this] { serve(); });
    }

    ~LoopbackServer()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        for (const int held : stalled)
            ::close(held);
        if (listener >= 0)
            ::close(listener);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool isRunning() const { return port != 0; }
    // "http://127.0.0.1:PORT/"
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    int getPort() const { return port; }

    std::vector<std::string> heads() const
    {
        const std::lock_guard<std::mutex> lock(headsLock);
        return recorded;
    }

    // A complete response with the given status line's code and reason, extra header lines and
    // body.
    static std::string response(int status, const std::string& body, const std::string& headers = {},
                                const std::string& reason = "OK")
    {
        return "HTTP/1.1 " + std::to_string(status) + " " + reason +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + headers +
               "\r\n" + body;
    }

private:
    void serve()
    {
        while (!stopping)
        {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            std::string head;
            if (!readHead(connection, head))
            {
                ::close(connection);
                continue;
            }
            {
                const std::lock_guard<std::mutex> lock(headsLock);
                recorded.push_back(head);
            }
            const auto answer = respond(head);
            if (answer.empty())
            {
                stalled.push_back(connection);
                continue;
            }
            writeAll(connection, answer);
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
        }
    }

    bool readHead(int connection, std::string& head)
    {
        char buffer[1024];
        while (!stopping && head.find("\r\n\r\n") == std::string::npos && head.size() < 65536)
        {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0)
                continue;
            const auto got = ::recv(connection, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return false;
            head.append(buffer, static_cast<size_t>(got));
        }
        return head.find("\r\n\r\n") != std::string::npos;
    }

    void writeAll(int connection, const std::string& text)
    {
        size_t sent = 0;
        while (sent < text.size() && !stopping)
        {
            const auto wrote = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                return;
            sent += static_cast<size_t>(wrote);
        }
    }

    const Respond respond;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread worker;
    std::vector<int> stalled;
    mutable std::mutex headsLock;
    std::vector<std::string> recorded;
};
} // namespace plugintest
