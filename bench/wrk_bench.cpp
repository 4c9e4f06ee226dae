// The whole server under load: wrk (Debian package "wrk") drives keep-alive GETs
// of a 5 KB static file on loopback, against the server and against nginx with
// one worker process ("nginx") serving the same file, in the same run. Three
// rounds of 5 s with 50 connections alternate between the two, so both meet the
// same machine load; then one round each with 1 connection. Counters: the
// median requests per second of each and the median of the rounds' ratios, the
// p50/p99 latency ratios (server / nginx) at 50 and at 1 connection, and wrk's
// error count for the server over all rounds. Skipped when wrk is not on PATH;
// the nginx figures are 0 when nginx is missing. Children are started with
// argument lists.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/byte_buffer.h"
#include "core/win_pipe_exec.h"
#include "framework/pages/start_kontext_n.h"
#include "framework/server/application.h"
#include "framework/server/interface_device.h"
#include "tests/framework/server/loopback_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Tries each PATH entry in turn, then /usr/sbin, which is often missing from a user's PATH but
// holds nginx. With PATH "/a:/b" the candidates are /a/wrk, /b/wrk and /usr/sbin/wrk. The loop
// runs while start <= size, so the entry after the last colon is tried too.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = rest.find(':', start);
        if (end == std::string::npos) end = rest.size();
        fs::path candidate = fs::path(rest.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return ::access(("/usr/sbin/" + program).c_str(), X_OK) == 0;
}

// Figures parsed from one wrk run. Any figure whose label is not in the output stays 0, and all
// stay 0 when wrk could not run.
struct WrkResult {
    double requestsPerSecond = 0;
    double errors = 0;  // socket errors and non-2xx answers
    double p50Us = 0;   // latency percentiles, microseconds
    double p99Us = 0;
};

// atof skips the blanks after the label. For example, "Requests/sec:  12345.67" gives 12345.67.
double NumberAfter(const std::string& text, const std::string& label) {
    std::size_t at = text.find(label);
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + label.size());
}

// A latency of wrk's distribution ("50%  321.00us"), in microseconds.
double LatencyAfter(const std::string& text, const std::string& label) {
    // strtod stops at the unit, and up to two characters after it are read as the unit. "321.00us"
    // gives 321, "1.20ms" gives 1200 and "2.00s" gives 2000000. A figure with any other unit is
    // returned as it stands.
    std::size_t at = text.find(label);
    if (at == std::string::npos) return 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str() + at + label.size(), &end);
    const std::string unit(end, std::min<std::size_t>(2, std::strlen(end)));
    if (unit == "us") return value;
    if (unit == "ms") return value * 1000;
    return unit[0] == 's' ? value * 1000000 : value;
}

// Uses two wrk threads for 50 connections and one for a single connection, so threads never
// outnumber connections. Execute may take up to 30 s for the 5 s run.
WrkResult RunWrk(std::int32_t port, int connections) {
    const std::string threads = std::to_string(std::min(connections, 2));
    RZWinPipeExec wrk({"wrk", "--latency", "-t" + threads, "-c" + std::to_string(connections),
                       "-d5s", "http://127.0.0.1:" + std::to_string(port) + "/file5k.html"});
    RZByteBuffer output(4096);
    WrkResult result;
    if (!wrk.Execute({}, output, 30000, nullptr)) return result;
    const std::string text(output.View());
    result.requestsPerSecond = NumberAfter(text, "Requests/sec:");
    result.errors = NumberAfter(text, "Non-2xx or 3xx responses:");
    // Sums the line "Socket errors: connect 0, read 3, write 0, timeout 2" to 5. The search starts
    // at that line so that words earlier in the output cannot match.
    if (std::size_t at = text.find("Socket errors:"); at != std::string::npos) {
        for (const char* kind : {"connect ", "read ", "write ", "timeout "})
            result.errors += NumberAfter(text.substr(at), kind);
    }
    // The blanks around the label keep a figure such as "86.99%" from matching.
    result.p50Us = LatencyAfter(text, " 50% ");
    result.p99Us = LatencyAfter(text, " 99% ");
    return result;
}

// Takes its argument by value and sorts that copy. For an even count it picks the upper middle
// value: {1,2,3,4} gives 3. An empty list, as when nginx is missing, gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Gives 0 instead of a division by zero when the nginx figure is 0 because nginx is missing.
double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

// Binds port 0 so that the kernel picks a free loopback port, reads that port back and closes the
// socket. The number is then written into nginx's config.
std::int32_t FreePort() {
    int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(handle);
    return ntohs(address.sin_port);
}

// nginx with one worker on a free port, serving root. Its pid (0 when it does
// not come up) and port.
std::pair<pid_t, std::int32_t> StartNginx(const fs::path& folder, const fs::path& root) {
    if (!OnPath("nginx")) return {0, 0};
    const std::int32_t port = FreePort();
    fs::create_directories(folder / "nginx" / "logs");
    const fs::path config = folder / "nginx" / "nginx.conf";
    // Puts the pid file, the error log and temporary bodies under the benchmark's folder rather
    // than nginx's default locations, and turns the access log off so that logging does not weigh
    // on the rounds.
    std::ofstream(config) << "worker_processes 1;\npid "
                          << (folder / "nginx" / "nginx.pid").string() << ";\nerror_log "
                          << (folder / "nginx" / "error.log").string()
                          << ";\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n"
                          << " client_body_temp_path " << (folder / "nginx").string() << ";\n"
                          << " server { listen 127.0.0.1:" << port << "; root " << root.string()
                          << "; }\n}\n";
    // Names /usr/sbin/nginx when it exists, because OnPath may have found nginx only there while
    // posix_spawnp searches PATH alone.
    std::vector<std::string> argv{
        OnPath("nginx") && ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx",
        "-p",
        (folder / "nginx").string(),
        "-c",
        config.string(),
        "-g",
        "daemon off;"};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return {0, 0};
    bool up = false;
    // Waits up to 200 × 10 ms = 2 s for a loopback connection to nginx to succeed.
    for (int i = 0; i < 200 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        up = zorbel::test::LoopbackClient(static_cast<std::uint32_t>(port)).Connected();
    }
    if (!up) {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        return {0, 0};
    }
    return {child, port};
}

void BM_WrkStaticFile(benchmark::State& state) {
    if (!OnPath("wrk")) {
        state.SkipWithError("wrk is not installed");
        // The loop is still entered; after SkipWithError it runs no iteration.
        for (auto _ : state) {
        }
        return;
    }
    const fs::path folder =
        fs::temp_directory_path() / ("zorbel_wrk_" + std::to_string(::getpid()));
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "root");
    std::ofstream(folder / "bin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
    fs::permissions(folder / "bin" / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", ((folder / "bin").string() + ":" + (path ? path : "")).c_str(), 1);
    // Writes 5120 bytes of 'x', the one file that both servers serve.
    std::ofstream(folder / "root" / "file5k.html") << std::string(5 * 1024, 'x');

    std::vector<double> serverRps, nginxRps, ratios;
    double errors = 0;
    // These hold only the last round of each kind, so the 50-connection latency ratios come from
    // the third round.
    WrkResult server1, nginx1, server50, nginx50;
    for (auto _ : state) {
        std::vector<RZLyraxInterfaceDescriptor> interfaces;
        // Port 0 lets the kernel choose; the chosen port is read back below.
        interfaces.emplace_back("127.0.0.1", 0, RZ_PROTOCOL_HTTP);
        RZLyraxApplication application(
            std::move(interfaces), nullptr,
            std::map<std::string, std::string>{{"startpath", (folder / "root").string()}},
            zorbel::MakeDefaultContext);
        application.StartInterfaces();
        std::int32_t port = 0;
        // Polls up to 1000 × 5 ms = 5 s. If the server never binds, the port stays 0 and wrk's
        // runs fail with zero figures.
        for (int i = 0; i < 1000 && port == 0; ++i) {
            port = application.BoundPort(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto [nginx, nginxPort] = StartNginx(folder, folder / "root");
        // The server and then nginx run back to back within each round. A ratio is pushed only
        // when nginx runs, so without nginx its median is 0.
        for (int round = 0; round < 3; ++round) {
            server50 = RunWrk(port, 50);
            errors += server50.errors;
            serverRps.push_back(server50.requestsPerSecond);
            if (nginx != 0) {
                nginx50 = RunWrk(nginxPort, 50);
                nginxRps.push_back(nginx50.requestsPerSecond);
                ratios.push_back(Ratio(server50.requestsPerSecond, nginx50.requestsPerSecond));
            }
        }
        server1 = RunWrk(port, 1);
        errors += server1.errors;
        if (nginx != 0) {
            nginx1 = RunWrk(nginxPort, 1);
            ::kill(nginx, SIGTERM);
            ::waitpid(nginx, nullptr, 0);
        }
    }
    // The counters are set once, after the loop, from all rounds.
    state.counters["server_rps"] = Median(serverRps);
    state.counters["server_errors"] = errors;
    state.counters["nginx_rps"] = Median(nginxRps);
    state.counters["ratio"] = Median(ratios);
    state.counters["p50_ratio_c50"] = Ratio(server50.p50Us, nginx50.p50Us);
    state.counters["p99_ratio_c50"] = Ratio(server50.p99Us, nginx50.p99Us);
    state.counters["p50_ratio_c1"] = Ratio(server1.p50Us, nginx1.p50Us);
    state.counters["p99_ratio_c1"] = Ratio(server1.p99Us, nginx1.p99Us);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_WrkStaticFile)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
