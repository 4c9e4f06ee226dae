#include "framework/server/worker_object.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/brisol_scheduler2.h"
#include "core/exception.h"
#include "core/platform/files.h"
#include "core/socket_ipvx.h"
#include "framework/net/limits.h"
#include "framework/server/connection_jobs.h"
#include "framework/server/limits.h"
#include "framework/server/start_kontext.h"
#include "tests/framework/server/loopback_client.h"
#include "tests/framework/server/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using zorbel::test::HttpAnswer;
using zorbel::test::LoopbackClient;

// Answers every GET and POST with the path, the body size and the parameter "p";
// "/sleep" first sleeps, "/file" serves the file the test names, "/cut" is work
// the program's stop cut off.
class EchoKontext : public RZHTMLStartKontext {
  public:
    using RZHTMLStartKontext::RZHTMLStartKontext;

    void _HTMLGetIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) override {
        zorbel::HandlerFrame frame(response);
        const std::string path = request.GetRequestPath();
        {
            std::unique_lock<std::mutex> lock(gateLock);
            handled.push_back(path);
            gateChanged.notify_all();
            if (path == "/gate") gateChanged.wait_for(lock, 10s, [this] { return gateOpen; });
        }
        if (path == "/sleep") std::this_thread::sleep_for(300ms);
        if (path == "/full") {  // the context's own refusal of a new page
            response.SetBody("too many pages open", 19);
            response.status = RZ_STATUS_TOO_MANY_CONTEXTS;
            response.CreateHeader(RZ_STATUS_TOO_MANY_CONTEXTS, "Service Unavailable", 0,
                                  RZ_MIME_TYPE_TEXT_HTML, kRZUseBodyLength);
            return;
        }
        if (path == "/cut") {
            response.closeUnanswered = true;
            return;
        }
        if (path == "/file") {
            // As the path check leaves a static file: opened, and measured.
            request.resolvedFilePath = filePath;
            request.resolvedFile = zorbel::OpenForReading(filePath);
            zorbel::RegularFileSize(request.resolvedFile.Get(), request.resolvedFileSize);
            response.status = 200;
            response.CreateHeader(200, "OK", static_cast<std::int64_t>(fileSize), RZ_MIME_TYPE_NONE,
                                  kRZUseGivenLength);
            return;
        }
        std::string p;
        request.GetParameter("p", p);
        response.SetBodyAndFinish(path + " " + std::to_string(request.GetBody(0).Size()) + " " + p);
    }
    void _HTMLPostIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) override {
        _HTMLGetIN(request, response);
    }

    // Waits until n requests have reached a handler.
    bool WaitHandled(std::size_t n) {
        std::unique_lock<std::mutex> lock(gateLock);
        return gateChanged.wait_for(lock, 10s, [&] { return handled.size() >= n; });
    }
    void OpenGate() {
        std::lock_guard<std::mutex> lock(gateLock);
        gateOpen = true;
        gateChanged.notify_all();
    }
    std::vector<std::string> Handled() {
        std::lock_guard<std::mutex> lock(gateLock);
        return handled;
    }

    std::string filePath;
    std::uint64_t fileSize = 0;
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateOpen = false;             // "/gate" waits until the test opens it
    std::vector<std::string> handled;  // the paths handlers saw, in order
};

// A connection without a socket whose input the test hands over step by step:
// each poll takes the next step ("" is the client's end of input), and what the
// worker sends is kept.
class ScriptedBuffer : public RZStandardIOBuffer {
  public:
    ScriptedBuffer() : RZStandardIOBuffer(8192, 8192) {}

    bool PollRead() override {
        polls.fetch_add(1);
        std::string step;
        {
            std::unique_lock<std::mutex> lock(scriptLock);
            if (!fed.wait_for(lock, 100ms, [this] { return !steps.empty(); })) return false;
            step = std::move(steps.front());
            steps.pop_front();
        }
        if (step.empty()) {
            inputEnded.store(true);
            throw RZException("strange number of bytes at poll");
        }
        std::lock_guard<std::mutex> lock(inputLock);
        input.Append(step.data(), step.size());
        return true;
    }
    zorbel::FlushResult Send() override {
        std::lock_guard<std::mutex> lock(outputLock);
        std::lock_guard<std::mutex> keep(scriptLock);
        sent.append(output.Data(), output.Size());
        output.Consume(output.Size());
        return zorbel::FlushResult::kEmpty;
    }
    void Feed(std::string bytes) {
        std::lock_guard<std::mutex> lock(scriptLock);
        steps.push_back(std::move(bytes));
        fed.notify_all();
    }
    std::string Sent() {
        std::lock_guard<std::mutex> lock(scriptLock);
        return sent;
    }
    // Polls begun: one begun after a request reached its handler tells that the
    // reading job is done with that request.
    std::atomic<int> polls{0};

  private:
    std::mutex scriptLock;  // steps and sent
    std::condition_variable fed;
    std::deque<std::string> steps;
    std::string sent;
};

// A server socket on port 0; each test connection gets a worker whose two jobs run
// on the scheduler, as the server runs them; "/missing" has no context.
class WorkerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(listener.Listen("127.0.0.1", port, 16), 0);
        context = std::make_shared<EchoKontext>(&scheduler, 0);
        hooks.resolve = [this](std::unique_ptr<RZContextDeclaration> declaration)
            -> std::shared_ptr<RZHTMLStartKontext> {
            if (declaration && declaration->name == "missing") return nullptr;
            return context;
        };
        hooks.startResponder = [this](std::shared_ptr<RZStandardWorkerObjectHTTP> worker) {
            Submit("manage request", worker,
                   [this, worker] { zorbel::RespondToConnection(worker, hooks); });
        };
    }
    void TearDown() override {
        context->OpenGate();
        const auto started = std::chrono::steady_clock::now();
        scheduler.Shutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }

    void Submit(const char* name, std::shared_ptr<RZStandardWorkerObjectHTTP> worker,
                std::function<void()> body) {
        RZBrisolJobDescription description;
        description.name = name;
        description.stopCallback = [worker] { worker->Stop(); };
        scheduler.AddJob(
            [body](RZBrisolJobParametersAndResult* parameters) {
                body();
                return parameters;
            },
            nullptr, description);
    }

    // Accepts the client's connection and starts its reading job.
    std::shared_ptr<RZStandardWorkerObjectHTTP> Accept(std::int64_t headLimitMs = 30000,
                                                       std::int64_t stallMs = 30000,
                                                       std::int64_t idleSeconds = 60) {
        auto socket = std::make_unique<RZSocketIPvx>();
        if (listener.Accept(*socket, 5000) < 0) return nullptr;
        auto buffer = std::make_unique<RZStandardIOBufferTCPIP>(8192, 8192, std::move(socket));
        buffer->SetStallLimitMs(stallMs);
        auto worker = std::make_shared<RZStandardWorkerObjectHTTP>(
            std::move(buffer), std::map<std::string, std::string>{{"host", "127.0.0.1"}});
        worker->SetTimeLimits(headLimitMs, idleSeconds);
        if (hostCheck) worker->SetHostCheck(hostCheck);
        Submit("manage", worker, [this, worker] { zorbel::ManageConnection(worker, hooks); });
        return worker;
    }

    RZBrisolScheduler2 scheduler;
    RZSocketIPvx listener;
    std::uint32_t port = 0;
    std::shared_ptr<EchoKontext> context;
    zorbel::ConnectionHooks hooks;
    RZStandardWorkerObjectHTTP::HostCheck hostCheck;  // for the workers Accept makes
};

// Refuses the host "elsewhere" with 403, as a server refuses a foreign Host.
std::int32_t RefuseElsewhere(const std::string& host, bool) {
    return host == "elsewhere" ? 403 : 0;
}

std::string Get(const std::string& target, const std::string& fields = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

TEST_F(WorkerFixture, KeepAliveServesRequestsInTurn) {
    LoopbackClient client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(Accept());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(client.Send(Get("/page" + std::to_string(i) + "?p=" + std::to_string(i))));
        HttpAnswer answer = client.Read();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "/page" + std::to_string(i) + " 0 " + std::to_string(i));
        EXPECT_FALSE(answer.closed);
    }
}

TEST_F(WorkerFixture, PipelinedRequestsAreAnsweredInOrder) {
    LoopbackClient client(port);
    ASSERT_TRUE(Accept());
    ASSERT_TRUE(client.Send(Get("/sleep") + Get("/b") + Get("/c")));
    EXPECT_EQ(client.Read().body, "/sleep 0 ");
    EXPECT_EQ(client.Read().body, "/b 0 ");
    EXPECT_EQ(client.Read().body, "/c 0 ");
}

TEST_F(WorkerFixture, HeadByteByByteAndBodyInPieces) {
    for (const std::string end : {"\r\n", "\n"}) {
        SCOPED_TRACE(end.size());
        LoopbackClient client(port);
        ASSERT_TRUE(Accept());
        const std::string head = "POST /form HTTP/1.1" + end + "Host: 127.0.0.1" + end +
                                 "Content-Type: application/x-www-form-urlencoded" + end +
                                 "Content-Length: 10" + end + end;
        for (char c : head) {
            ASSERT_TRUE(client.Send(std::string(1, c)));
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(client.Send("p=abc"));
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(client.Send("&q=12"));
        HttpAnswer answer = client.Read();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "/form 11 abc");
    }
}

TEST_F(WorkerFixture, BadRequestsGetTheirAnswer) {
    // What the house refuses itself has a page saying what was refused, never the
    // page of a 404; a request no context answers keeps that page.
    const std::string badRequest = "Error 400 - bad request";
    const std::string notImplemented = "Error 501 - not implemented";
    struct {
        std::string name, bytes;
        int status;
        bool closes;
        std::string page;  // the title the error page carries
    } cases[] = {
        {"no method", "GET\r\n\r\n", 400, true, badRequest},
        {"bad length", "POST / HTTP/1.1\r\nContent-Length: x1\r\n\r\n", 400, true, badRequest},
        {"long head", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'), 431, true,
         "Error 431 - request head too large"},
        {"long head with end", "GET / HTTP/1.1\r\nX: " + std::string(8100, 'a') + "\r\n\r\n", 431,
         true, "Error 431 - request head too large"},
        {"large body", "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413, true,
         "Error 413 - request too large"},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501, true,
         notImplemented},
        {"other method", "BREW /pot HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 501, false,
         notImplemented},
        {"no context", Get("/x?lyraxid=missing"), 404, false, "Error 404 - not found"},
        {"asks to close", Get("/x", "Connection: close\r\n"), 200, true, ""},
        {"context full", Get("/full"), 503, false, ""},
        {"two hosts", Get("/x", "Host: 127.0.0.1\r\n"), 400, true, badRequest},
        {"blank before colon", "GET /x HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n", 400, true,
         badRequest},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
         true, badRequest},
        // RFC 9112, section 2.2: a bare LF may end each line, the empty one too.
        {"bare line feeds", "GET /x HTTP/1.1\nHost: 127.0.0.1\n\n", 200, false, ""},
        {"bare line feeds, CR LF last", "GET /x HTTP/1.1\nHost: 127.0.0.1\n\r\n", 200, false, ""},
        {"bare line feed request line only", "GET /x HTTP/1.1\n\n", 200, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackClient client(port);
        ASSERT_TRUE(Accept());
        ASSERT_TRUE(client.Send(c.bytes));
        HttpAnswer answer = client.Read();
        EXPECT_EQ(answer.status, c.status);
        if (c.status == RZ_STATUS_TOO_MANY_CONTEXTS) {
            EXPECT_EQ(answer.body, "too many pages open");
        } else if (c.status >= 400) {
            EXPECT_NE(answer.body.find("<title>" + c.page + "</title>"), std::string::npos)
                << answer.body;
            EXPECT_EQ(answer.body.find("not found") != std::string::npos, c.status == 404);
        }
        if (c.closes) {
            EXPECT_EQ(answer.Field("Connection"), "close");
            EXPECT_TRUE(client.WaitClosed(5000));
        } else {
            ASSERT_TRUE(client.Send(Get("/after")));
            EXPECT_EQ(client.Read().body, "/after 0 ");
        }
    }
}

// RFC 9110, section 9.3.2: whatever the status, the answer to HEAD has no body,
// so the next answer on the connection starts where the client looks for it.
TEST_F(WorkerFixture, HeadAnswerCarriesNoBody) {
    hostCheck = RefuseElsewhere;
    struct {
        std::string name, bytes;
        int status;
    } cases[] = {
        {"foreign host", "HEAD / HTTP/1.1\r\nHost: elsewhere\r\n\r\n", 403},
        {"not implemented", "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackClient client(port);
        ASSERT_TRUE(Accept());
        ASSERT_TRUE(client.Send(c.bytes + Get("/after")));
        HttpAnswer head = client.Read(5000, true);
        EXPECT_EQ(head.status, c.status);
        HttpAnswer after = client.Read();
        EXPECT_EQ(after.head.substr(0, 9), "HTTP/1.1 ");
        EXPECT_EQ(after.body, "/after 0 ");
    }
}

// RFC 9110, section 10.1.1: a client that waits for 100 Continue gets it once its
// head is accepted; a refused head gets its final answer instead, and as the
// client never sends that body, the connection ends with it.
TEST_F(WorkerFixture, ExpectContinueIsAnsweredByTheHead) {
    hostCheck = RefuseElsewhere;
    struct {
        std::string name, host;
        std::int64_t length;
        int status;
    } cases[] = {
        {"accepted", "127.0.0.1", 5, 100},
        {"foreign host", "elsewhere", 5, 403},
        {"too large", "127.0.0.1", 99999999999, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackClient client(port);
        ASSERT_TRUE(Accept());
        ASSERT_TRUE(client.Send("POST /up HTTP/1.1\r\nHost: " + c.host +
                                "\r\nExpect: 100-continue\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(c.length) + "\r\n\r\n"));
        HttpAnswer first = client.Read();
        EXPECT_EQ(first.status, c.status);
        if (c.status != 100) {
            EXPECT_EQ(first.Field("Connection"), "close");
            EXPECT_TRUE(client.WaitClosed(5000));
            continue;
        }
        ASSERT_TRUE(client.Send("p=abc"));
        EXPECT_EQ(client.Read().body, "/up 6 abc");
    }
}

// The body of a head refused on what it says is dropped as it comes, and the
// connection goes on with the request after it.
TEST_F(WorkerFixture, RefusedBodyIsDroppedAndTheNextRequestServed) {
    hostCheck = RefuseElsewhere;
    LoopbackClient client(port);
    ASSERT_TRUE(Accept());
    const std::string body(300000, 'x');
    ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nHost: elsewhere\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 1000)));
    EXPECT_EQ(client.Read().status, 403);
    ASSERT_TRUE(client.Send(body.substr(1000) + Get("/after")));
    EXPECT_EQ(client.Read().body, "/after 0 ");
}

// RFC 9112, section 9.6: a client may end its sending side once its requests are
// sent; every complete request still gets its whole answer before the close.
TEST_F(WorkerFixture, HalfClosedClientGetsEveryAnswer) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("worker_half_" + std::to_string(port))).string();
    const std::string content(3 << 20, 'h');
    std::ofstream(path, std::ios::binary) << content;
    context->filePath = path;
    context->fileSize = content.size();
    struct {
        std::string name, bytes;
        std::vector<std::string> bodies;
    } cases[] = {
        {"three pipelined", Get("/sleep") + Get("/b") + Get("/c"), {"/sleep 0 ", "/b 0 ", "/c 0 "}},
        {"large file", Get("/file"), {content}},
        {"body, then a cut head",
         "POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\nab" + Get("/x").substr(0, 9),
         {"/p 3 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackClient client(port);
        ASSERT_TRUE(Accept());
        ASSERT_TRUE(client.Send(c.bytes));
        client.ShutdownSend();
        for (const std::string& body : c.bodies) {
            HttpAnswer answer = client.Read(10000);
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.body.size(), body.size());
            EXPECT_TRUE(answer.body == body);
        }
        EXPECT_TRUE(client.WaitClosed(5000));
    }
    std::remove(path.c_str());
}

// The reading job meets the end of input between two pipelined requests: the
// first answered, the second still in the input queue (the response job is held
// just before it takes the second up). Both are answered, in order, then the
// connection closes.
TEST_F(WorkerFixture, EndOfInputBetweenPipelinedRequestsLosesNoAnswer) {
    auto owned = std::make_unique<ScriptedBuffer>();
    ScriptedBuffer* script = owned.get();
    auto worker = std::make_shared<RZStandardWorkerObjectHTTP>(
        std::move(owned), std::map<std::string, std::string>{{"host", "127.0.0.1"}});
    Submit("manage", worker, [this, worker] { zorbel::ManageConnection(worker, hooks); });
    script->Feed(Get("/gate") + Get("/b"));
    ASSERT_TRUE(context->WaitHandled(1));
    {
        std::lock_guard<std::mutex> serve(worker->ServeLock());
        context->OpenGate();
        for (int i = 0; i < 500 && script->Sent().find("/gate 0 ") == std::string::npos; ++i)
            std::this_thread::sleep_for(2ms);
        ASSERT_TRUE(worker->IsIdle());
        ASSERT_NE(worker->Buffer().InputSize(), 0u);
        script->Feed("");
        for (int i = 0; i < 500 && !worker->StopsReading(); ++i) std::this_thread::sleep_for(2ms);
        ASSERT_TRUE(worker->StopsReading());
    }
    for (int i = 0; i < 1000 && !worker->IsClosed(); ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(worker->IsClosed());
    const std::string sent = script->Sent();
    const std::size_t first = sent.find("/gate 0 ");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(sent.find("/b 0 ", first), std::string::npos);
}

// The hand-over of a queued request's answer: the end of its handler takes the
// responder claim, then starts the sending job. The client's end of input in
// between (held open here where the job would start) ends the reading job,
// which finds the claim taken. The connection, wired as the server wires it
// (its jobs count themselves and hold the hooks; the last one out retires it),
// is retired only after its answer went out.
TEST_F(WorkerFixture, EndOfInputDuringTheHandOverLosesNoAnswer) {
    auto owned = std::make_unique<ScriptedBuffer>();
    ScriptedBuffer* script = owned.get();
    auto worker = std::make_shared<RZStandardWorkerObjectHTTP>(
        std::move(owned), std::map<std::string, std::string>{{"host", "127.0.0.1"}});
    zorbel::test::Gate handOver;  // the hand-over waits here, where its job would start
    std::mutex lock;
    std::condition_variable changed;
    bool readerEnded = false;
    int retired = 0;
    std::string sentWhenRetired;
    const auto raise = [&](bool& flag) {
        std::lock_guard<std::mutex> guard(lock);
        flag = true;
        changed.notify_all();
    };
    const auto waitFor = [&](bool& flag) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [&] { return flag; });
    };
    // A job of the connection; the jobs alone hold the hooks.
    const auto submit = [this](const char* name, std::shared_ptr<RZStandardWorkerObjectHTTP> target,
                               std::shared_ptr<zorbel::ConnectionHooks> shared,
                               zorbel::ConnectionJob job, std::function<void()> ended) {
        target->EnterJob();
        Submit(name, target, [target, shared, job, ended]() mutable {
            zorbel::RunConnectionJob(job, target, *shared);
            target.reset();
            shared.reset();
            if (ended) ended();
        });
    };
    auto shared = std::make_shared<zorbel::ConnectionHooks>();
    shared->resolve = hooks.resolve;
    shared->retire = [&](RZStandardWorkerObjectHTTP& ending) {
        ending.Buffer().TakeSocket();
        std::lock_guard<std::mutex> guard(lock);
        sentWhenRetired = script->Sent();
        ++retired;
        changed.notify_all();
    };
    std::weak_ptr<zorbel::ConnectionHooks> weak = shared;
    shared->startResponder = [&, weak](std::shared_ptr<RZStandardWorkerObjectHTTP> target) {
        handOver.Enter();
        std::shared_ptr<zorbel::ConnectionHooks> held = weak.lock();
        if (!held) throw RZException("connection is gone");
        submit("manage request", std::move(target), std::move(held), zorbel::RespondToConnection,
               nullptr);
    };
    submit("manage", worker, std::move(shared), zorbel::ManageConnection,
           [&] { raise(readerEnded); });

    script->Feed(Get("/gate"));
    ASSERT_TRUE(context->WaitHandled(1));
    const int polled = script->polls.load();
    for (int i = 0; i < 500 && script->polls.load() == polled; ++i)
        std::this_thread::sleep_for(2ms);
    ASSERT_NE(script->polls.load(), polled);
    context->OpenGate();
    ASSERT_TRUE(handOver.WaitEntered());
    script->Feed("");
    EXPECT_TRUE(waitFor(readerEnded));
    handOver.Open();
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return retired != 0; }));
    EXPECT_NE(sentWhenRetired.find("/gate 0 "), std::string::npos);
    guard.unlock();
    std::this_thread::sleep_for(50ms);
    guard.lock();
    EXPECT_EQ(retired, 1);
}

// A client that pipelines without end while its first request is answered is held
// back by TCP: the server queues no more than about one head of what follows.
TEST_F(WorkerFixture, PipeliningClientIsHeldBack) {
    LoopbackClient client(port);
    auto worker = Accept();
    ASSERT_TRUE(worker);
    constexpr int kRequests = 3000;
    std::string flood;
    for (int i = 0; i < kRequests; ++i) flood += Get("/b");
    std::thread sender([&] { client.Send(Get("/sleep") + flood); });
    std::this_thread::sleep_for(200ms);  // the first request sleeps 300 ms
    std::uint64_t queued;
    {
        std::lock_guard<std::mutex> lock(worker->Buffer().InputLock());
        queued = worker->Buffer().Input().Size();
    }
    EXPECT_LE(queued, kRZPipelinedInputBytes + kRZReceiveAreaBytes);
    EXPECT_LE(context->Waiting(), kRZQueuedRequestsPerConnection);
    EXPECT_EQ(client.Read().body, "/sleep 0 ");
    int answered = 0;
    while (answered < kRequests && client.Read().body == "/b 0 ") ++answered;
    EXPECT_EQ(answered, kRequests);
    sender.join();
}

TEST_F(WorkerFixture, ClientThatLeavesDuringItsRequestFreesNothingInUse) {
    std::weak_ptr<RZStandardWorkerObjectHTTP> watched;
    {
        LoopbackClient client(port);
        auto worker = Accept();
        ASSERT_TRUE(worker);
        watched = worker;
        ASSERT_TRUE(client.Send(Get("/sleep")));
        std::this_thread::sleep_for(50ms);
    }
    // The handler still runs on the exchange; the connection ends around it.
    for (int i = 0; i < 400 && (!watched.expired() || context->IsBusy()); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(context->IsBusy());
    EXPECT_TRUE(watched.expired());
}

TEST_F(WorkerFixture, TricklingHeadIsCutAtItsLimit) {
    LoopbackClient client(port);
    auto worker = Accept(300);
    ASSERT_TRUE(worker);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n"));
    bool closed = false;
    for (int i = 0; i < 40 && !closed; ++i) {
        closed = !client.Send("X: y\r\n") || worker->IsClosed();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(closed);
}

TEST_F(WorkerFixture, StalledBodyAndIdleConnectionEndAtTheIdleLimit) {
    LoopbackClient stalled(port);
    // The test keeps no worker: the last job to let go closes the socket.
    ASSERT_TRUE(Accept(30000, 30000, 1));
    ASSERT_TRUE(stalled.Send("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"));
    LoopbackClient idle(port);
    ASSERT_TRUE(Accept(30000, 30000, 1));
    ASSERT_TRUE(idle.Send(Get("/x")));
    EXPECT_EQ(idle.Read().status, 200);
    EXPECT_TRUE(stalled.WaitClosed(5000));
    EXPECT_TRUE(idle.WaitClosed(5000));
}

// A body trickled a byte at a time, kept or dropped, ends at its total limit
// however often a byte comes, as a head does; the limit goes by the bytes that
// came, so announcing a large body buys no time.
TEST_F(WorkerFixture, TricklingBodyIsCutAtItsLimit) {
    hostCheck = RefuseElsewhere;
    struct {
        std::string host;
        std::int64_t length;
    } cases[] = {{"127.0.0.1", 100}, {"elsewhere", 100}, {"127.0.0.1", 60 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " " + std::to_string(c.length));
        LoopbackClient client(port);
        auto worker = Accept();
        ASSERT_TRUE(worker);
        worker->SetBodyTimeLimit(300);
        ASSERT_TRUE(client.Send("POST /p HTTP/1.1\r\nHost: " + c.host +
                                "\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\nabc"));
        bool closed = false;
        for (int i = 0; i < 40 && !closed; ++i) {
            std::this_thread::sleep_for(100ms);
            closed = !client.Send("x") || worker->IsClosed();
        }
        EXPECT_TRUE(closed);
    }
}

// A body being kept counts toward the memory budget while it comes; one that
// stalls, or that the server ends to keep its budget, is answered 408, its
// memory goes back, and the connection closes.
TEST_F(WorkerFixture, StalledBodyIsAnswered408AndItsMemoryGoesBack) {
    struct {
        const char* what;
        std::int64_t stallMs;
        bool askedForMemory;
    } cases[] = {{"no byte for the stall limit", 400, false},
                 {"ended for the memory budget", 30000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<zorbel::MemoryLedger> ledger = zorbel::MemoryLedger::Make();
        const auto held = [&ledger] { return static_cast<std::int64_t>(ledger->Held()); };
        LoopbackClient client(port);
        auto worker = Accept();
        ASSERT_TRUE(worker);
        worker->UseLedger(ledger);
        worker->SetBodyStallLimit(c.stallMs);
        const std::string part(300 << 10, 'b');
        ASSERT_TRUE(client.Send("POST /p HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(1 << 20) + "\r\n\r\n" + part));
        for (int i = 0; i < 200 && held() < static_cast<std::int64_t>(part.size()); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_GE(held(), static_cast<std::int64_t>(part.size()));
        if (c.askedForMemory) worker->EndBodyForMemory();
        const HttpAnswer answer = client.Read(5000);
        EXPECT_EQ(answer.status, 408) << answer.head;
        EXPECT_NE(answer.head.find("\r\nConnection: close\r\n"), std::string::npos);
        EXPECT_NE(answer.body.find("did not arrive in time"), std::string::npos);
        for (int i = 0; i < 500 && !worker->IsClosed(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(worker->IsClosed());
        EXPECT_EQ(held(), 0);
    }
}

TEST_F(WorkerFixture, FileToAClientThatNeverReadsEndsAtTheSendLimit) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("worker_big_" + std::to_string(port))).string();
    {
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 50; ++i) out << block;
    }
    context->filePath = path;
    context->fileSize = 50ull << 20;
    LoopbackClient client(port);
    auto worker = Accept(30000, 500);
    ASSERT_TRUE(worker);
    ASSERT_TRUE(client.Send(Get("/file")));
    for (int i = 0; i < 500 && !worker->IsClosed(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(worker->IsClosed());
    std::remove(path.c_str());
}

TEST_F(WorkerFixture, SmallFileIsSentWhole) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("worker_small_" + std::to_string(port)))
            .string();
    std::string content;
    for (int i = 0; i < 30000; ++i) content += static_cast<char>('a' + i % 26);
    std::ofstream(path, std::ios::binary) << content;
    context->filePath = path;
    context->fileSize = content.size();
    LoopbackClient client(port);
    ASSERT_TRUE(Accept());
    ASSERT_TRUE(client.Send(Get("/file") + Get("/after")));
    HttpAnswer answer = client.Read();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, content);
    EXPECT_EQ(client.Read().body, "/after 0 ");
    std::remove(path.c_str());
}

// A file larger than the output queue's bound goes out whole; once it has gone
// and the connection waits, the queue holds no more than a few steps of room.
TEST_F(WorkerFixture, LargeFileIsSentWholeAndItsRoomGivenBack) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("worker_large_" + std::to_string(port)))
            .string();
    std::string content;
    for (int i = 0; i < (3 << 20) + 5; ++i) content += static_cast<char>('a' + i % 23);
    std::ofstream(path, std::ios::binary) << content;
    context->filePath = path;
    context->fileSize = content.size();
    LoopbackClient client(port);
    auto worker = Accept();
    ASSERT_TRUE(worker);
    ASSERT_TRUE(client.Send(Get("/file")));
    HttpAnswer answer = client.Read();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body == content);
    auto held = [&worker] {
        std::lock_guard<std::mutex> lock(worker->Buffer().OutputLock());
        return worker->Buffer().Output().Size() + worker->Buffer().Output().FreeSpace();
    };
    for (int i = 0; i < 200 && held() > 2 * 8192; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_LE(held(), 2u * 8192);
    std::remove(path.c_str());
}

// A request queued behind a running one whose connection is closed meanwhile
// (made room for, timed out) is dropped unhandled, and the connection ends
// without an answer; the next request is handled.
TEST_F(WorkerFixture, AQueuedRequestWhoseClientLeftIsDropped) {
    LoopbackClient holder(port);
    ASSERT_TRUE(Accept());
    ASSERT_TRUE(holder.Send(Get("/gate")));
    ASSERT_TRUE(context->WaitHandled(1));
    LoopbackClient leaving(port);
    auto worker = Accept();
    ASSERT_TRUE(worker);
    ASSERT_TRUE(leaving.Send(Get("/left")));
    for (int i = 0; i < 500 && worker->State() != zorbel::WorkerState::kWaiting; ++i)
        std::this_thread::sleep_for(2ms);
    worker->Disconnect();
    LoopbackClient staying(port);
    ASSERT_TRUE(Accept());
    ASSERT_TRUE(staying.Send(Get("/stays")));
    for (int i = 0; i < 500 && context->Waiting() < 2; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(context->Waiting(), 2u);
    context->OpenGate();
    EXPECT_EQ(holder.Read().body, "/gate 0 ");
    EXPECT_EQ(staying.Read().body, "/stays 0 ");
    EXPECT_EQ(leaving.Read(2000).status, 0);
    EXPECT_EQ(context->Handled(), (std::vector<std::string>{"/gate", "/stays"}));
}

// Work the stop cut off (a script killed at quit) is not answered at all, so it
// cannot pass for a missing page: the connection closes.
TEST_F(WorkerFixture, AnAnswerCutOffByTheStopClosesTheConnectionUnanswered) {
    LoopbackClient client(port);
    auto worker = Accept();
    ASSERT_TRUE(worker);
    ASSERT_TRUE(client.Send(Get("/cut")));
    EXPECT_EQ(client.Read(2000).status, 0);
    for (int i = 0; i < 500 && !worker->IsClosed(); ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(worker->IsClosed());
}

// Past the queue's bound a request is put off: 503, with the word to come back
// in a second, on a page that says so; the connection stays for the next one.
TEST_F(WorkerFixture, ARequestPastTheQueuesBoundIsPutOff) {
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (std::size_t i = 0; i <= kRZMaxQueuedRequests; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(Accept());
        ASSERT_TRUE(clients.back()->Send(Get(i == 0 ? "/gate" : "/queued")));
        if (i == 0) {
            ASSERT_TRUE(context->WaitHandled(1));
        }
    }
    for (int i = 0; i < 2000 && context->Waiting() < kRZMaxQueuedRequests; ++i)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(context->Waiting(), kRZMaxQueuedRequests);
    LoopbackClient late(port);
    ASSERT_TRUE(Accept());
    ASSERT_TRUE(late.Send(Get("/late")));
    const HttpAnswer answer = late.Read();
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.head.substr(0, 33), "HTTP/1.1 503 Service Unavailable\r");
    EXPECT_EQ(answer.Field("Retry-After"), "1");
    EXPECT_NE(answer.Field("Cache-Control"), "");
    EXPECT_NE(answer.body.find("please try again"), std::string::npos);
    context->OpenGate();
    for (auto& client : clients) EXPECT_EQ(client->Read().status, 200);
    ASSERT_TRUE(late.Send(Get("/again")));
    EXPECT_EQ(late.Read().body, "/again 0 ");
}

}  // namespace
