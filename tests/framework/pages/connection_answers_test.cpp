// The page context's two ways of answering, seen from its connections: static
// files and built-in resources answered on the connection's own job, page work
// on the context's queue, one request at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/pages/start_kontext_n.h"
#include "tests/framework/server/loopback_client.h"
#include "tests/framework/server/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using zorbel::test::HttpAnswer;
using zorbel::test::LoopbackClient;

// Every server this fixture starts gets two work functions on its default page context: "/work"
// answers at once, and "/held" waits at the gate before it answers.
class ConnectionAnswers : public zorbel::test::ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // The maker still builds the ordinary default context and only adds work functions to it;
        // the static_pointer_cast depends on MakeDefaultContext returning a page context.
        defaultContextMaker = [this](RZLyraxApplication* server, zorbel::SettingsMap* settings,
                                     RZKontextFactory factory) {
            auto context = zorbel::MakeDefaultContext(server, settings, std::move(factory));
            auto page = std::static_pointer_cast<RZHTMLStartKontextN>(context);
            page->SetWorkFunction(
                "/work", [](RZHTMLStartKontextN*, RZHTMLinHeader&, RZHTMLoutHeader& response,
                            std::string) { response.SetBodyAndFinish("page work"); });
            page->SetWorkFunction("/held", [this](RZHTMLStartKontextN*, RZHTMLinHeader&,
                                                  RZHTMLoutHeader& response, std::string) {
                // Blocks the page work until the test opens the gate, so a test can keep the page
                // queue occupied while it asks on other connections.
                gate.Enter();
                response.SetBodyAndFinish("held work");
            });
            return context;
        };
    }
    void TearDown() override {
        // The gate opens before the server stops, so a "/held" request that is still waiting
        // cannot keep the stop from finishing.
        gate.Open();
        ServerFixture::TearDown();
    }

    zorbel::test::Gate gate;
};

TEST_F(ConnectionAnswers, PipelinedStaticAndPageRequestsAnswerInOrder) {
    ASSERT_TRUE(StartServer());
    struct {
        const char* target;
        int status;
        const char* body;  // a part of the body
    } cases[] = {
        {"/page.html", 200, "static page"}, {"/work", 200, "page work"},
        {"/lyraxcss.css", 200, "{"},        {"/missing.html", 404, "Error 404"},
        {"/work", 200, "page work"},        {"/page.html", 200, "static page"},
    };
    // All six requests go out in one send, so the server has to answer them on one connection, in
    // order, even though static files, built-in resources and page work are answered in different
    // places.
    std::string pipeline;
    for (const auto& c : cases) pipeline += Get(c.target);
    LoopbackClient client(port);
    ASSERT_TRUE(client.Send(pipeline));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const HttpAnswer answer = client.Read();
        EXPECT_EQ(answer.status, c.status);
        // Only part of each body is checked: for example, "{" for the stylesheet and "Error 404"
        // for the missing file.
        EXPECT_NE(answer.body.find(c.body), std::string::npos) << answer.body;
    }
}

TEST_F(ConnectionAnswers, AHeldPageRequestHoldsNoStaticAnswerOnOtherConnections) {
    ASSERT_TRUE(StartServer());
    LoopbackClient pageClient(port);
    ASSERT_TRUE(pageClient.Send(Get("/held")));
    // Waits until the page work has begun, so every request below runs while the page queue is
    // taken.
    ASSERT_TRUE(gate.WaitEntered());
    const char* targets[] = {"/page.html", "/lyraxdhtml.js", "/lyraxgeometry.js", "/missing"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        LoopbackClient client(port);
        ASSERT_TRUE(client.Send(Get(target)));
        // A status of 0 means no answer came; each of these requests must be answered even though
        // the page request is still held.
        EXPECT_NE(client.Read().status, 0);
    }
    // The page request is still held; once let go it is answered.
    gate.Open();
    const HttpAnswer held = pageClient.Read();
    EXPECT_EQ(held.status, 200);
    EXPECT_EQ(held.body, "held work");
}

TEST_F(ConnectionAnswers, StopsInTimeWhileClientsKeepAsking) {
    ASSERT_TRUE(StartServer());
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        // Even-numbered clients ask for the static page and odd-numbered ones for page work, so
        // both ways of answering are under load when the server stops.
        clients.emplace_back([this, &answered, i] {
            LoopbackClient client(port);
            const std::string request = Get(i % 2 == 0 ? "/page.html" : "/work");
            // Bounded: the server's stop ends it long before the count does.
            for (int n = 0; n < 100000; ++n) {
                // A failed send, or a read that gets no answer within the given wait, ends the
                // thread; this is how the server's stop ends the loop.
                if (!client.Send(request) || client.Read(2000).status == 0) return;
                answered.fetch_add(1);
            }
        });
    }
    // Waits at most 1000 rounds of 10 ms, about ten seconds, for 400 answers across all four
    // clients, so the stop comes while they are still busy.
    for (int wait = 0; wait < 1000 && answered.load() < 400; ++wait)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(answered.load(), 400);
    // StopServer returns how long the stop took, and it must stay under ten seconds while four
    // clients keep sending.
    EXPECT_LT(StopServer(), 10s);
    // The threads are joined only after the stop, because each one ends when its connection stops
    // answering.
    for (std::thread& client : clients) client.join();
}

}  // namespace
