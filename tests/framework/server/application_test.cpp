#include "framework/server/application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/deadline.h"
#include "core/platform/memory_limits.h"
#include "core/shared_text.h"
#include "framework/server/interface_device.h"
#include "framework/server/limits.h"
#include "tests/framework/server/loopback_client.h"
#include "tests/framework/server/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using zorbel::test::HttpAnswer;
using zorbel::test::LoopbackClient;
using zorbel::test::NamedKontext;
using zorbel::test::ServerFixture;

// Answers a POST as a page answers: its body in pieces, the posted bytes shared
// between the context (which keeps them) and the answer, between written markup.
class PiecesKontext : public RZHTMLStartKontext {
  public:
    explicit PiecesKontext(RZLyraxApplication* server)
        : RZHTMLStartKontext(server->GetScheduler(), 7) {}
    void _HTMLPostIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) override {
        zorbel::HandlerFrame frame(response);
        std::string data;
        request.GetParameter("data", data);
        kept = zorbel::SharedText(std::move(data));
        response.SetBodyAndFinish({zorbel::SharedText(std::string(kOpen)), kept,
                                   zorbel::SharedText(std::string(kClose))});
    }
    static constexpr std::string_view kOpen = "<html><body><pre>";
    static constexpr std::string_view kClose = "</pre></body></html>\n";
    zorbel::SharedText kept;
};

TEST_F(ServerFixture, AnswersInPiecesArriveWholeWhateverTheirSize) {
    ASSERT_TRUE(StartServer());
    auto pages = std::make_shared<PiecesKontext>(application.get());
    application->RegisterContext({{"lyraxidpieces", 0}}, pages);
    LoopbackClient client(port);
    const std::size_t sizes[] = {100 << 10, 1 << 20, 5 << 20};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string posted(size, 'x');
        for (std::size_t i = 0; i < size; i += 997) posted[i] = static_cast<char>('a' + i % 26);
        const std::string form =
            "--b7\r\nContent-Disposition: form-data; name=\"lyraxid\"\r\n\r\nlyraxidpieces\r\n"
            "--b7\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n" +
            posted + "\r\n--b7--\r\n";
        ASSERT_TRUE(
            client.Send("POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: multipart/form-data; boundary=b7\r\n"
                        "Content-Length: " +
                        std::to_string(form.size()) + "\r\n\r\n" + form));
        const HttpAnswer answer = client.Read(60000);
        ASSERT_EQ(answer.status, 200);
        const std::string expected =
            std::string(PiecesKontext::kOpen) + posted + std::string(PiecesKontext::kClose);
        EXPECT_EQ(answer.Field("Content-Length"), std::to_string(expected.size()));
        EXPECT_EQ(answer.body.size(), expected.size());
        EXPECT_EQ(answer.body.substr(answer.body.size() - 64),
                  expected.substr(expected.size() - 64));
        EXPECT_TRUE(answer.body == expected);
        // The context still holds what it answered with.
        EXPECT_EQ(pages->kept.Size(), size);
    }
}

TEST_F(ServerFixture, RoutesByContextIdAndToTheDefaultContext) {
    ASSERT_TRUE(StartServer());
    auto named = std::make_shared<NamedKontext>(application.get(), "alpha");
    application->RegisterContext({{"lyraxidalpha", 0}}, named);
    LoopbackClient client(port);
    ASSERT_TRUE(client.Send(Get("/page?lyraxid=lyraxidalpha")));
    EXPECT_EQ(client.Read().body, "context alpha");
    ASSERT_TRUE(client.Send(Get("/page.html?lyraxid=unknownid")));
    HttpAnswer fallback = client.Read();
    EXPECT_EQ(fallback.status, 200);
    EXPECT_EQ(fallback.body, "<p>static page</p>");
    EXPECT_NE(application->FindContext(kRZDefaultContextName), nullptr);
}

TEST_F(ServerFixture, WithoutADefaultContextMakerTheDefaultContextServesNoFiles) {
    defaultContextMaker = nullptr;
    ASSERT_TRUE(StartServer());
    struct {
        const char* target;
        int status;
    } cases[] = {
        {"/lyraxcss.css", 200},  // the start context's built-in resources
        {"/page.html", 404},     // but no document root
    };
    LoopbackClient client(port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_TRUE(client.Send(Get(c.target)));
        EXPECT_EQ(client.Read().status, c.status);
    }
}

TEST_F(ServerFixture, AnInterfaceBeyondPlainHttpGetsADeviceFromItsMakerOnly) {
    for (bool withMaker : {true, false}) {
        SCOPED_TRACE(withMaker);
        deviceMakers.clear();
        // A stand-in for the TLS device: a plain one.
        if (withMaker)
            deviceMakers[RZ_PROTOCOL_HTTPS] = [](const RZLyraxInterfaceDescriptor& descriptor,
                                                 RZLyraxApplication* server) {
                return std::make_shared<RZLyraxInterfaceDeviceHTTP>(descriptor.address,
                                                                    descriptor.port, server);
            };
        ASSERT_TRUE(StartServer(true));
        if (!withMaker) {
            EXPECT_EQ(tlsPort, 0);
            continue;
        }
        ASSERT_NE(tlsPort, 0);
        LoopbackClient client(tlsPort);
        ASSERT_TRUE(client.Send(Get("/page.html")));
        EXPECT_EQ(client.Read().body, "<p>static page</p>");
    }
}

TEST_F(ServerFixture, OnlyLoopbackHostsAreServed) {
    ASSERT_TRUE(StartServer());
    const std::string p = std::to_string(port);
    struct {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1", 200},         {"127.0.0.1:" + p, 200}, {"localhost:" + p, 200},
        {"LOCALHOST", 200},         {"[::1]:" + p, 200},     {"evil.example", 403},
        {"evil.example:" + p, 403}, {"127.0.0.1:1", 403},    {"127.0.0.1.evil", 403},
    };
    LoopbackClient client(port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        ASSERT_TRUE(client.Send(Get("/page.html", c.host)));
        const HttpAnswer answer = client.Read();
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 403) {
            // The refusal says what happened, not that nothing was found.
            EXPECT_NE(answer.body.find("request refused"), std::string::npos);
            EXPECT_NE(answer.body.find("another host"), std::string::npos);
            EXPECT_EQ(answer.body.find("404"), std::string::npos);
        }
    }
    ASSERT_TRUE(client.Send("GET /page.html HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.Read().status, 200);
}

// At the connection cap: a connection making too little progress goes first,
// oldest progress first; only without one is a queued request put off, the one
// waiting longest in the longest queue. A connection that is neither (a request
// being handled, an answer read at a fair pace) never goes.
TEST(ConnectionRoom, ChoosesTheLaggingThenTheLongestWaitInTheLongestQueue) {
    using Candidate = zorbel::RoomCandidate;
    const Candidate busy{};  // its request is handled, or its answer read
    auto lagging = [](std::int64_t progress) { return Candidate{true, progress, 0, 0}; };
    auto queued = [](std::size_t length, std::int64_t since) {
        return Candidate{false, 0, length, since};
    };
    struct {
        const char* name;
        std::vector<Candidate> candidates;
        std::ptrdiff_t chosen;
    } cases[] = {
        {"none", {}, -1},
        {"only busy ones", {busy, busy}, -1},
        {"the oldest progress", {lagging(30), lagging(10), lagging(20)}, 1},
        {"lagging before queued", {queued(64, 1), busy, lagging(50)}, 2},
        {"the longest queue", {queued(3, 1), queued(64, 9), queued(10, 2)}, 1},
        {"in it, the longest wait", {queued(64, 9), queued(2, 1), queued(64, 5)}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zorbel::ChooseRoomMaker(c.candidates), c.chosen);
    }
}

// Past the cap the connection idle longest makes room: the newest are served.
TEST_F(ServerFixture, ConnectionsBeyondTheCapCloseTheLongestIdle) {
    ASSERT_TRUE(StartServer());
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < kRZMaxConnections + 88; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(clients.back()->Connected());
        // A connect beyond the listen queue waits a second for the kernel to try
        // again, so keep the server's accepting in step.
        for (int wait = 0;
             wait < 400 && application->OpenConnections() < std::min(i, kRZMaxConnections) - 8;
             ++wait)
            std::this_thread::sleep_for(5ms);
        // A connection accepted a moment ago never makes room: the first ones
        // are past that before more come.
        if (i == kRZMaxConnections - 1) {
            for (int wait = 0; wait < 400 && application->OpenConnections() < kRZMaxConnections;
                 ++wait)
                std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(kRZNewConnectionGraceMs + 50));
        }
    }
    // Every connection taken in (the listen queue may hold the last ones), so the
    // cap has made its room before the first request goes out.
    for (int wait = 0; wait < 1000 && application->AcceptedConnections() <
                                          static_cast<std::int64_t>(clients.size());
         ++wait)
        std::this_thread::sleep_for(5ms);
    std::vector<bool> answered;
    for (auto& client : clients)
        answered.push_back(client->Send(Get("/page.html")) && client->Read(5000).status == 200);
    EXPECT_EQ(std::count(answered.begin(), answered.end(), true), kRZMaxConnections);
    EXPECT_FALSE(answered.front());
    EXPECT_TRUE(answered.back());
    clients.clear();
    for (int i = 0; i < 500 && application->OpenConnections() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    LoopbackClient later(port);
    ASSERT_TRUE(later.Send(Get("/page.html")));
    EXPECT_EQ(later.Read().status, 200);
}

// Answers GETs once the test opens its gate.
class GateKontext : public RZHTMLStartKontext {
  public:
    explicit GateKontext(RZLyraxApplication* server)
        : RZHTMLStartKontext(server->GetScheduler(), 7) {}
    void _HTMLGetIN(RZHTMLinHeader&, RZHTMLoutHeader& response) override {
        zorbel::HandlerFrame frame(response);
        gate.Enter();
        response.SetBodyAndFinish("through the gate");
    }
    zorbel::test::Gate gate;
};

// A connection job that cannot be added, memory having run out, leaves the
// connection as it was: a new connection whose reading job is refused ends
// unanswered; a page answer whose sending job is refused is sent by the reading
// job; a connection ended while the loop over closing connections cannot start
// closes at once. Every socket then closes and counts no more, and the next
// connection is served, and held for its drain when it ends, as ever.
TEST_F(ServerFixture, ConnectionJobsThatCannotBeAddedLeaveNothingBehind) {
    struct {
        const char* job;
        const char* request;
        int status;   // 0: no answer
        bool closes;  // the server ends the connection
    } cases[] = {
        {"manage", "GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0, true},
        {"manage request", "GET /held?lyraxid=lyraxidgate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200,
         false},
        {"closing connections",
         "GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        ASSERT_TRUE(StartServer());
        auto gate = std::make_shared<GateKontext>(application.get());
        application->RegisterContext({{"lyraxidgate", 0}}, gate);
        application->GetScheduler()->RefuseNextJobs(c.job, 1);
        {
            LoopbackClient client(port);
            ASSERT_TRUE(client.Send(c.request));
            // The page's handler ends once its request waits for it, so that its
            // end hands the answer over.
            if (c.status != 0 && std::string_view(c.request).find("gate") != std::string::npos) {
                ASSERT_TRUE(gate->gate.WaitEntered());
                std::this_thread::sleep_for(50ms);
                gate->gate.Open();
            }
            EXPECT_EQ(client.Read(10000).status, c.status);
            if (c.closes) {
                EXPECT_TRUE(client.WaitClosed(5000));
            }
        }
        for (int i = 0; i < 500 && application->OpenConnections() > 0; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(application->OpenConnections(), 0);
        EXPECT_EQ(application->GetScheduler()->RefusalsLeft(), 0);
        LoopbackClient later(port);
        ASSERT_TRUE(later.Send(Get("/page.html") + Get("/page.html")));
        EXPECT_EQ(later.Read().status, 200);
        EXPECT_EQ(later.Read().status, 200);
        ASSERT_TRUE(
            later.Send("GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        EXPECT_EQ(later.Read().status, 200);
        EXPECT_TRUE(later.WaitClosed(5000));
        // Held until its client closes too (at most kRZClosingDrainMs).
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(application->OpenConnections(), 1);
        later.Close();
        for (int i = 0; i < 500 && application->OpenConnections() > 0; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(application->OpenConnections(), 0);
        StopServer();
    }
}

// At the cap the connection making the least progress makes room, oldest
// progress first: a body trickled below the floor, then a head still incomplete,
// then the idle ones. A request waiting for its answer and a body coming at a
// fair pace are never closed for another.
TEST_F(ServerFixture, AtTheCapTheConnectionMakingTheLeastProgressMakesRoom) {
    ASSERT_TRUE(StartServer());
    auto gate = std::make_shared<GateKontext>(application.get());
    application->RegisterContext({{"lyraxidgate", 0}}, gate);
    LoopbackClient waiting(port);
    ASSERT_TRUE(waiting.Send(Get("/held?lyraxid=lyraxidgate")));
    ASSERT_TRUE(gate->gate.WaitEntered());
    const std::string bodyHead = "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ";
    LoopbackClient fair(port);
    ASSERT_TRUE(fair.Send(bodyHead + std::to_string(64 << 20) + "\r\n\r\n"));
    std::atomic<bool> stopPumping{false};
    std::thread pump([&] {
        // 16 KB every 50 ms, far above the floor; bounded by the body's length.
        const std::string piece(16 << 10, 'f');
        for (int i = 0; i < 4000 && !stopPumping.load() && fair.Send(piece); ++i)
            std::this_thread::sleep_for(50ms);
    });
    // Their bytes are read in the pauses: the order of their progress is the
    // order they are made in, even on a loaded machine.
    LoopbackClient trickled(port);
    ASSERT_TRUE(trickled.Send(bodyHead + "1000\r\n\r\na"));
    std::this_thread::sleep_for(500ms);
    LoopbackClient head(port);
    ASSERT_TRUE(head.Send("GET /page.html HTTP/1.1\r\n"));
    std::this_thread::sleep_for(500ms);
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    while (idle.size() + 4 < static_cast<std::size_t>(kRZMaxConnections)) {
        idle.push_back(std::make_unique<LoopbackClient>(port));
        for (int wait = 0; wait < 400 && application->OpenConnections() <
                                             static_cast<std::int64_t>(idle.size()) - 8;
             ++wait)
            std::this_thread::sleep_for(5ms);
    }
    for (int wait = 0; wait < 400 && application->OpenConnections() < kRZMaxConnections; ++wait)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(application->OpenConnections(), kRZMaxConnections);
    // The bodies are judged once a whole window has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(kRZProgressWindowMs + 300));
    LoopbackClient* expectedToGo[] = {&trickled, &head, idle.front().get()};
    std::vector<std::unique_ptr<LoopbackClient>> newcomers;
    for (LoopbackClient* goes : expectedToGo) {
        newcomers.push_back(std::make_unique<LoopbackClient>(port));
        EXPECT_TRUE(goes->WaitClosed(5000));
    }
    stopPumping = true;
    pump.join();
    EXPECT_FALSE(fair.WaitClosed(100));
    gate->gate.Open();
    EXPECT_EQ(waiting.Read().body, "through the gate");
    ASSERT_TRUE(newcomers.back()->Send(Get("/page.html")));
    EXPECT_EQ(newcomers.back()->Read().status, 200);
}

// Answers a POST with a page of shared_text bytes once the application has room
// for a check of the posted size, asked as a check's handler asks; without room,
// 503 as a page answers.
class BudgetKontext : public RZHTMLStartKontext {
  public:
    BudgetKontext(RZLyraxApplication* server, std::size_t answerBytes)
        : RZHTMLStartKontext(server->GetScheduler(), 7),
          application(server),
          page(std::string(answerBytes, 'p')) {}
    void _HTMLPostIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) override {
        zorbel::HandlerFrame frame(response);
        if (application->ReserveForCheck(request.GetBody(0).Size(), request.memory) !=
            zorbel::CheckRoom::kTaken) {
            response.SetBody("no room", 7);
            response.status = RZ_STATUS_TOO_MANY_CONTEXTS;
            response.CreateHeader(RZ_STATUS_TOO_MANY_CONTEXTS, "Service Unavailable", 0,
                                  RZ_MIME_TYPE_TEXT_HTML, kRZUseBodyLength);
            return;
        }
        response.SetBodyAndFinish(std::vector<zorbel::SharedText>{page});
    }
    RZLyraxApplication* application;
    zorbel::SharedText page;
};

// An answer a client reads slowly holds its bytes until they are queued: they
// count toward the page budget, so a new check past it is refused until the
// reader has taken them; the reader itself is never cut off.
TEST_F(ServerFixture, AnswersStillGoingOutCountTowardThePageBudget) {
    ASSERT_TRUE(StartServer());
    zorbel::ContextLimits limits;
    limits.pageMemoryBudget = 4 << 20;
    limits.checkRoomWaitMs = 100;
    application->SetContextLimits(limits);
    // Another check runs: a new one must fit the budget beside the work under way.
    zorbel::MemoryLedger::Reservation running =
        application->Ledger()->Reserve(zorbel::MemoryUse::kCheck, 1);
    const std::size_t answerBytes = 32 << 20;
    auto pages = std::make_shared<BudgetKontext>(application.get(), answerBytes);
    application->RegisterContext({{"lyraxidbudget", 0}}, pages);
    const std::string form = "lyraxid=lyraxidbudget";
    const std::string post =
        "POST /check HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(form.size()) + "\r\n\r\n" + form;
    LoopbackClient reader(port);
    ASSERT_TRUE(reader.Send(post));
    // The reader takes nothing yet: most of the answer waits in its pieces.
    for (int i = 0; i < 500 && application->UnsentAnswerBytes() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(application->UnsentAnswerBytes(), static_cast<std::int64_t>(answerBytes));
    LoopbackClient checker(port);
    ASSERT_TRUE(checker.Send(post));
    EXPECT_EQ(checker.Read().status, RZ_STATUS_TOO_MANY_CONTEXTS);
    const HttpAnswer whole = reader.Read(60000);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), answerBytes);
    for (int i = 0; i < 500 && application->UnsentAnswerBytes() != 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(application->UnsentAnswerBytes(), 0);
    ASSERT_TRUE(checker.Send(post));
    EXPECT_EQ(checker.Read(60000).status, 200);
}

// Bodies being received count toward the page budget too; past it the largest
// body of which nothing came lately is ended with 408, and only as many as the
// budget needs.
TEST_F(ServerFixture, PastTheBudgetTheLargestStalledBodyEndsFirst) {
    ASSERT_TRUE(StartServer());
    zorbel::ContextLimits limits;
    limits.pageMemoryBudget = 4 << 20;
    application->SetContextLimits(limits);
    const auto startBody = [](LoopbackClient& client, std::size_t sent) {
        return client.Send("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           std::to_string(10 << 20) + "\r\n\r\n" + std::string(sent, 'b'));
    };
    LoopbackClient large(port), small(port);
    ASSERT_TRUE(startBody(large, 3 << 20));
    ASSERT_TRUE(startBody(small, 1 << 20));
    const auto held = [this] { return static_cast<std::int64_t>(application->Ledger()->Held()); };
    // Both bodies are in once what they hold stays the same for a while (a slow
    // build reads them slowly); then nothing more comes, and both count as
    // stalled once a progress window has passed.
    std::int64_t seen = -1;
    for (int i = 0; i < 100 && (seen < (4 << 20) || held() != seen); ++i) {
        seen = held();
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_GE(held(), 4 << 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(kRZProgressWindowMs + 500));
    application->EndStalledBodiesPastBudget();
    EXPECT_EQ(large.Read(5000).status, 408);
    EXPECT_EQ(small.Read(300).status, 0);
    EXPECT_LE(static_cast<std::int64_t>(application->Ledger()->Held()), 4 << 20);
}

// Notes what the ledger holds while it handles a POST, and answers "posted".
class LedgerKontext : public RZHTMLStartKontext {
  public:
    explicit LedgerKontext(RZLyraxApplication* server)
        : RZHTMLStartKontext(server->GetScheduler(), 7), application(server) {}
    void _HTMLPostIN(RZHTMLinHeader&, RZHTMLoutHeader& response) override {
        zorbel::HandlerFrame frame(response);
        checks = application->Ledger()->Held(zorbel::MemoryUse::kCheck);
        bodies = application->Ledger()->Held(zorbel::MemoryUse::kBody);
        response.SetBodyAndFinish("posted");
    }
    RZLyraxApplication* application;
    std::atomic<std::size_t> checks{0}, bodies{0};
};

std::string Post(const std::string& type, const std::string& body) {
    return "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string HeadOf(const std::string& request) {
    return request.substr(0, request.find("\r\n\r\n") + 4);
}

std::string Upload(std::size_t fileBytes) {
    return "--b7\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f\"\r\n\r\n" +
           std::string(fileBytes, 'u') + "\r\n--b7--\r\n";
}

constexpr const char* kUploadType = "multipart/form-data; boundary=b7";

std::shared_ptr<RZHTMLStartKontext> MakeLedgerKontext(RZLyraxApplication* server,
                                                      std::map<std::string, std::string>*,
                                                      RZKontextFactory) {
    return std::make_shared<LedgerKontext>(server);
}

// A request's memory stays in the ledger from its body's first byte until its
// handler is done: the body and what was decoded from it, or an upload's room
// for its check, taken on its head, in their place. Once the answer is out,
// nothing is held.
TEST_F(ServerFixture, ARequestsMemoryLivesUntilItsHandlerIsDone) {
    defaultContextMaker = MakeLedgerKontext;
    ASSERT_TRUE(StartServer());
    zorbel::ContextLimits limits;
    limits.checkPeakPerBodyByte = 4;
    application->SetContextLimits(limits);
    auto pages = std::static_pointer_cast<LedgerKontext>(application->DefaultContext());
    const std::string upload = Upload(100000);
    const std::string form = "text=" + std::string(200000, 't');
    const std::string data(300000, 'd');
    const struct {
        const char* name;
        std::string request;
        std::size_t checks;     // held for checks while handled
        std::size_t leastBody;  // at least this held for the body while handled
    } cases[] = {
        {"an upload: its check's room, taken on its head", Post(kUploadType, upload),
         4 * upload.size(), 0},
        // The body, the field and its copy among the header fields.
        {"a form: its body and its decoded copies", Post("application/x-www-form-urlencoded", form),
         0, 3 * 200000},
        {"a body that is no form", Post("application/octet-stream", data), 0, data.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackClient client(port);
        ASSERT_TRUE(client.Send(c.request));
        const HttpAnswer answer = client.Read(10000);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(pages->checks.load(), c.checks);
        EXPECT_GE(pages->bodies.load(), c.leastBody);
        EXPECT_LT(pages->bodies.load(), c.leastBody + (1 << 20));
        for (int i = 0; i < 500 && application->Ledger()->Held() != 0; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(application->Ledger()->Held(), 0u);
    }
}

// An upload's room is judged on its head, before a byte of its body is read:
// taken, waited for while running work may give it back (its body unread),
// 503 once the wait is over, or 413 when it could never be had. Forms that
// bring no page to check are not judged so.
TEST_F(ServerFixture, AnUploadsRoomIsJudgedOnItsHead) {
    defaultContextMaker = MakeLedgerKontext;
    ASSERT_TRUE(StartServer());
    zorbel::ContextLimits limits;
    limits.pageMemoryBudget = 1 << 20;
    limits.usableMemory = 8 << 20;
    // Long beside what the cases take otherwise, so that a loaded machine
    // neither ends a wait before the room comes back nor makes 413 look waited.
    limits.checkRoomWaitMs = 2000;
    limits.checkPeakPerBodyByte = 4;
    application->SetContextLimits(limits);
    const std::string upload = Upload(100000);  // 400 KB of room
    const std::string head = HeadOf(Post(kUploadType, upload));
    const struct {
        const char* name;
        std::size_t running;  // another check's room
        int endsAfterMs;      // when that check ends; -1: not within the case
        std::string sent;
        int status;
        const char* says;  // in the answer's page
        bool closes;
    } cases[] = {
        {"room: the body is read", 0, -1, Post(kUploadType, upload), 200, "posted", false},
        {"no room: 503 after the wait, its body never read", 900 << 10, -1, head, 503,
         "Not enough memory is free for this request", true},
        {"room given back while it waits: the body is read then", 900 << 10, 100,
         Post(kUploadType, upload), 200, "posted", false},
        {"more than the process may use: 413 at once", 0, -1,
         HeadOf(Post(kUploadType, Upload(3 << 20))), 413, "too large to check on this machine",
         false},
        {"a form is not judged", 900 << 10, -1, Post("application/x-www-form-urlencoded", "a=b"),
         200, "posted", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zorbel::MemoryLedger::Reservation other =
            application->Ledger()->Reserve(zorbel::MemoryUse::kCheck, c.running);
        std::thread ender;
        if (c.endsAfterMs >= 0)
            ender = std::thread([&other, &c] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.endsAfterMs));
                other.Release();
            });
        LoopbackClient client(port);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.Send(c.sent));
        const HttpAnswer answer = client.Read(10000);
        const auto took = std::chrono::steady_clock::now() - start;
        if (ender.joinable()) ender.join();
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find(c.says), std::string::npos) << answer.body;
        EXPECT_EQ(answer.Field("Connection") == "close", c.closes);
        if (c.status == 503) {
            EXPECT_EQ(answer.Field("Retry-After"), "1");
            EXPECT_GE(took, std::chrono::milliseconds(limits.checkRoomWaitMs));
            EXPECT_TRUE(client.WaitClosed(5000));
        }
        if (c.status == 413) {
            EXPECT_LT(took, std::chrono::milliseconds(limits.checkRoomWaitMs));
        }
        other.Release();
        for (int i = 0; i < 500 && application->Ledger()->Held() != 0; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(application->Ledger()->Held(), 0u);
    }
}

// An upload whose body stalls holds its check's room only until another upload
// waits for it: once no byte of it came within the progress window it is ended
// (408), and the waiting one is read and handled.
TEST_F(ServerFixture, AStalledUploadGivesItsRoomToOneThatWaits) {
    defaultContextMaker = MakeLedgerKontext;
    ASSERT_TRUE(StartServer());
    zorbel::ContextLimits limits;
    limits.pageMemoryBudget = 1 << 20;
    limits.usableMemory = 8 << 20;
    limits.checkRoomWaitMs = 8000;
    limits.checkPeakPerBodyByte = 4;
    application->SetContextLimits(limits);
    const std::string request = Post(kUploadType, Upload(200000));  // 800 KB of room
    LoopbackClient stalled(port), waiting(port);
    ASSERT_TRUE(stalled.Send(request.substr(0, request.size() - 1000)));
    for (int i = 0; i < 500 && application->Ledger()->Held(zorbel::MemoryUse::kCheck) == 0; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_GT(application->Ledger()->Held(zorbel::MemoryUse::kCheck), 0u);
    ASSERT_TRUE(waiting.Send(request));
    EXPECT_EQ(stalled.Read(10000).status, 408);
    EXPECT_EQ(waiting.Read(10000).status, 200);
}

// A check reserves its expected peak before it starts. Past the budget it waits
// for running work to give room back, and is refused at the bound; alone it runs
// whatever its size.
TEST(CheckRoom, AChecksPeakIsReservedOrWaitedForWithinItsBound) {
    const struct {
        const char* name;
        std::size_t running;  // bytes of a check already running
        int endsAfterMs;      // when that check ends; -1: not within the test
        std::size_t asked;
        bool reserved;
        bool waits;
    } cases[] = {
        {"alone, whatever its size", 0, -1, 5000, true, false},
        {"beside a check within the budget", 300, -1, 600, true, false},
        {"past the budget, refused at the bound", 600, -1, 600, false, true},
        {"past the budget until the other check ends", 600, 50, 600, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RZLyraxApplication application({}, nullptr, {});
        zorbel::ContextLimits limits;
        limits.pageMemoryBudget = 1000;
        limits.checkRoomWaitMs = 2000;  // long beside the ender's 50 ms on a loaded machine
        application.SetContextLimits(limits);
        zorbel::MemoryLedger::Reservation other;
        if (c.running > 0) {
            ASSERT_EQ(application.ReserveForCheck(c.running, other), zorbel::CheckRoom::kTaken);
        }
        std::thread ender;
        if (c.endsAfterMs >= 0)
            ender = std::thread([&other, &c] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.endsAfterMs));
                other.Release();
            });
        const auto start = std::chrono::steady_clock::now();
        zorbel::MemoryLedger::Reservation room;
        const zorbel::CheckRoom found = application.ReserveForCheck(c.asked, room);
        const auto waited = std::chrono::steady_clock::now() - start;
        if (ender.joinable()) ender.join();
        EXPECT_EQ(found, c.reserved ? zorbel::CheckRoom::kTaken : zorbel::CheckRoom::kShort);
        EXPECT_EQ(!room.IsEmpty(), c.reserved);
        EXPECT_EQ(waited >= 40ms, c.waits);
        if (!c.reserved) {
            EXPECT_GE(waited, std::chrono::milliseconds(limits.checkRoomWaitMs));
        }
        EXPECT_EQ(application.Ledger()->Held(zorbel::MemoryUse::kCheck),
                  (c.reserved ? c.asked : 0) + other.Bytes());
    }
}

// The budget follows the machine: a quarter of the least of its limits, never
// below the floor; what the process may use is that least.
TEST(MemoryBudget, AQuarterOfTheLeastLimitNeverBelowTheFloor) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    constexpr std::uint64_t kNone = zorbel::kNoMemoryLimit;
    const struct {
        const char* name;
        std::uint64_t physical, controlGroup, addressSpace;
        std::uint64_t budget, usable;
    } cases[] = {
        {"physical memory alone", 16 * kGiB, kNone, kNone, 4 * kGiB, 16 * kGiB},
        {"a control group below it", 23 * kGiB, 8 * kGiB, kNone, 2 * kGiB, 8 * kGiB},
        {"an address-space limit below both", 23 * kGiB, 8 * kGiB, 4 * kGiB, kGiB, 4 * kGiB},
        {"cgroup v1's unlimited value", 23 * kGiB, 9223372036854771712ULL, kNone, 23 * kGiB / 4,
         23 * kGiB},
        {"a quarter below the floor", 2 * kGiB, kNone, kNone, kGiB, 2 * kGiB},
        {"a tiny control group", 8 * kGiB, 256 << 20, kNone, kGiB, 256 << 20},
        {"a tiny address space", kNone, kNone, 100 << 20, kGiB, 100 << 20},
        {"a quarter that does not divide", 5 * kGiB + 3, kNone, kNone, (5 * kGiB + 3) / 4,
         5 * kGiB + 3},
        {"nothing known", kNone, kNone, kNone, kGiB, SIZE_MAX},
    };
    static_assert(kRZMemoryBudgetFloorBytes == kGiB && kRZMemoryBudgetShare == 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const zorbel::MemoryBudget memory =
            zorbel::MemoryBudgetOf(c.physical, c.controlGroup, c.addressSpace);
        EXPECT_EQ(memory.budget, c.budget);
        EXPECT_EQ(memory.usable, c.usable);
    }
}

// A page being answered: never idle.
class BusyKontext : public RZHTMLStartKontext {
  public:
    using RZHTMLStartKontext::RZHTMLStartKontext;
    bool IsBusy() const override { return true; }
};

// What makes room for a check: idle pages that ran a check, least recently used
// first whatever their age; a check with no other running always runs when it
// fits in what the process may use; beside another it keeps the budget or
// waits; a peak past what the process may use is refused for good. A page
// being answered neither counts nor goes.
TEST(CheckRoom, IdlePagesGoLeastRecentlyUsedFirstAndALoneCheckRuns) {
    struct Page {
        std::size_t bytes;
        std::int64_t age;  // seconds since last used
        bool workedOn = true;
    };
    const struct {
        const char* name;
        std::vector<Page> pages;
        std::size_t running;  // another check's room
        std::size_t working;  // other work under way (answers going out)
        std::size_t asked;
        zorbel::CheckRoom found;
        std::vector<bool> dropped;
    } cases[] = {
        {"alone on an idle server, past the budget", {}, 0, 0, 5000, zorbel::CheckRoom::kTaken, {}},
        {"beside idle pages, within the budget: none goes",
         {{300, 600}, {200, 600}},
         0,
         0,
         500,
         zorbel::CheckRoom::kTaken,
         {false, false}},
        {"alone, the least recently used page goes, however recently used",
         {{300, 5}, {600, 10}},
         0,
         0,
         500,
         zorbel::CheckRoom::kTaken,
         {false, true}},
        {"the least recently used first, not the largest",
         {{300, 60}, {600, 30}},
         0,
         0,
         500,
         zorbel::CheckRoom::kTaken,
         {true, true}},
        {"alone past the budget, every page goes",
         {{300, 5}, {600, 10}},
         0,
         0,
         1500,
         zorbel::CheckRoom::kTaken,
         {true, true}},
        {"pages that ran no check do not stand in its way",
         {{900, 600, false}},
         300,
         0,
         500,
         zorbel::CheckRoom::kTaken,
         {false}},
        {"beside a check, within the budget", {}, 300, 0, 600, zorbel::CheckRoom::kTaken, {}},
        {"beside a check, pages make room",
         {{600, 1}},
         300,
         0,
         500,
         zorbel::CheckRoom::kTaken,
         {true}},
        {"beside a check past the budget, it waits and no page goes in vain",
         {{300, 600}},
         600,
         0,
         500,
         zorbel::CheckRoom::kWait,
         {false}},
        {"alone, but the work under way leaves it too little",
         {{300, 600}},
         0,
         6000,
         5000,
         zorbel::CheckRoom::kWait,
         {false}},
        {"more than the process may use",
         {{300, 600}},
         0,
         0,
         20000,
         zorbel::CheckRoom::kTooLarge,
         {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RZLyraxApplication application({}, nullptr, {});
        application.SetContextLimits({.pageMemoryBudget = 1000, .usableMemory = 10000});
        const std::int64_t now = RZDeadline::NowNanoseconds();
        std::vector<std::shared_ptr<RZHTMLStartKontext>> pages;
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            auto page = std::make_shared<RZHTMLStartKontext>(application.GetScheduler(), 7);
            application.RegisterContext({{"lyraxidpage" + std::to_string(i), 0}}, page);
            page->SetHeldBytes(c.pages[i].bytes);
            page->SetLastActivity(now - c.pages[i].age * 1000000000);
            if (c.pages[i].workedOn) page->MarkWorkedOn();
            pages.push_back(page);
        }
        auto busy = std::make_shared<BusyKontext>(application.GetScheduler(), 7);
        application.RegisterContext({{"lyraxidbusy", 0}}, busy);
        busy->SetHeldBytes(100000);
        busy->SetLastActivity(now - 3600 * std::int64_t{1000000000});
        busy->MarkWorkedOn();
        zorbel::MemoryLedger::Reservation running =
            application.Ledger()->Reserve(zorbel::MemoryUse::kCheck, c.running);
        zorbel::MemoryLedger::Reservation working =
            application.Ledger()->Reserve(zorbel::MemoryUse::kAnswer, c.working);
        zorbel::MemoryLedger::Reservation room;
        EXPECT_EQ(application.TakeRoomForCheck(c.asked, room), c.found);
        EXPECT_EQ(room.Bytes(), c.found == zorbel::CheckRoom::kTaken ? c.asked : 0);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(application.FindContext("lyraxidpage" + std::to_string(i)) == nullptr,
                      c.dropped[i])
                << i;
        }
        EXPECT_EQ(application.FindContext("lyraxidbusy"), busy);
        // The room an upload took on its head is the check's: used as it is.
        if (c.found == zorbel::CheckRoom::kTaken) {
            const std::size_t held = application.Ledger()->Held();
            EXPECT_EQ(application.TakeRoomForCheck(c.asked / 2, room), zorbel::CheckRoom::kTaken);
            EXPECT_EQ(room.Bytes(), c.asked);
            EXPECT_EQ(application.Ledger()->Held(), held);
        }
    }
}

// On its head an upload's room counts on the idle pages that would make it, but
// none goes yet: the page the upload is for, unknown until its body is read, may
// be one of them. They go when its handler, its page busy, takes the room.
TEST(CheckRoom, AnUploadsPagesGoOnlyWhenItsHandlerTakesTheRoom) {
    RZLyraxApplication application({}, nullptr, {});
    application.SetContextLimits(
        {.pageMemoryBudget = 1000, .usableMemory = 10000, .checkPeakPerBodyByte = 2});
    auto page = std::make_shared<RZHTMLStartKontext>(application.GetScheduler(), 7);
    application.RegisterContext({{"lyraxidpage", 0}}, page);
    page->SetHeldBytes(600);
    page->MarkWorkedOn();
    zorbel::MemoryLedger::Reservation room;
    EXPECT_EQ(application.TakeRoomForUpload(250, room), zorbel::CheckRoom::kTaken);
    EXPECT_EQ(application.Ledger()->Held(zorbel::MemoryUse::kCheck), 500u);
    EXPECT_EQ(application.FindContext("lyraxidpage"), page);
    EXPECT_EQ(application.TakeRoomForCheck(400, room), zorbel::CheckRoom::kTaken);
    EXPECT_EQ(application.Ledger()->Held(zorbel::MemoryUse::kCheck), 500u);
    EXPECT_EQ(application.FindContext("lyraxidpage"), nullptr);
}

}  // namespace
