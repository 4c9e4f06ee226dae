// Speed of the URL client on a large body: one loopback server thread answers
// every connection with a Content-Length body of the given size, and each
// iteration fetches it whole into a buffer of the checker's step (2048).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/socket_ipvx.h"
#include "framework/client/url.h"

namespace {

class BodyServer {
  public:
    explicit BodyServer(std::uint64_t size)
        : answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n") {
        answer.append(size, 'b');
        listener.Listen("127.0.0.1", port, kRZListenBacklog);
        thread = std::thread([this] {
            while (!stop) {
                RZSocketIPvx connection;
                if (listener.Accept(connection, 50) < 0) continue;
                char head[4096];
                std::uint64_t received = 0;
                if (connection.WaitReadable(1000)) connection.Read(head, sizeof head, received);
                std::uint64_t sent = 0;
                for (std::uint64_t done = 0; done < answer.size() && !stop; done += sent) {
                    sent = 0;
                    connection.Write(answer.data() + done, answer.size() - done, sent);
                    if (sent == 0) break;
                }
                // Until the client has read all and closed.
                while (!stop && !connection.WaitReadable(50)) {
                }
            }
        });
    }
    ~BodyServer() {
        stop = true;
        thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

  private:
    std::string answer;
    RZSocketIPvx listener;
    std::uint32_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

void BM_FetchLengthBody(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    BodyServer server(size);
    for (auto _ : state) {
        RZURLClient client;
        RZURLDescriptor* descriptor = client.Open(server.Url(), RZ_PROTOCOL_IN, "", "");
        RZByteBuffer out(2048);
        RZURLReadResult r = RZ_URL_MORE;
        while (r == RZ_URL_MORE) r = client.Read(descriptor, out);
        if (r != RZ_URL_DONE || out.Size() != size) state.SkipWithError("fetch failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_FetchLengthBody)->Arg(1 << 20)->Arg(50 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
