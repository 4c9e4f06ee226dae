// The fixture of the application's tests: a folder with a static page and a
// stand-in browser opener, an application serving it on loopback ports the system
// chooses, and a context that answers with its own name. TearDown stops the
// application within a bounded time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/url.h"
#include "framework/server/application.h"
#include "framework/server/start_kontext.h"

namespace zorbel::test {

// Answers every GET with its own name.
class NamedKontext : public RZHTMLStartKontext {
  public:
    NamedKontext(RZLyraxApplication* server, std::string name_)
        : RZHTMLStartKontext(server->GetScheduler(), 7), label(std::move(name_)) {}
    void _HTMLGetIN(RZHTMLinHeader&, RZHTMLoutHeader& response) override {
        zorbel::HandlerFrame frame(response);
        response.SetBodyAndFinish("context " + label);
    }
    void _HTMLPostIN(RZHTMLinHeader& request, RZHTMLoutHeader& response) override {
        zorbel::HandlerFrame frame(response);
        response.SetBodyAndFinish("posted " + std::to_string(request.GetBody(0).Size()));
    }
    std::string label;
};

// A gate the test opens: a handler waits at it (20 s at most).
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void Enter() {
        std::unique_lock<std::mutex> guard(lock);
        entered = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(20), [this] { return open; });
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [this] { return entered; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

// The default context: a start context serving the files under "startpath".
inline std::shared_ptr<RZHTMLStartKontext> ServeStartPath(
    RZLyraxApplication* server, std::map<std::string, std::string>* settings, RZKontextFactory) {
    auto context = std::make_shared<RZHTMLStartKontext>(server->GetScheduler(), 0);
    context->SetStartPath(settings->at("startpath"));
    return context;
}

class ServerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("zorbel_app_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder / "bin");
        std::filesystem::create_directories(folder / "root");
        // The browser is never opened: a stand-in xdg-open comes first on PATH.
        {
            std::ofstream stub(folder / "bin" / "xdg-open");
            stub << "#!/bin/sh\nexit 0\n";
        }
        std::filesystem::permissions(folder / "bin" / "xdg-open",
                                     std::filesystem::perms::owner_all);
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((folder / "bin").string() + ":" + savedPath).c_str(), 1);
        std::ofstream(folder / "root" / "page.html") << "<p>static page</p>";
    }
    void TearDown() override {
        StopServer();
        ::setenv("PATH", savedPath.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Starts the application with a plain interface (and a TLS one, made by the
    // maker in deviceMakers, when asked) on ports the system chooses; false when
    // an interface that has a device did not bind in time.
    bool StartServer(bool tls = false, std::map<std::string, std::string> tlsOptions = {}) {
        std::vector<RZLyraxInterfaceDescriptor> interfaces;
        interfaces.emplace_back("127.0.0.1", 0, RZ_PROTOCOL_HTTP);
        if (tls) interfaces.emplace_back("127.0.0.1", 0, RZ_PROTOCOL_HTTPS, tlsOptions);
        application = std::make_unique<RZLyraxApplication>(
            std::move(interfaces), nullptr,
            std::map<std::string, std::string>{{"startpath", (folder / "root").string()}},
            defaultContextMaker, deviceMakers);
        application->StartInterfaces();
        for (int i = 0; i < 500; ++i) {
            port = application->BoundPort(0);
            tlsPort = application->BoundPort(1);
            if (port != 0 && (!tls || tlsPort != 0 || !deviceMakers.count(RZ_PROTOCOL_HTTPS)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Destroys the application; returns how long that took.
    std::chrono::steady_clock::duration StopServer() {
        const auto started = std::chrono::steady_clock::now();
        application.reset();
        return std::chrono::steady_clock::now() - started;
    }
    std::string Get(const std::string& target, const std::string& host = "127.0.0.1") {
        return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    }

    std::filesystem::path folder;
    std::string savedPath;
    std::unique_ptr<RZLyraxApplication> application;
    std::int32_t port = 0;
    std::int32_t tlsPort = 0;
    zorbel::DefaultContextMaker defaultContextMaker = ServeStartPath;
    std::map<std::int32_t, zorbel::InterfaceDeviceMaker> deviceMakers;
};

}  // namespace zorbel::test
