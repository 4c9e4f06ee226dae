// The whole server on loopback: keep-alive GETs of a 5 KB static file on one
// connection, through the accept job, the connection worker, the default context's
// static-file answer and the response job. The browser opener is a stand-in.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "framework/pages/start_kontext_n.h"
#include "framework/server/application.h"
#include "framework/server/interface_device.h"
#include "tests/framework/server/loopback_client.h"

namespace {

namespace fs = std::filesystem;

struct Server {
    Server() {
        // The process id in the folder name keeps concurrent runs on one machine from sharing or
        // removing each other's files.
        folder = fs::temp_directory_path() / ("zorbel_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder / "bin");
        fs::create_directories(folder / "root");
        // A script named xdg-open that exits 0 is put first on PATH, so any launch of that command
        // by the application finds it and returns at once.
        std::ofstream(folder / "bin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
        fs::permissions(folder / "bin" / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", ((folder / "bin").string() + ":" + (path ? path : "")).c_str(), 1);
        // The served file is 5 * 1024 bytes of 'x', under the folder given as startpath.
        std::ofstream(folder / "root" / "file5k.html") << std::string(5 * 1024, 'x');
        std::vector<RZLyraxInterfaceDescriptor> interfaces;
        // Port 0 lets the system pick a free port; the bound one is read back below.
        interfaces.emplace_back("127.0.0.1", 0, RZ_PROTOCOL_HTTP);
        application = std::make_unique<RZLyraxApplication>(
            std::move(interfaces), nullptr,
            std::map<std::string, std::string>{{"startpath", (folder / "root").string()}},
            zorbel::MakeDefaultContext);
        application->StartInterfaces();
        // BoundPort is polled up to 1000 times, 5 ms apart (about 5 s); if it never binds, port
        // stays 0.
        for (int i = 0; i < 1000 && port == 0; ++i) {
            port = application->BoundPort(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Server() {
        // The application is stopped before its folder is removed, so no worker still reads the
        // files.
        application.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
    std::unique_ptr<RZLyraxApplication> application;
    std::int32_t port = 0;
};

void BM_KeepAliveStaticFile(benchmark::State& state) {
    Server server;
    // One connection serves every iteration, so each request after the first uses the kept-alive
    // connection.
    zorbel::test::LoopbackClient client(static_cast<std::uint32_t>(server.port));
    const std::string request = "GET /file5k.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (auto _ : state) {
        client.Send(request);
        zorbel::test::HttpAnswer answer = client.Read();
        // Any answer other than 200 stops the loop and marks the run failed instead of timing
        // failed requests.
        if (answer.status != 200) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time is used because the work runs on the server's threads, not the benchmark's.
BENCHMARK(BM_KeepAliveStaticFile)->UseRealTime();

}  // namespace
