#include "framework/client/url.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/exception.h"
#include "framework/client/limits.h"
#include "tests/framework/client/full_listener.h"

namespace {

// What the scripted server does for one request path: the writes of its answer
// (with "{port}" replaced by its own port), a pause between them, and whether it
// closes the connection afterwards (else it waits for the client to close).
struct Script {
    std::vector<std::string> writes;
    int pauseMs = 0;
    bool closeAfter = false;
};

// A loopback HTTP server that answers each connection from its script table,
// one connection at a time, and records the request heads it saw.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::map<std::string, Script> scripts_) : scripts(std::move(scripts_)) {
        EXPECT_EQ(listener.Listen("127.0.0.1", port, kRZListenBacklog), 0);
        thread = std::thread([this] { Run(); });
    }
    ~ScriptedServer() {
        stop = true;
        thread.join();
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    std::uint32_t Port() const { return port; }

  private:
    void Run() {
        while (!stop) {
            RZSocketIPvx connection;
            if (listener.Accept(connection, 50) < 0) continue;
            Serve(connection);
        }
    }

    void Serve(RZSocketIPvx& connection) {
        // Each write leaves at once, so that a script's pieces arrive as pieces
        // rather than held back until the last is acknowledged (Nagle's
        // algorithm, RFC 896).
        const int on = 1;
        ::setsockopt(connection.Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string head;
        char area[4096];
        while (!stop && head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            if (!connection.WaitReadable(50)) continue;
            std::uint64_t received = 0;
            connection.Read(area, sizeof area, received);
            if (received == 0) return;
            head.append(area, received);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(head);
        }
        std::size_t start = head.find(' ') + 1;
        std::string target = head.substr(start, head.find(' ', start) - start);
        std::string path = target.substr(0, target.find('?'));
        auto found = scripts.find(path);
        if (found == scripts.end()) return;
        for (const std::string& written : found->second.writes) {
            std::string replaced;
            const std::string* text = &written;
            if (written.find("{port}") != std::string::npos) {
                replaced = written;
                for (std::size_t at; (at = replaced.find("{port}")) != std::string::npos;) {
                    replaced.replace(at, 6, std::to_string(port));
                }
                text = &replaced;
            }
            std::uint64_t sent = 0;
            for (std::uint64_t done = 0; done < text->size() && !stop; done += sent) {
                sent = 0;
                connection.Write(text->data() + done, text->size() - done, sent);
                if (sent == 0) return;  // the client has gone
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(found->second.pauseMs));
        }
        if (found->second.closeAfter) return;
        while (!stop) {  // until the client closes
            if (!connection.WaitReadable(50)) continue;
            std::uint64_t received = 0;
            connection.Read(area, sizeof area, received);
            if (received == 0) return;
        }
    }

    RZSocketIPvx listener;
    std::uint32_t port = 0;
    std::map<std::string, Script> scripts;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::string> requests;
    std::thread thread;
};

// The caller's loop: steps until done or failed, emptying the body at each
// redirection. Bounded in steps and time; a step that waits for a time limit
// would show as a run of at least half a second.
struct Fetch {
    std::vector<RZURLReadResult> results;  // every result but 1 and 3
    std::string body;
    std::string thrown;
    std::string log;
    int slowSteps = 0;  // steps that waited a whole poll
};

Fetch Run(RZURLClient& client, RZURLDescriptor* descriptor, int maxSteps = 100000) {
    Fetch fetch;
    RZByteBuffer out(2048);
    // A fetch that waits on for bytes that never come fails the test, not hangs it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    try {
        for (int i = 0; i < maxSteps && std::chrono::steady_clock::now() < giveUp; ++i) {
            auto started = std::chrono::steady_clock::now();
            RZURLReadResult r = client.Read(descriptor, out);
            if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(450)) {
                ++fetch.slowSteps;
            }
            // How many "more" steps come depends on how the bytes arrive.
            if (r != RZ_URL_MORE && r != RZ_URL_PART) fetch.results.push_back(r);
            if (r == RZ_URL_REDIRECTED) out.Clear();
            if (r == RZ_URL_DONE || r == RZ_URL_ERROR) break;
        }
    } catch (const RZException& e) {
        fetch.thrown = e.what();
    } catch (int code) {
        fetch.thrown = "code " + std::to_string(code);
    }
    fetch.body.assign(out.Data(), out.Size());
    fetch.log = client.GetLog(descriptor);
    return fetch;
}

Fetch Get(const std::string& url) {
    RZURLClient client;
    RZURLDescriptor* descriptor = client.Open(url, RZ_PROTOCOL_IN, "", "");
    return Run(client, descriptor);
}

std::string Chunked(int count) {
    std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < count; ++i)
        text += "4;ext=1\r\n" + std::to_string(1000 + i % 9000) + "\r\n";
    return text + "0\r\n\r\n";
}

std::string ExpectedChunkBody(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(1000 + i % 9000);
    return text;
}

const std::string kOk5 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// The answer cut into writes of size bytes, a pause after each; "{port}" stays whole.
Script InPieces(const std::string& answer, std::size_t size) {
    Script script;
    script.pauseMs = 1;
    for (std::size_t at = 0; at < answer.size();) {
        std::size_t length = std::min(size, answer.size() - at);
        const std::size_t port = answer.find("{port}", at);
        if (port != std::string::npos && port < at + length) length = port + 6 - at;
        script.writes.push_back(answer.substr(at, length));
        at += length;
    }
    return script;
}

// The eight bytes that announce a part of the given length.
std::string PartLength(std::uint64_t length) {
    std::string bytes(8, '\0');
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>(length >> (8 * i));
    return bytes;
}

using R = std::vector<RZURLReadResult>;

}  // namespace

TEST(URLClient, EachScriptedAnswerEndsInItsResult) {
    const std::string lengthBody = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    ScriptedServer server({
        {"/ok", {{kOk5}}},
        {"/chunks", {{Chunked(1000)}}},
        {"/split-chunks",
         {{"HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n5\r\nab", "cde\r",
           "\n3\r\nfgh\r\n0\r\n\r\n"},
          20}},
        {"/moved",
         {{"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{port}/ok\r\n"
           "Content-Length: 20\r\n\r\nthis body is ignored"}}},
        {"/loop", {{"HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:{port}/loop\r\n\r\n"}}},
        {"/content-location",
         {{"HTTP/1.1 303 See Other\r\nContent-Location: http://127.0.0.1:{port}/loop\r\n"
           "LOCATION:   http://127.0.0.1:{port}/ok\r\n\r\n"}}},
        {"/to-https", {{"HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1/\r\n\r\n"}}},
        {"/to-ftp", {{"HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/\r\n\r\n"}}},
        {"/relative", {{"HTTP/1.1 302 Found\r\nLocation: /ok\r\n\r\n"}}},
        {"/temporary",
         {{"HTTP/1.1 307 Temporary\r\nLocation: http://127.0.0.1:{port}/ok\r\n"
           "Content-Length: 3\r\n\r\nabc"}}},
        {"/no-framing", {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>x</p>"}}},
        {"/gzip", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxyz"}}},
        {"/cut-body", {{lengthBody + "abc"}, 0, true}},
        {"/cut-head", {{"HTTP/1.1 200 OK\r\nContent-Le"}, 0, true}},
        {"/closed-at-once", {{}, 0, true}},
        {"/done-then-closed", {{kOk5}, 0, true}},
        {"/trickle",
         {{"HTTP/1.1 2", "00 OK\r\nContent-", "Length: 10\r\n\r", "\n01234", "5678", "9"}, 30}},
        {"/endless-head", {{"HTTP/1.1 200 OK\r\nX-Filler: " + std::string(9000, 'f')}}},
        {"/too-long", {{lengthBody + "01234", "56789abc"}, 30}},
        {"/multipart",
         {{"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=Frame\r\n\r\n"
           "--Frame\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc\r\n"
           "--Frame\r\ncontent-length: 2\r\n\r\nde\r\n--Frame\r\nContent-Length: 0\r\n\r\n"}}},
        {"/part-past-64-bits",
         {{"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=F\r\n\r\n"
           "--F\r\nContent-Length: 20000000000000000000\r\n\r\nabc"}}},
    });
    const std::string p8 = std::string("\x03\0\0\0\0\0\0\0", 8);
    const std::string p2 = std::string("\x02\0\0\0\0\0\0\0", 8);
    const std::string p0 = std::string(8, '\0');
    const struct {
        std::string path;
        R results;
        std::string body;
        std::string thrown;
    } cases[] = {
        {"/ok", {RZ_URL_DONE}, "hello", ""},
        {"/chunks", {RZ_URL_DONE}, ExpectedChunkBody(1000), ""},
        {"/split-chunks", {RZ_URL_DONE}, "abcdefgh", ""},
        {"/moved", {RZ_URL_REDIRECTED, RZ_URL_DONE}, "hello", ""},
        {"/loop",
         {RZ_URL_REDIRECTED, RZ_URL_REDIRECTED, RZ_URL_REDIRECTED},
         "",
         "too much redirections"},
        {"/content-location", {RZ_URL_REDIRECTED, RZ_URL_DONE}, "hello", ""},
        {"/to-https", {}, "", "code 22"},
        {"/to-ftp", {RZ_URL_ERROR}, "", ""},
        {"/relative", {RZ_URL_ERROR}, "", ""},
        {"/temporary", {RZ_URL_DONE}, "abc", ""},
        {"/no-framing", {RZ_URL_ERROR}, "", ""},
        {"/gzip", {RZ_URL_ERROR}, "", ""},
        {"/cut-body", {RZ_URL_ERROR}, "abc", ""},
        {"/cut-head", {RZ_URL_ERROR}, "", ""},
        {"/closed-at-once", {RZ_URL_ERROR}, "", ""},
        {"/done-then-closed", {RZ_URL_DONE}, "hello", ""},
        {"/trickle", {RZ_URL_DONE}, "0123456789", ""},
        {"/endless-head", {RZ_URL_ERROR}, "", ""},
        // More body bytes than announced: the length decides, the rest is no
        // part of the answer.
        {"/too-long", {RZ_URL_DONE}, "0123456789", ""},
        {"/multipart", {RZ_URL_DONE}, p8 + "abc" + p2 + "de" + p0, ""},
        // A part length that does not fit in 64 bits is unreadable, not wrapped round.
        {"/part-past-64-bits", {RZ_URL_ERROR}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Fetch fetch = Get(server.Url(c.path));
        EXPECT_EQ(fetch.thrown, c.thrown);
        EXPECT_EQ(fetch.results, c.results);
        EXPECT_EQ(fetch.body, c.body);
        EXPECT_EQ(fetch.slowSteps, 0);
    }
}

TEST(URLClient, RequestNamesThePortAndLeavesTheFragmentOut) {
    ScriptedServer server({{"/ok", {{kOk5}}}});
    Fetch fetch = Get(server.Url("/ok?x=1&y=2#section"));
    EXPECT_EQ(fetch.results, R{RZ_URL_DONE});
    const std::string request =
        "GET /ok?x=1&y=2 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
        "\r\nAccept: */*\r\nConnection: Keep-Alive\r\n"
        "User-Agent: Wimo/1.7 (Kestrom, Wimo-lib)\r\n\r\n";
    EXPECT_EQ(server.Requests(), std::vector<std::string>{request});
    EXPECT_EQ(fetch.log, "\n" + request + "\n\nHTTP/1.1 200 OK\r\nContent-Length: 5\n");
}

TEST(URLClient, RequestTargetPercentEncodesWhatMayNotStandInIt) {
    ScriptedServer server({});
    const struct {
        std::string typed;  // behind the server's address
        std::string target;
    } cases[] = {
        {"", "/"},
        {"/a b", "/a%20b"},
        {"/a%20b", "/a%20b"},
        {"/100%", "/100%"},
        {"/\xC3\xA4?q=\xE2\x82\xAC", "/%C3%A4?q=%E2%82%AC"},
        {"/q?x=\"<>\"&y=a b", "/q?x=%22%3C%3E%22&y=a%20b"},
        {"/\\^`{|}", "/%5C%5E%60%7B%7C%7D"},
        {"/keep/-._~!$&'()*+,;=:@?/?", "/keep/-._~!$&'()*+,;=:@?/?"},
        {"/a b?c d#e f", "/a%20b?c%20d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Get(server.Url(c.typed));
        std::vector<std::string> requests = server.Requests();
        ASSERT_FALSE(requests.empty());
        const std::string& head = requests.back();
        EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET " + c.target + " HTTP/1.1");
    }
}

TEST(URLClient, LogIsTakenOnce) {
    ScriptedServer server({{"/ok", {{kOk5}}}});
    RZURLClient client;
    RZURLDescriptor* descriptor = client.Open(server.Url("/ok"), RZ_PROTOCOL_IN, "", "");
    RZByteBuffer out(64);
    EXPECT_EQ(client.Read(descriptor, out), RZ_URL_DONE);
    EXPECT_NE(client.GetLog(descriptor).find("GET /ok HTTP/1.1"), std::string::npos);
    EXPECT_EQ(client.GetLog(descriptor), "");
    EXPECT_EQ(client.Read(descriptor, out), RZ_URL_ERROR);  // nothing more to do
    EXPECT_EQ(out.View(), "hello");
}

TEST(URLClient, BodyPastTheCapFailsWithWhatArrived) {
    std::map<std::string, Script> scripts;
    Script& big = scripts["/big"];
    big.writes.emplace_back(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kRZURLBodyCap + 4096) + "\r\n\r\n");
    big.writes.back().append(kRZURLBodyCap + 4096, 'b');
    ScriptedServer server(std::move(scripts));
    Fetch fetch = Get(server.Url("/big"));
    EXPECT_EQ(fetch.results, R{RZ_URL_ERROR});
    EXPECT_EQ(fetch.body.size(), kRZURLBodyCap);
}

TEST(URLClient, FilesAreReadInPieces) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("url_client_test_" + std::to_string(::getpid()));
    std::string content(40000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
    std::ofstream(path, std::ios::binary) << content;

    RZURLClient client;
    zorbel::ConsoleCapture printed;
    RZURLDescriptor* descriptor = client.Open("file://" + path.string(), RZ_PROTOCOL_IN, "", "");
    EXPECT_EQ(printed.Text(), "url path: " + path.string() + "\n");
    RZByteBuffer out(2048);
    std::vector<std::uint64_t> sizes;
    RZURLReadResult r = RZ_URL_MORE;
    for (int i = 0; i < 10 && r == RZ_URL_MORE; ++i) {
        r = client.Read(descriptor, out);
        sizes.push_back(out.Size());
    }
    EXPECT_EQ(r, RZ_URL_DONE);
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{16384, 32768, 40000, 40000}));
    EXPECT_TRUE(out.View() == content);
    std::filesystem::remove(path);
}

TEST(URLClient, OpenRefusesWhatItCannotFetch) {
    ScriptedServer server({{"/ok", {{kOk5}}}});
    RZURLClient client;
    const struct {
        std::string address;
        std::int32_t direction;
        std::string message;
    } cases[] = {
        {server.Url("/ok"), 0, "direction must be RZ_PROTOCOL_IN or RZ_PROTOCOL_OUT"},
        {server.Url("/ok"), 3, "direction must be RZ_PROTOCOL_IN or RZ_PROTOCOL_OUT"},
        {server.Url("/ok"), RZ_PROTOCOL_OUT, "can't create data source descriptor"},
        {"https://127.0.0.1/", RZ_PROTOCOL_IN, "can't create data source descriptor"},
        {"ftp://127.0.0.1/", RZ_PROTOCOL_IN, "can't create data source descriptor"},
        {"", RZ_PROTOCOL_IN, "can't create data source descriptor"},
        {"file:///nonexistent/zorbel/file", RZ_PROTOCOL_IN, "can't create data source descriptor"},
        // Nothing typed can add a line to the request.
        {server.Url("/ok\r\nX-Injected: 1"), RZ_PROTOCOL_IN, "can't create data source descriptor"},
        {server.Url("/ok%0D%0A").replace(server.Url("/ok").size(), 6, "\r\n"), RZ_PROTOCOL_IN,
         "can't create data source descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::string message;
        zorbel::ConsoleCapture printed;
        try {
            client.Open(c.address, c.direction, "", "");
        } catch (const RZException& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
    }
    EXPECT_THROW(client.Open(server.Url("/ok"), RZ_PROTOCOL_IN, "ann\n", ""), RZException);
    EXPECT_TRUE(server.Requests().empty());

    RZURLClient other;
    RZURLDescriptor* foreign = other.Open(server.Url("/ok"), RZ_PROTOCOL_IN, "", "");
    RZByteBuffer out(64);
    EXPECT_EQ(client.Read(foreign, out), RZ_URL_ERROR);
    EXPECT_EQ(client.Read(nullptr, out), RZ_URL_ERROR);
    EXPECT_EQ(client.GetLog(foreign), "");
}

// The fetch of a program that quits: a server that never finishes its answer
// holds the client only until the stop is set.
TEST(URLClient, AStopEndsAFetchThatWaitsForItsAnswer) {
    ScriptedServer server({{"/never", {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab"}}}});
    auto stop = std::make_shared<zorbel::StopSignal>();
    RZURLClient client;
    client.SetStopSignal(stop);
    RZURLDescriptor* descriptor = client.Open(server.Url("/never"), RZ_PROTOCOL_IN, "", "");
    RZByteBuffer body(64);
    RZURLReadResult result = RZ_URL_MORE;
    // Without the stop every step would wait for more (at most 500 ms each).
    for (int step = 0; step < 40 && result == RZ_URL_MORE; ++step) {
        if (step == 2) stop->Set();
        result = client.Read(descriptor, body);
    }
    EXPECT_EQ(result, RZ_URL_ERROR);
}

// The framing of an answer (RFC 9112, sections 6 and 7) decides its result, not
// the way its bytes arrive: each answer is sent whole and in pieces that split
// it at every place (one byte at a time, or small odd pieces for the long
// ones), and both must end alike. Broken framing fails the fetch; sound framing,
// with repeated equal lengths, chunk extensions and trailers, stays accepted.
TEST(URLClient, FramingDecidesTheResultWhateverTheReads) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string mixed = ok + "Content-Type: multipart/x-mixed-replace; boundary=zz\r\n";
    // A head of exactly the limit, its empty line included, and one a byte longer.
    const std::string lengthLine = "Content-Length: 5\r\n";
    const auto headOf = [&](std::uint64_t bytes) {
        const std::uint64_t filler = bytes - ok.size() - lengthLine.size() - 14;
        return ok + lengthLine + "X-Filler: " + std::string(filler, 'f') + "\r\n\r\n";
    };
    const struct {
        std::string name;
        std::string answer;
        R results;
        std::string body;
        std::size_t piece;  // bytes per write when sent in pieces
    } cases[] = {
        {"length", ok + "Content-Length: 5\r\n\r\nhello", {RZ_URL_DONE}, "hello", 1},
        {"length-repeated",
         ok + "Content-Length: 5\r\ncontent-length:5\r\n\r\nhello",
         {RZ_URL_DONE},
         "hello",
         1},
        {"length-list", ok + "Content-Length: 5 , 5\r\n\r\nhello", {RZ_URL_DONE}, "hello", 1},
        // Bytes past the length belong to no answer of this fetch.
        {"length-then-more",
         ok + "Content-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\n\r\n",
         {RZ_URL_DONE},
         "hello",
         1},
        {"head-at-limit", headOf(kRZURLMaxHeadBytes) + "hello", {RZ_URL_DONE}, "hello", 97},
        {"chunked-extension-trailer",
         chunked + "5;name=\"a b\"\r\nhello\r\n6 ; x=1\r\n world\r\n0;end\r\n"
                   "Expires: 0\r\nX-Sum: 1\r\n\r\n",
         {RZ_URL_DONE},
         "hello world",
         1},
        // A transfer coding decides over a length (RFC 9112, section 6.3).
        {"chunked-over-length",
         ok + "Content-Length: 99\r\nTransfer-Encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         {RZ_URL_DONE},
         "abc",
         1},
        {"multipart",
         mixed + "\r\n--zz\r\nContent-Length: 3\r\n\r\nabc\r\n--zz\r\nContent-Length: 0\r\n\r\n",
         {RZ_URL_DONE},
         PartLength(3) + "abc" + PartLength(0),
         1},
        {"redirect",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{port}/length/whole\r\n\r\n",
         {RZ_URL_REDIRECTED, RZ_URL_DONE},
         "hello",
         1},
        {"chunk-without-line-end",
         chunked + "5\r\nhelloXX5\r\nworld\r\n0\r\n\r\n",
         {RZ_URL_ERROR},
         "hello",
         1},
        {"chunk-closed-by-feed", chunked + "5\r\nhello\n0\r\n\r\n", {RZ_URL_ERROR}, "hello", 1},
        {"chunk-size-then-junk", chunked + "5x\r\nhello\r\n0\r\n\r\n", {RZ_URL_ERROR}, "", 1},
        {"chunk-line-past-limit",
         chunked + "5;" + std::string(kRZURLMaxHeadBytes, 'e') + "\r\nhello\r\n0\r\n\r\n",
         {RZ_URL_ERROR},
         "",
         997},
        {"lengths-conflict",
         ok + "Content-Length: 3\r\nContent-Length: 75\r\n\r\nabc",
         {RZ_URL_ERROR},
         "",
         1},
        {"length-list-conflict", ok + "Content-Length: 3, 5\r\n\r\nabcde", {RZ_URL_ERROR}, "", 1},
        {"length-then-junk", ok + "Content-Length: 5abc\r\n\r\nhello", {RZ_URL_ERROR}, "", 1},
        {"length-signed", ok + "Content-Length: +5\r\n\r\nhello", {RZ_URL_ERROR}, "", 1},
        {"length-empty", ok + "Content-Length:\r\n\r\nhello", {RZ_URL_ERROR}, "", 1},
        {"coding-unknown",
         ok + "Transfer-Encoding: notchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         {RZ_URL_ERROR},
         "",
         1},
        {"coding-chunked-then-gzip",
         ok + "Transfer-Encoding: chunked, gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         {RZ_URL_ERROR},
         "",
         1},
        {"coding-twice",
         ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         {RZ_URL_ERROR},
         "",
         1},
        {"head-past-limit", headOf(kRZURLMaxHeadBytes + 1) + "hello", {RZ_URL_ERROR}, "", 97},
        {"head-of-60000-bytes", headOf(60000) + "hello", {RZ_URL_ERROR}, "", 997},
        {"multipart-length-junk",
         mixed + "Content-Length: x\r\n\r\n--zz\r\nContent-Length: 0\r\n\r\n",
         {RZ_URL_ERROR},
         "",
         1},
        {"part-length-then-junk",
         mixed + "\r\n--zz\r\nContent-Length: 3abc\r\n\r\nabc\r\n",
         {RZ_URL_ERROR},
         "",
         1},
        {"part-head-past-limit",
         mixed + "\r\n--zz\r\nContent-Length: 1\r\nX-Filler: " +
             std::string(kRZURLMaxHeadBytes, 'f') + "\r\n\r\nx\r\n",
         {RZ_URL_ERROR},
         "",
         997},
    };
    std::map<std::string, Script> scripts;
    for (const auto& c : cases) {
        scripts["/" + c.name + "/whole"] = Script{{c.answer}};
        scripts["/" + c.name + "/pieces"] = InPieces(c.answer, c.piece);
    }
    ScriptedServer server(std::move(scripts));
    for (const auto& c : cases) {
        for (const char* how : {"/whole", "/pieces"}) {
            SCOPED_TRACE(c.name + how);
            Fetch fetch = Get(server.Url("/" + c.name + how));
            EXPECT_EQ(fetch.thrown, "");
            EXPECT_EQ(fetch.results, c.results);
            EXPECT_EQ(fetch.body, c.body);
            EXPECT_EQ(fetch.slowSteps, 0);
        }
    }
}

// A site that sends part heads without end, each with a one-byte part: the heads
// count toward the body cap, so the fetch ends there, and the log keeps the
// first few of them and says it left the rest out.
TEST(URLClient, EndlessPartHeadsEndAtTheBodyCapWithABoundedLog) {
    const std::string part =
        "--zz\r\nContent-Length: 1\r\nX-Filler: " + std::string(1000, 'f') + "\r\n\r\nx\r\n";
    Script endless{
        {"HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=zz\r\n\r\n"}};
    // More parts than the cap holds, in writes of about 1 MB.
    std::string burst;
    while (burst.size() < (1u << 20)) burst += part;
    for (std::uint64_t sent = 0; sent < kRZURLBodyCap + (4u << 20); sent += burst.size())
        endless.writes.push_back(burst);
    ScriptedServer server({{"/endless", std::move(endless)}});
    Fetch fetch = Get(server.Url("/endless"));
    EXPECT_EQ(fetch.thrown, "");
    EXPECT_EQ(fetch.results, R{RZ_URL_ERROR});
    // Eight bytes of length and one of content per part; with its head each
    // part counts some part.size() + 8 bytes against the cap.
    EXPECT_EQ(fetch.body.size() % 9, 0u);
    const std::uint64_t parts = fetch.body.size() / 9;
    EXPECT_LE(parts * part.size(), kRZURLBodyCap);
    EXPECT_GT(parts * (part.size() + 9), kRZURLBodyCap - 2 * (part.size() + 9));
    std::uint64_t logged = 0;  // part heads in the log
    for (std::size_t at = fetch.log.find("X-Filler"); at != std::string::npos;
         at = fetch.log.find("X-Filler", at + 1))
        ++logged;
    EXPECT_GE(logged, 1u);
    EXPECT_LE(logged * part.size(), kRZURLLogPartHeadBytes);
    EXPECT_TRUE(fetch.log.ends_with("\n...\n"));
    EXPECT_LT(fetch.log.size(), kRZURLLogPartHeadBytes + 1024);
}

// One deadline bounds a whole fetch: the first connect, each redirection's and
// every wait for input. A listener whose queue is full stands for a host that
// never answers; without the deadline each connect to it would wait 40 s.
TEST(URLClient, OneDeadlineBoundsEveryConnectAndWait) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    zorbel::testing::FullListener full;
    ASSERT_TRUE(full.Full());
    ScriptedServer server({
        {"/to-full", {{"HTTP/1.1 302 Found\r\nLocation: " + full.Url() + "\r\n\r\n"}}},
        {"/trickled-to-full",
         {{"HTTP/1.1 302 Found\r\n", "Location: " + full.Url(), "\r\n", "\r\n"}, 100}},
        {"/slow-head", {{"HTTP/1.1 200 OK\r\n", "X-Late: 1\r\n\r\n"}, 1500}},
    });
    // Past the limit by less than a whole poll (500 ms): no wait outlasts it.
    constexpr auto kLate = std::chrono::milliseconds(450);
    const struct {
        std::string what;
        std::string address;
        std::chrono::milliseconds limit;
        std::string thrown;
    } cases[] = {
        {"the first connect", full.Url(), 700ms, "can't create data source descriptor"},
        {"a redirection's connect", server.Url("/to-full"), 700ms, "Could not connect"},
        {"a connect after a trickled head", server.Url("/trickled-to-full"), 700ms,
         "Could not connect"},
        // The caller's loop ends at the deadline with the body not complete. The
        // polls start when the head's first piece comes: the one under way at
        // 510 ms would run to about 1,000 ms if it took no account of the deadline.
        {"a head slower than the deadline", server.Url("/slow-head"), 510ms, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zorbel::ConsoleCapture quiet(zorbel::ConsoleStream::kError);
        zorbel::ConsoleCapture printed;
        RZURLClient client;
        const Clock::time_point start = Clock::now();
        client.SetDeadline(start + c.limit);
        std::string thrown;
        RZURLReadResult last = 0;
        try {
            RZURLDescriptor* descriptor = client.Open(c.address, RZ_PROTOCOL_IN, "", "");
            RZByteBuffer out(64);
            for (int step = 0; step < 10000 && Clock::now() < start + c.limit; ++step)
                last = client.Read(descriptor, out);
        } catch (const RZException& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.thrown);
        if (thrown.empty()) {
            EXPECT_EQ(last, RZ_URL_MORE);
        }
        EXPECT_LT(Clock::now() - start, c.limit + kLate);
    }
}
