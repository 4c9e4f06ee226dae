#include "core/socket_ipvx.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/platform/net.h"
#include "core/stop_signal.h"

namespace {

constexpr std::int32_t kWaitMs = 2000;  // bound for every wait in these tests

// A listener on 127.0.0.1 with a port of the system's choosing.
struct Loopback {
    RZSocketIPvx listener;
    std::uint32_t port = 0;
    // Listen takes the port by reference: port 0 lets the system choose, and the chosen port is
    // written back here, as the first test checks.
    Loopback() { EXPECT_EQ(listener.Listen("127.0.0.1", port, kRZListenBacklog), 0); }
};

// Accepts once, retrying a bounded number of short waits.
int AcceptWithin(RZSocketIPvx& listener, RZSocketIPvx& client) {
    // 20 waits of 100 ms cap the whole accept at about two seconds; a negative result from one
    // wait only means nothing arrived in time.
    for (int i = 0; i < 20; ++i) {
        int handle = listener.Accept(client, 100);
        if (handle >= 0) return handle;
    }
    return -1;
}

// Returns what arrived, which may be shorter than want if the peer closes or 50 waits of 100 ms
// pass, so callers compare the text itself.
std::string ReadSome(RZSocketIPvx& socket, std::size_t want) {
    std::string text;
    char buffer[256];
    for (int i = 0; i < 50 && text.size() < want; ++i) {
        if (!socket.WaitReadable(100)) continue;
        std::uint64_t received = 0;
        EXPECT_EQ(socket.Read(buffer, sizeof buffer, received), 0);
        // A readable socket whose read gives 0 bytes has been closed by its peer; stop instead of
        // waiting out the remaining tries.
        if (received == 0) break;
        text.append(buffer, received);
    }
    return text;
}

}  // namespace

TEST(SocketIPvx, ListenOnPortZeroReportsTheChosenPort) {
    Loopback server;
    EXPECT_GT(server.port, 0u);
    EXPECT_EQ(server.listener.Port(), static_cast<std::int32_t>(server.port));
    EXPECT_TRUE(server.listener.IsListening());

    RZSocketIPvx second;
    // A copy, because a Listen call may write back into the port it is given.
    std::uint32_t same = server.port;
    zorbel::ConsoleCapture printedError(zorbel::ConsoleStream::kError);
    EXPECT_EQ(second.Listen("127.0.0.1", same, kRZListenBacklog), 1);
    EXPECT_NE(printedError.Text().find("Could not bind"), std::string::npos);
    EXPECT_FALSE(second.IsListening());
    EXPECT_EQ(second.Port(), -1);
}

TEST(SocketIPvx, PortsOutOfRangeAreRefused) {
    zorbel::ConsoleCapture printedError(zorbel::ConsoleStream::kError);
    RZSocketIPvx s;
    // 65536 is one past the largest TCP port: Listen refuses it with 1, and Connect refuses every
    // port in the list, 0 and negatives included, with 2 and opens no handle.
    std::uint32_t big = 65536;
    EXPECT_EQ(s.Listen("127.0.0.1", big, kRZListenBacklog), 1);
    for (std::int32_t port : {0, -1, 65536, 1 << 30}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(s.Connect("127.0.0.1", port), 2);
        EXPECT_EQ(s.Handle(), -1);
    }
}

TEST(SocketIPvx, AcceptConnectReadWrite) {
    Loopback server;
    // Held by pointer so that destroying it later closes the client's end mid-test.
    auto client = std::make_unique<RZSocketIPvx>();
    RZSocketIPvx accepted;
    ASSERT_EQ(client->Connect("127.0.0.1", static_cast<std::int32_t>(server.port)), 0);
    int handle = AcceptWithin(server.listener, accepted);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(accepted.Handle(), handle);
    EXPECT_EQ(accepted.PeerHost(), "127.0.0.1");
    // The accepted side's peer port is the client's local port, read from the client's handle; the
    // connecting side reports an empty peer host.
    EXPECT_EQ(accepted.PeerPort(), std::to_string(zorbel::NetBoundPort(client->Handle())));
    EXPECT_EQ(client->PeerHost(), "");

    std::uint64_t sent = 0;
    EXPECT_EQ(client->Write("GET / HTTP/1.1\r\n", 16, sent), 0);
    EXPECT_EQ(sent, 16u);
    EXPECT_EQ(ReadSome(accepted, 16), "GET / HTTP/1.1\r\n");
    EXPECT_EQ(accepted.Write("HTTP/1.1 200 OK", 15, sent), 0);
    EXPECT_EQ(ReadSome(*client, 15), "HTTP/1.1 200 OK");

    // Nothing waiting: ReadIfReady gives 0 at once.
    char buffer[16];
    // Seeded with 99 so the check shows ReadIfReady writes 0 rather than leaving the value alone.
    std::uint64_t received = 99;
    EXPECT_EQ(accepted.ReadIfReady(buffer, sizeof buffer, received), 0);
    EXPECT_EQ(received, 0u);
    EXPECT_FALSE(accepted.IsReadable());

    // The peer closes: readable, and a read gives 0.
    client.reset();
    // Closing the client makes the accepted socket readable, and Read then returns 0 with 0 bytes
    // received, which is how end of stream shows.
    EXPECT_TRUE(accepted.WaitReadable(kWaitMs));
    received = 99;
    EXPECT_EQ(accepted.Read(buffer, sizeof buffer, received), 0);
    EXPECT_EQ(received, 0u);
}

TEST(SocketIPvx, AcceptWithoutConnectionGivesMinusOne) {
    Loopback server;
    RZSocketIPvx client;
    EXPECT_EQ(server.listener.Accept(client, 20), -1);
    EXPECT_EQ(client.Handle(), -1);
    RZSocketIPvx never;
    // A socket that never listened returns -1 at once instead of waiting out its 60-second bound.
    EXPECT_EQ(never.Accept(client, 60000), -1);  // at once: it does not listen
}

TEST(SocketIPvx, WriteWithoutSocketFails) {
    RZSocketIPvx s;
    std::uint64_t sent = 0;
    zorbel::ConsoleCapture printed;
    // With no socket, Write returns 3, sends nothing and prints its message on the ordinary
    // console stream.
    EXPECT_EQ(s.Write("x", 1, sent), 3);
    EXPECT_EQ(printed.Text(), "no socket\n");
    EXPECT_EQ(sent, 0u);
}

TEST(SocketIPvx, ConnectToClosedPortFails) {
    std::uint32_t port = 0;
    {
        Loopback gone;
        // The listener closes when the block ends, so nothing listens on this port any more.
        port = gone.port;
    }
    RZSocketIPvx s;
    zorbel::ConsoleCapture printedError(zorbel::ConsoleStream::kError);
    EXPECT_EQ(s.Connect("127.0.0.1", static_cast<std::int32_t>(port)), 2);
    EXPECT_NE(printedError.Text().find("Could not connect"), std::string::npos);
    EXPECT_EQ(s.Handle(), -1);
}

TEST(SocketIPvx, ConnectGivesUpAfterItsTimeOut) {
    // A listener whose accept queue is full drops further handshakes, so the
    // next connect waits for an answer that does not come.
    RZSocketIPvx listener;
    std::uint32_t port = 0;
    // A backlog of 0 lets only a few handshakes queue, so a later connect gets no answer.
    ASSERT_EQ(listener.Listen("127.0.0.1", port, 0), 0);
    std::vector<std::unique_ptr<RZSocketIPvx>> fillers;
    bool timedOut = false;
    zorbel::ConsoleCapture printedError(zorbel::ConsoleStream::kError);
    auto start = std::chrono::steady_clock::now();
    // At most 8 connects of 200 ms each, stopping at the first that gives up with 2, which keeps
    // the test short even if the queue never fills.
    for (int i = 0; i < 8 && !timedOut; ++i) {
        auto s = std::make_unique<RZSocketIPvx>();
        timedOut = s->Connect("127.0.0.1", static_cast<std::int32_t>(port), 200) == 2;
        fillers.push_back(std::move(s));
    }
    auto spent = std::chrono::steady_clock::now() - start;
    std::string err = printedError.Text();
    ASSERT_TRUE(timedOut) << "the accept queue never filled";
    EXPECT_NE(err.find("Could not connect"), std::string::npos);
    // Far below the platform's own connect time-out of about two minutes.
    EXPECT_LT(spent, std::chrono::seconds(20));
}

TEST(SocketIPvx, ListensOnIPv6Loopback) {
    RZSocketIPvx listener;
    std::uint32_t port = 0;
    zorbel::ConsoleCapture printedError(zorbel::ConsoleStream::kError);
    int rc = listener.Listen("::1", port, kRZListenBacklog);
    if (rc != 0) GTEST_SKIP() << "no IPv6 loopback here";
    RZSocketIPvx client, accepted;
    ASSERT_EQ(client.Connect("::1", static_cast<std::int32_t>(port)), 0);
    ASSERT_GE(AcceptWithin(listener, accepted), 0);
    EXPECT_EQ(accepted.PeerHost(), "::1");
}

TEST(SocketIPvx, InstancesAreCounted) {
    // InstanceCount follows construction and destruction: two more inside the block, back to the
    // start after it, then one more.
    int before = RZSocketIPvx::InstanceCount();
    {
        RZSocketIPvx a, b;
        EXPECT_EQ(RZSocketIPvx::InstanceCount(), before + 2);
    }
    EXPECT_EQ(RZSocketIPvx::InstanceCount(), before);
    RZSocketIPvx again;
    EXPECT_EQ(RZSocketIPvx::InstanceCount(), before + 1);
}

namespace {

// A name lookup that answers "stalls.test" only when the test lets it go (or
// after ten seconds) and "loopback.test" at once with 127.0.0.1.
std::mutex stallLock;
std::condition_variable stallRelease;
bool stallReleased = false;

int StandInLookup(const char* host, const char* service, const addrinfo* hints, addrinfo** list) {
    if (std::string(host) == "loopback.test")
        return ::getaddrinfo("127.0.0.1", service, hints, list);
    std::unique_lock<std::mutex> lock(stallLock);
    stallRelease.wait_for(lock, std::chrono::seconds(10), [] { return stallReleased; });
    return EAI_NONAME;
}

}  // namespace

TEST(SocketIPvx, ConnectLimitCoversTheNameLookup) {
    Loopback server;
    zorbel::NetSetLookupFunction(&StandInLookup);
    RZSocketIPvx reached, stalled;
    EXPECT_EQ(reached.Connect("loopback.test", static_cast<std::int32_t>(server.port), kWaitMs), 0);

    zorbel::ConsoleCapture printedError(zorbel::ConsoleStream::kError);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stalled.Connect("stalls.test", static_cast<std::int32_t>(server.port), 200), 2);
    auto spent = std::chrono::steady_clock::now() - start;
    std::string err = printedError.Text();
    // The lookup would hold the caller for ten seconds.
    EXPECT_LT(spent, std::chrono::seconds(5));
    EXPECT_NE(err.find("getaddrinfo: no answer for \"stalls.test\""), std::string::npos) << err;

    {
        std::lock_guard<std::mutex> lock(stallLock);
        stallReleased = true;
    }
    stallRelease.notify_all();
    zorbel::NetSetLookupFunction(nullptr);
}

// A connect that waits for a name lookup ends when its stop is set, quietly,
// while the lookup itself still hangs.
TEST(SocketIPvx, AStopEndsAConnectThatWaitsForItsLookup) {
    Loopback server;
    {
        std::lock_guard<std::mutex> lock(stallLock);
        stallReleased = false;
    }
    zorbel::NetSetLookupFunction(&StandInLookup);
    zorbel::StopSignal stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.Set();
    });
    zorbel::ConsoleCapture printedError(zorbel::ConsoleStream::kError);
    RZSocketIPvx stalled;
    // The stop set after 50 ms ends the connect with 2 instead of letting it wait out
    // kRZConnectTimeoutMs, and nothing is printed.
    EXPECT_EQ(stalled.Connect("stalls.test", static_cast<std::int32_t>(server.port),
                              kRZConnectTimeoutMs, &stop),
              2);
    bool lookupStillHangs;
    {
        std::lock_guard<std::mutex> lock(stallLock);
        lookupStillHangs = !stallReleased;
        stallReleased = true;
    }
    stallRelease.notify_all();
    stopper.join();
    EXPECT_TRUE(lookupStillHangs);
    EXPECT_EQ(printedError.Text(), "");
    zorbel::NetSetLookupFunction(nullptr);
}

namespace {

// A lookup that sends every host, numeric or not, to 127.0.0.1.
int LoopbackForAll(const char*, const char* service, const addrinfo* hints, addrinfo** list) {
    // The host is ignored, so even a numeric address is answered with the loopback one.
    return ::getaddrinfo("127.0.0.1", service, hints, list);
}

}  // namespace

TEST(SocketIPvx, AStandInLookupAnswersNumericAddressesToo) {
    Loopback server;
    zorbel::NetSetLookupFunction(&LoopbackForAll);
    // 192.0.2.1 is reserved for documentation (RFC 5737) and reaches no one.
    RZSocketIPvx client;
    EXPECT_EQ(client.Connect("192.0.2.1", static_cast<std::int32_t>(server.port), kWaitMs), 0);
    zorbel::NetSetLookupFunction(nullptr);
    RZSocketIPvx accepted;
    EXPECT_GE(AcceptWithin(server.listener, accepted), 0);
}
