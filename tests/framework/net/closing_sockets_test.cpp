#include "framework/net/closing_sockets.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/platform/net.h"

namespace {

using namespace std::chrono_literals;

// A connection the server has ended is held until its client closes too, what
// the client still sends read and dropped meanwhile; at the connection cap the
// one held longest closes first; at the stop every one closes. Each counts one
// open connection while it is held.
TEST(ClosingSockets, HoldsEachConnectionUntilItsClientCloses) {
    enum class Then { kClientCloses, kOldestMakesRoom, kStop };
    struct {
        const char* name;
        Then then;
    } cases[] = {{"client closes", Then::kClientCloses},
                 {"oldest makes room", Then::kOldestMakesRoom},
                 {"stop", Then::kStop}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zorbel::ClosingSockets closing;
        auto counted = zorbel::CountShare::MakeCounter();
        int ends[2][2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends[0]), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends[1]), 0);
        zorbel::NetShutdownSend(ends[0][0]);
        EXPECT_TRUE(closing.Add(ends[0][0], counted));
        EXPECT_FALSE(closing.Add(ends[1][0], counted));  // the one loop serves both
        EXPECT_EQ(counted->load(), 2);
        std::thread serve([&closing] { closing.Serve(); });
        // More than the socket buffers hold: sent only because it is read.
        const std::string more(1 << 20, 'm');
        for (std::size_t sent = 0; sent < more.size();) {
            const long n = ::send(ends[0][1], more.data() + sent, more.size() - sent, 0);
            ASSERT_GT(n, 0);
            sent += static_cast<std::size_t>(n);
        }
        char byte = 0;
        EXPECT_EQ(::recv(ends[0][1], &byte, 1, 0), 0);  // the server's end came first
        switch (c.then) {
            case Then::kClientCloses:
                ::close(ends[0][1]);
                ::close(ends[1][1]);
                break;
            case Then::kOldestMakesRoom:
                EXPECT_TRUE(closing.CloseOldest());
                for (int i = 0; i < 500 && counted->load() > 1; ++i)
                    std::this_thread::sleep_for(2ms);
                EXPECT_EQ(counted->load(), 1);
                EXPECT_EQ(::recv(ends[0][1], &byte, 1, 0), 0);
                ::close(ends[0][1]);
                ::close(ends[1][1]);
                break;
            case Then::kStop:
                closing.Stop();
                break;
        }
        serve.join();  // returns once none is held
        EXPECT_EQ(counted->load(), 0);
        EXPECT_EQ(closing.Count(), 0u);
        if (c.then == Then::kStop) {
            ::close(ends[0][1]);
            ::close(ends[1][1]);
        }
    }
}

// When no loop could be started for them (no memory for its job), the sockets
// held close at once and count no more, and the next socket added is held and
// drained again by a loop of its own.
TEST(ClosingSockets, ALoopThatCannotStartLeavesNothingOpen) {
    zorbel::ClosingSockets closing;
    auto counted = zorbel::CountShare::MakeCounter();
    int ends[3][2];
    for (auto& pair : ends)
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_TRUE(closing.Add(ends[0][0], counted));
    EXPECT_FALSE(closing.Add(ends[1][0], counted));  // waits for the loop asked for
    closing.ServeNotStarted();
    EXPECT_EQ(counted->load(), 0);
    EXPECT_EQ(closing.Count(), 0u);
    char byte = 0;
    for (int i : {0, 1}) {
        EXPECT_EQ(::recv(ends[i][1], &byte, 1, 0), 0);
        ::close(ends[i][1]);
    }
    ASSERT_TRUE(closing.Add(ends[2][0], counted));
    std::thread serve([&closing] { closing.Serve(); });
    EXPECT_EQ(counted->load(), 1);
    ::close(ends[2][1]);
    serve.join();
    EXPECT_EQ(counted->load(), 0);
}

}  // namespace
