#include "framework/server/application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/limits.h"
#include "framework/server/interface_device.h"
#include "tests/framework/server/loopback_client.h"
#include "tests/framework/server/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using zorbel::test::HttpAnswer;
using zorbel::test::LoopbackClient;
using zorbel::test::NamedKontext;
using zorbel::test::ServerFixture;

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
        EXPECT_EQ(client.Read().status, c.status);
    }
    ASSERT_TRUE(client.Send("GET /page.html HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.Read().status, 200);
}

// Past the cap the connection idle longest makes room: the newest are served.
TEST_F(ServerFixture, ConnectionsBeyondTheCapCloseTheLongestIdle) {
    ASSERT_TRUE(StartServer());
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < kRZMaxConnections + 88; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(clients.back()->Connected());
        // The listen queue is short (16): a connect beyond it waits a second for
        // the kernel to try again, so keep the server's accepting in step.
        for (int wait = 0;
             wait < 400 && application->OpenConnections() < std::min(i, kRZMaxConnections) - 8;
             ++wait)
            std::this_thread::sleep_for(5ms);
    }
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

}  // namespace
