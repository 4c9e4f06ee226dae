/*
 * Runs the standard IO buffer and its TCP/IP form against real loopback connections and checks
 * their outward behaviour. The base buffer queues output but has nothing to send it on. The TCP/IP
 * buffer moves arriving bytes into its input, turns expiry and a closed peer into exceptions,
 * resumes partial flushes, and reports stalled or failed flushes by closing itself. It also sends
 * a queued file behind the queued bytes. SocketPair supplies the connected ends, and SendAll,
 * ThrownBy and Drain drive and observe them from the test's side.
 */
#include "framework/net/io_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/exception.h"

namespace {

// Two connected ends on loopback: `near` for the IO buffer, `far` for the test.
struct SocketPair {
    // near is moved into the buffer under test. far stays with the test, which resets it to end
    // the peer's side of the connection.
    std::unique_ptr<RZSocketIPvx> near = std::make_unique<RZSocketIPvx>();
    std::unique_ptr<RZSocketIPvx> far = std::make_unique<RZSocketIPvx>();

    SocketPair() {
        RZSocketIPvx listener;
        // Listen is given port 0 and its value is read back for Connect, so the client dials
        // whatever port Listen left in it.
        std::uint32_t port = 0;
        EXPECT_EQ(listener.Listen("127.0.0.1", port, kRZListenBacklog), 0);
        EXPECT_EQ(near->Connect("127.0.0.1", static_cast<std::int32_t>(port), 2000), 0);
        // Accept waits up to 100 ms per try, for at most 20 tries (about two seconds), and the
        // loop stops as soon as far holds a handle.
        for (int i = 0; i < 20 && far->Handle() < 0; ++i) listener.Accept(*far, 100);
        EXPECT_GE(far->Handle(), 0);
    }
};

void SendAll(RZSocketIPvx& socket, std::string_view text) {
    std::uint64_t sent = 0;
    // Only the return code is checked, not sent. An ASSERT failure here returns from this helper
    // only, and the calling test goes on.
    ASSERT_EQ(socket.Write(text.data(), text.size(), sent), 0);
}

// Callers poll until the text is non-empty, because a poll that returns without throwing yields
// "".
std::string ThrownBy(RZStandardIOBuffer& buffer) {
    try {
        buffer.PollRead();
    } catch (const RZException& e) {
        return e.what();
    }
    return "";
}

// Reads from the far end until want bytes came or the peer stopped (bounded).
std::string Drain(RZSocketIPvx& socket, std::uint64_t want) {
    std::string text;
    std::string area(65536, '\0');
    // quiet counts 250 ms waits that found nothing readable. Twenty of them (about five seconds)
    // end the loop, so a stalled sender cannot hang the test.
    for (int quiet = 0; text.size() < want && quiet < 20;) {
        if (!socket.WaitReadable(250)) {
            ++quiet;
            continue;
        }
        std::uint64_t received = 0;
        socket.Read(area.data(), area.size(), received);
        // A readable socket that gives zero bytes means the peer closed, so draining stops with
        // what arrived.
        if (received == 0) break;
        text.append(area.data(), received);
    }
    return text;
}

}  // namespace

TEST(StandardIOBuffer, BaseHasNoConnection) {
    RZStandardIOBuffer buffer(16, 16);
    EXPECT_FALSE(buffer.PollRead());
    EXPECT_EQ(buffer.Send(), zorbel::FlushResult::kEmpty);
    buffer.QueueOutput("abc");
    EXPECT_EQ(buffer.Send(), zorbel::FlushResult::kPending);
    EXPECT_EQ(buffer.OutputSize(), 3u);
    EXPECT_GE(buffer.Expiry(), buffer.LastActivity() + kRZConnectionFirstExpirySeconds);
    EXPECT_FALSE(buffer.IsClosed());
    // The first Close reports false and a repeated one reports true.
    EXPECT_FALSE(buffer.Close());
    EXPECT_TRUE(buffer.Close());
    EXPECT_TRUE(buffer.IsClosed());
}

TEST(StandardIOBufferTCPIP, NullSocketIsRefused) {
    try {
        // A null socket makes the constructor throw before any buffer exists.
        RZStandardIOBufferTCPIP buffer(8, 8, nullptr);
        FAIL() << "no exception";
    } catch (const RZException& e) {
        EXPECT_STREQ(e.what(), "no client");
    }
}

TEST(StandardIOBufferTCPIP, PollReadQueuesWhatArrivesAndStampsActivity) {
    SocketPair pair;
    RZStandardIOBufferTCPIP buffer(kRZConnectionInputStep, kRZConnectionOutputStep,
                                   std::move(pair.near));
    buffer.StampActivity();
    const std::int64_t before = buffer.LastActivity();
    SendAll(*pair.far, "GET / HTTP/1.1\r\n");
    std::string got;
    // The 16-byte request line may arrive in pieces, so up to ten polls each move what came into a
    // 64-byte buffer.
    for (int i = 0; i < 10 && got.size() < 16; ++i) {
        if (buffer.PollRead()) {
            RZByteBuffer to(64);
            buffer.TakeInput(to);
            got.append(to.View());
        }
    }
    EXPECT_EQ(got, "GET / HTTP/1.1\r\n");
    EXPECT_GE(buffer.LastActivity(), before);
    EXPECT_EQ(buffer.ZeroReads(), 0);
    EXPECT_FALSE(buffer.PollRead());  // quiet: one bounded wait, no exception
}

TEST(StandardIOBufferTCPIP, SecondEmptyReadInARowMeansThePeerClosed) {
    SocketPair pair;
    RZStandardIOBufferTCPIP buffer(64, 64, std::move(pair.near));
    SendAll(*pair.far, "x");
    // The peer closes after sending "x", and the loop polls up to ten times until a poll throws.
    pair.far.reset();
    std::string message;
    int polls = 0;
    for (; polls < 10 && message.empty(); ++polls) message = ThrownBy(buffer);
    EXPECT_EQ(message, "strange number of bytes at poll");
    EXPECT_EQ(buffer.Input().View(), "x");  // what came before the close is kept
}

TEST(StandardIOBufferTCPIP, QuietPastTheExpiryIsATimeout) {
    SocketPair pair;
    RZStandardIOBufferTCPIP buffer(64, 64, std::move(pair.near));
    // An expiry one second in the past makes the very next poll throw a timeout.
    buffer.SetExpiry(zorbel::NowSeconds() - 1);
    EXPECT_EQ(ThrownBy(buffer), "socket timeout");
}

TEST(StandardIOBufferTCPIP, PendingReceiveIsNotAnEmptyRead) {
    // A layer above TCP (a TLS handshake step) may consume readable bytes
    // without yielding any of its own.
    struct Handshaking : RZStandardIOBufferTCPIP {
        using RZStandardIOBufferTCPIP::RZStandardIOBufferTCPIP;
        zorbel::ReceiveStatus Receive(char* into, std::uint64_t capacity,
                                      std::uint64_t& received) override {
            // The base Receive still takes the bytes off the socket, while the override reports
            // none of them and a pending status.
            RZStandardIOBufferTCPIP::Receive(into, capacity, received);
            received = 0;
            return zorbel::ReceiveStatus::kPending;
        }
    };
    SocketPair pair;
    Handshaking buffer(64, 64, std::move(pair.near));
    // Each of the three bytes is consumed as a pending receive, and PollRead still reports
    // activity. ZeroReads staying 0 shows a pending receive is not counted as an empty read.
    for (int i = 0; i < 3; ++i) {
        SendAll(*pair.far, "h");
        EXPECT_TRUE(buffer.PollRead());
    }
    EXPECT_EQ(buffer.ZeroReads(), 0);
    EXPECT_EQ(buffer.Input().Size(), 0u);
}

TEST(StandardIOBufferTCPIP, PartialFlushesGoOnWhereTheyStopped) {
    SocketPair pair;
    RZStandardIOBufferTCPIP buffer(64, 1 << 20, std::move(pair.near));
    // 24 MiB is more than the loopback buffers hold, so the first flush cannot finish. The
    // repeating pattern makes misplaced bytes change the comparison.
    std::string payload(24 << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
    buffer.QueueOutput(payload);

    // Nobody reads yet: the first flush sends what fits and keeps the rest.
    EXPECT_EQ(buffer.Flush(), zorbel::FlushResult::kPending);
    EXPECT_GT(buffer.OutputSize(), 0u);
    EXPECT_LT(buffer.OutputSize(), payload.size());

    std::string received;
    // The reader runs on its own thread because FlushAll keeps flushing until the queue is empty,
    // which needs someone draining far.
    std::thread reader([&] { received = Drain(*pair.far, payload.size()); });
    EXPECT_EQ(buffer.FlushAll(), zorbel::FlushResult::kEmpty);
    reader.join();
    EXPECT_EQ(received.size(), payload.size());
    // A boolean comparison keeps a mismatch from printing two 24 MiB strings.
    EXPECT_TRUE(received == payload);
    EXPECT_FALSE(buffer.IsClosed());
}

TEST(StandardIOBufferTCPIP, FlushWithoutProgressIsReportedAsStalled) {
    SocketPair pair;
    RZStandardIOBufferTCPIP buffer(64, 1 << 20, std::move(pair.near));
    // No one reads far, so once the socket buffers fill no flush makes progress. After 300 ms
    // FlushAll gives up, closes the buffer and keeps the unsent output.
    buffer.SetStallLimitMs(300);
    buffer.QueueOutput(std::string(24 << 20, 'z'));
    EXPECT_EQ(buffer.FlushAll(), zorbel::FlushResult::kStalled);
    EXPECT_TRUE(buffer.IsClosed());
    EXPECT_GT(buffer.OutputSize(), 0u);
}

TEST(StandardIOBufferTCPIP, FlushToAResetConnectionFails) {
    SocketPair pair;
    RZStandardIOBufferTCPIP buffer(64, 64, std::move(pair.near));
    // A close with a zero linger time resets the connection (RFC 9293, 3.10.4).
    linger abort{1, 0};
    ASSERT_EQ(::setsockopt(pair.far->Handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    pair.far.reset();
    buffer.QueueOutput("answer");
    zorbel::FlushResult result = zorbel::FlushResult::kPending;
    // The reset may not surface on the first send, so flushing repeats up to ten times while the
    // result is still pending.
    for (int i = 0; i < 10 && result == zorbel::FlushResult::kPending; ++i) result = buffer.Flush();
    EXPECT_EQ(result, zorbel::FlushResult::kFailed);
    EXPECT_TRUE(buffer.IsClosed());
}

// A file queued behind the queue's bytes goes out after them, straight from its
// descriptor; while it waits it counts as output (for the stall limit and the
// connection's progress), and one that ends before its length, or a reader that
// takes nothing, ends the connection.
TEST(StandardIOBufferTCPIP, AQueuedFileGoesOutBehindTheQueue) {
    // The process id keeps the temporary file name apart from that of any concurrent test run.
    const std::string path = ::testing::TempDir() + "io_buffer_file_" + std::to_string(::getpid());
    std::string content(24 << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 % 253);
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), out), content.size());
        std::fclose(out);
    }
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    const struct {
        const char* what;
        std::int64_t offset;
        std::int64_t length;
        bool read;                   // the far end reads
        zorbel::FlushResult result;  // of flushing until done
        std::int64_t fileBytesSent;  // of the file, behind the head; -1: not looked at
    } cases[] = {
        {"the whole file", 0, 24 << 20, true, zorbel::FlushResult::kEmpty, 24 << 20},
        {"a part of it", 1000, 5000, true, zorbel::FlushResult::kEmpty, 5000},
        {"longer than the file", 0, (24 << 20) + 10, true, zorbel::FlushResult::kFailed, 24 << 20},
        {"nobody reads", 0, 24 << 20, false, zorbel::FlushResult::kStalled, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair pair;
        RZStandardIOBufferTCPIP buffer(64, 64, std::move(pair.near));
        buffer.SetStallLimitMs(300);
        ASSERT_TRUE(buffer.SendsFiles());
        buffer.QueueOutput(head);
        buffer.QueueFile(zorbel::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), c.offset,
                         c.length);
        EXPECT_TRUE(buffer.FileQueued());
        // Before anything is sent, the queued file counts toward output. For the whole-file case
        // that is 19 bytes of head plus 24 MiB.
        EXPECT_EQ(buffer.OutputSize(), head.size() + static_cast<std::uint64_t>(c.length));
        std::string received;
        std::thread reader;
        if (c.read) {
            reader = std::thread([&] {
                received = Drain(*pair.far, head.size() + static_cast<std::uint64_t>(c.length));
            });
        }
        EXPECT_EQ(buffer.FlushAll(), c.result);
        // The reader sees the end of what went.
        if (c.result != zorbel::FlushResult::kEmpty) buffer.Disconnect();
        if (reader.joinable()) reader.join();
        // The buffer is closed exactly when flushing did not end with an empty queue.
        EXPECT_EQ(buffer.IsClosed(), c.result != zorbel::FlushResult::kEmpty);
        // When the far end reads nothing, output remains and there is no received text to compare.
        if (c.result == zorbel::FlushResult::kStalled) {
            EXPECT_GT(buffer.OutputSize(), 0u);
            continue;
        }
        EXPECT_FALSE(buffer.FileQueued());
        EXPECT_EQ(buffer.OutputSize(), 0u);
        // The expected text is the head followed by fileBytesSent bytes from offset. For "a part
        // of it" that is 19 bytes of head, then file bytes 1000 through 5999. For "longer than the
        // file" it is the full 24 MiB, since the file ends 10 bytes short of the length.
        const std::string expected =
            head + content.substr(static_cast<std::size_t>(c.offset),
                                  static_cast<std::size_t>(c.fileBytesSent));
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected);
    }
    // The temporary file is removed once, after all cases have used it.
    std::remove(path.c_str());
}
