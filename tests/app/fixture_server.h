// A loopback HTTP server for tests: it answers each request with the bytes given
// for its path (head and body as they go on the wire, "{PORT}" standing for its
// own port, so an answer can redirect to it) and closes the connection,
// so a canned answer can also stop in the middle of its body. For a path that
// begins with "/hold" the connection stays open after the answer, silent, until
// the server stops (or 10 s have passed). It listens on
// 127.0.0.1 with a port of the system's choosing; the destructor stops it within
// a bounded time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "core/limits.h"
#include "core/socket_ipvx.h"

namespace zorbel::testing {

class FixtureServer {
  public:
    explicit FixtureServer(std::map<std::string, std::string> answers_)
        : answers(std::move(answers_)) {
        listening = listener.Listen("127.0.0.1", port, kRZListenBacklog) == 0;
        if (listening) thread = std::thread([this] { Serve(); });
    }
    ~FixtureServer() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    bool Listening() const { return listening; }
    std::uint32_t Port() const { return port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

  private:
    void Serve() {
        while (!stop) {
            RZSocketIPvx client;
            if (listener.Accept(client, 50) < 0) continue;
            Answer(client);
        }
    }

    void Answer(RZSocketIPvx& client) {
        std::string request;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (request.find("\r\n\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < giveUp && !stop) {
            if (!client.WaitReadable(50)) continue;
            char buffer[4096];
            std::uint64_t received = 0;
            client.Read(buffer, sizeof buffer, received);
            if (received == 0) return;
            request.append(buffer, received);
        }
        // "GET /path HTTP/1.1": the path between the first two blanks.
        const std::size_t from = request.find(' ') + 1;
        const std::string path = request.substr(from, request.find(' ', from) - from);
        auto found = answers.find(path);
        std::string answer = found != answers.end()
                                 ? found->second
                                 : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        for (std::size_t at = answer.find("{PORT}"); at != std::string::npos;
             at = answer.find("{PORT}", at))
            answer.replace(at, 6, std::to_string(port));
        std::uint64_t sent = 0;
        client.Write(answer.data(), answer.size(), sent);
        if (!path.starts_with("/hold")) return;
        const auto release = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop && std::chrono::steady_clock::now() < release)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::map<std::string, std::string> answers;
    RZSocketIPvx listener;
    std::uint32_t port = 0;
    bool listening = false;
    std::atomic<bool> stop{false};
    std::thread thread;
};

}  // namespace zorbel::testing
