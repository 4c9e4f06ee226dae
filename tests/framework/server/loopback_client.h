// A raw-socket HTTP client for server tests: it connects to 127.0.0.1, sends bytes
// as given (split or pipelined as a test likes) and reads responses with bounded
// waits, so a server that hangs fails the test instead of holding it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zorbel::test {

struct HttpAnswer {
    int status = 0;  // 0: no complete response came
    std::string head;
    std::string body;
    bool closed = false;  // the server closed the connection (after this answer, if any)

    std::string Field(const std::string& name) const {
        std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "";
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

class LoopbackClient {
  public:
    // A port as the server reports it (std::int32_t) or as a listener binds it
    // (std::uint32_t).
    template <std::integral Port>
    explicit LoopbackClient(Port port) {
        handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LoopbackClient() { Close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool Connected() const { return connected; }
    void Close() {
        if (handle >= 0) ::close(handle);
        handle = -1;
    }
    // Ends the sending side (FIN) and keeps reading, as shutdown(SHUT_WR) does.
    void ShutdownSend() { ::shutdown(handle, SHUT_WR); }
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            long sent = ::send(handle, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Reads one response (head and Content-Length body), waiting at most timeoutMs;
    // headOnly: the answer to HEAD, whose Content-Length announces no body.
    HttpAnswer Read(int timeoutMs = 5000, bool headOnly = false) {
        HttpAnswer answer;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::size_t headEnd = std::string::npos;
        std::size_t length = 0;
        while (true) {
            if (headEnd == std::string::npos) {
                headEnd = pending.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    answer.head = pending.substr(0, headEnd + 2);
                    answer.status = std::atoi(answer.head.c_str() + 9);
                    length = headOnly ? 0
                                      : std::strtoull(answer.Field("Content-Length").c_str(),
                                                      nullptr, 10);
                }
            }
            if (headEnd != std::string::npos && pending.size() >= headEnd + 4 + length) {
                answer.body = pending.substr(headEnd + 4, length);
                pending.erase(0, headEnd + 4 + length);
                return answer;
            }
            if (!Receive(deadline, answer.closed)) {
                if (headEnd == std::string::npos || pending.size() < headEnd + 4 + length)
                    answer.status = 0;
                return answer;
            }
        }
    }

    // True when the server closes the connection within timeoutMs (bytes that
    // still arrive are dropped).
    bool WaitClosed(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool closed = false;
        while (Receive(deadline, closed)) pending.clear();
        return closed;
    }

  private:
    bool Receive(std::chrono::steady_clock::time_point deadline, bool& closed) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        pollfd entry{handle, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[65536];
        long got = ::recv(handle, buffer, sizeof buffer, 0);
        if (got <= 0) {
            closed = true;
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int handle = -1;
    bool connected = false;
    std::string pending;
};

}  // namespace zorbel::test
