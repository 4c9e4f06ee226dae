// Uploads through the real program, several at once: build/app/Zorbel is started
// (a stand-in xdg-open first on PATH), each stream opens its own checker page as a
// browser does (GET /, then the forward form's POST) and uploads a generated 2 MB
// page (bench/generated_page.h) over and over, a new loopback connection per
// upload as curl makes them, the answer dropped as it arrives. BM_UploadStreams/N runs N streams at
// once on a fresh server: first one upload each, not timed, then ZORBEL_BENCH_UPLOADS (default 8)
// each, timed from the first start to the last answer.
//
// Counters: `uploads_per_s` over all streams; `speedup`, that over the one-stream
// figure of the same process (run /1 first, as the default order does); of the
// server process over the timed uploads, its CPU time per upload
// (`cpu_ms_per_upload`), the kernel's share of it (`kernel_share`) and its page
// faults per upload (`faults_per_upload`), which tell how much of an upload goes to
// memory handed back and faulted in again, and hardly depend on the machine's other
// load; and its peak resident memory (`peak_rss_mb`, from the kernel's high-water
// mark) with `peak_above_fresh_mb`, the same above the server before the uploads.
// The speed figures only mean something on a quiet machine; compare runs of one.
//
// BM_CheckPeakMemory/N: one check's peak memory per page byte on a fresh server
// (generated pages of 1, 10 and 64 MB, a book-like page of 1.9 MB alone and three
// times in a row), next to the figure of the program before.
//
//   build/bench/upload_streams_bench          (ZORBEL_BENCH_PROGRAM=path: another program,
//                                              ZORBEL_BENCH_PAGE=book: the book-like page,
//                                              ZORBEL_BENCH_PAGE=1mb: a generated 1 MB page)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/generated_page.h"
#include "tests/framework/server/loopback_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Longest wait for one answer: a check of 2 MB on a loaded machine, 8 at once.
constexpr int kAnswerTimeoutMs = 120000;
constexpr std::size_t kPageBytes = std::size_t{2} << 20;

// ZORBEL_BENCH_PAGE=book uploads the book-like page of 1.9 MB instead: a real
// page's shape, whose streams scale differently from the generated one's;
// ZORBEL_BENCH_PAGE=1mb a generated page of 1 MB.
const std::string& Page() {
    static const std::string page = [] {
        const char* given = std::getenv("ZORBEL_BENCH_PAGE");
        const std::string kind = given ? given : "";
        if (kind == "book") return zorbel::bench::BookPage(1900 * 1024);
        return zorbel::bench::GeneratedPage(kind == "1mb" ? std::size_t{1} << 20 : kPageBytes);
    }();
    return page;
}

int UploadsPerStream() {
    const char* uploads = std::getenv("ZORBEL_BENCH_UPLOADS");
    const int count = uploads ? std::atoi(uploads) : 0;
    return count > 0 ? count : 8;
}

// What the kernel tells of a process: its page faults, CPU time and memory.
struct ProcessFigures {
    double minorFaults = 0;
    double userSeconds = 0;
    double kernelSeconds = 0;
};

ProcessFigures ReadFigures(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ProcessFigures figures;
    // The fields after the command name, which may hold blanks, start at field 3.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return figures;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    if (values.size() < 13) return figures;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    figures.minorFaults = std::atof(values[7].c_str());            // minflt, field 10
    figures.userSeconds = std::atof(values[11].c_str()) / tick;    // utime, field 14
    figures.kernelSeconds = std::atof(values[12].c_str()) / tick;  // stime, field 15
    return figures;
}

// A "Vm...:" figure of the process's status in MB, or 0.
double StatusMegabytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size(), field) == 0)
            return std::atof(line.c_str() + field.size()) / 1024;
    return 0;
}

// The program, started in a folder of its own with a stand-in browser opener that
// writes down the address it is given; "quit" on its standard input ends it.
class Program {
  public:
    Program() {
        folder = fs::temp_directory_path() / ("zorbel_uploads_" + std::to_string(::getpid()));
        fs::create_directories(folder / "bin");
        std::ofstream(folder / "bin" / "xdg-open")
            << "#!/bin/sh\necho \"$1\" >> '" << (folder / "opened.txt").string() << "'\n";
        fs::permissions(folder / "bin" / "xdg-open", fs::perms::owner_all);
        const char* given = std::getenv("ZORBEL_BENCH_PROGRAM");
        std::string program = given ? given : ZORBEL_PROGRAM_FILE;

        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        const std::string output = (folder / "output.txt").string();
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable)
            if (std::string(*variable).rfind("PATH=", 0) != 0) environment.emplace_back(*variable);
        const char* path = std::getenv("PATH");
        environment.push_back("PATH=" + (folder / "bin").string() + ":" + (path ? path : ""));
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        char* argv[] = {program.data(), nullptr};
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        stdinWrite = input[1];
        if (pid == 0) return;
        // The address handed to the opener names the port.
        const std::regex address(R"(http://127\.0\.0\.1:(\d+))");
        for (int i = 0; i < 400 && port == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            std::ifstream opened(folder / "opened.txt");
            std::string line;
            std::smatch match;
            while (std::getline(opened, line))
                if (std::regex_search(line, match, address)) port = std::stoi(match[1]);
        }
    }
    ~Program() {
        if (stdinWrite >= 0) {
            (void)!::write(stdinWrite, "quit\n", 5);
            ::close(stdinWrite);
        }
        if (pid > 0) {
            bool ended = false;
            for (int i = 0; i < 200 && !ended; ++i) {
                ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!ended) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    fs::path folder;
    pid_t pid = 0;
    int stdinWrite = -1;
    std::uint32_t port = 0;
};

// One request on a connection of its own; the answer's status and body.
zorbel::test::HttpAnswer Exchange(std::uint32_t port, const std::string& request) {
    zorbel::test::LoopbackClient client(port);
    if (!client.Connected() || !client.Send(request)) return {};
    return client.Read(kAnswerTimeoutMs);
}

std::string Post(const std::string& target, const std::string& type, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A checker page of its own, opened as the browser opens one: the start address
// forwards to a new page through a form that posts its id. Empty on failure.
std::string OpenPage(std::uint32_t port) {
    const zorbel::test::HttpAnswer forward =
        Exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    static const std::regex id(
        R"re(name="lyraxid" type="hidden" value="(lyraxid[0-9A-F]{16}kjyde)")re");
    std::smatch match;
    if (!std::regex_search(forward.body, match, id)) return "";
    const std::string lyraxid = match[1];
    const zorbel::test::HttpAnswer page =
        Exchange(port, Post("/index.html", "application/x-www-form-urlencoded",
                            "forward=forward&lyraxid=" + lyraxid));
    return page.status == 200 || page.status == 201 ? lyraxid : "";
}

// The upload form's request for `page`, as the browser sends it.
std::string UploadRequest(const std::string& lyraxid, const std::string& page) {
    const std::string boundary = "----zorbelbenchW6sTq9";
    std::string body;
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"lyraxid", lyraxid}, {"lyraxcommand", "loadfile"}})
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    body += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"htmlfile\"; filename=\"page.html\"\r\n"
            "Content-Type: text/html\r\n\r\n" +
            page + "\r\n--" + boundary + "--\r\n";
    return Post("/zorbel-file", "multipart/form-data; boundary=" + boundary, body);
}

// One upload on a connection of its own, the answer read and dropped as it comes,
// as a client that saves it to a file does (keeping 29 MB answers in strings would
// cost the client more than the server); the answer's body size when its status
// is 201, else 0.
std::size_t Upload(std::uint32_t port, const std::string& request) {
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t body = 0;
    if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string_view rest = request;
        while (!rest.empty()) {
            const long sent = ::send(handle, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
        std::string head;
        std::size_t length = 0;
        std::size_t headEnd = std::string::npos;
        static thread_local std::vector<char> buffer(std::size_t{1} << 18);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd entry{handle, POLLIN, 0};
            if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) break;
            const long got = ::recv(handle, buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            if (headEnd != std::string::npos) {
                body += static_cast<std::size_t>(got);
            } else {
                head.append(buffer.data(), static_cast<std::size_t>(got));
                headEnd = head.find("\r\n\r\n");
                if (headEnd == std::string::npos) continue;
                if (head.compare(0, 12, "HTTP/1.1 201") != 0) break;
                const std::size_t field = head.find("\r\nContent-Length: ");
                if (field == std::string::npos || field > headEnd) break;
                length = std::strtoull(head.c_str() + field + 18, nullptr, 10);
                body = head.size() - (headEnd + 4);
            }
            if (body >= length) break;
        }
        if (headEnd == std::string::npos || body != length) body = 0;
    }
    ::close(handle);
    return body;
}

// Runs `uploads` uploads on each stream's page at once; the size of each answer, 0
// for a failed one.
std::vector<std::size_t> RunStreams(std::uint32_t port, const std::vector<std::string>& requests,
                                    int uploads) {
    std::vector<std::size_t> sizes(requests.size() * static_cast<std::size_t>(uploads));
    std::vector<std::thread> streams;
    for (std::size_t s = 0; s < requests.size(); ++s)
        streams.emplace_back([&, s] {
            for (int u = 0; u < uploads; ++u) {
                sizes[s * static_cast<std::size_t>(uploads) + static_cast<std::size_t>(u)] =
                    Upload(port, requests[s]);
            }
        });
    for (std::thread& stream : streams) stream.join();
    return sizes;
}

void BM_UploadStreams(benchmark::State& state) {
    static double oneStreamRate = 0;
    const auto streams = static_cast<std::size_t>(state.range(0));
    const int uploads = UploadsPerStream();
    for (auto _ : state) {
        Program program;
        if (program.port == 0) {
            state.SkipWithError("the program did not start (ZORBEL_BENCH_PROGRAM?)");
            break;
        }
        std::vector<std::string> requests;
        for (std::size_t s = 0; s < streams; ++s) {
            const std::string lyraxid = OpenPage(program.port);
            if (lyraxid.empty()) break;
            requests.push_back(UploadRequest(lyraxid, Page()));
        }
        if (requests.size() != streams) {
            state.SkipWithError("a checker page did not open");
            break;
        }
        const double fresh = StatusMegabytes(program.pid, "VmRSS:");
        // The first upload of each page faults the server's memory in for the first
        // time; the figures are those of a server in use.
        const std::vector<std::size_t> first = RunStreams(program.port, requests, 1);
        const ProcessFigures before = ReadFigures(program.pid);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::size_t> sizes = RunStreams(program.port, requests, uploads);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const ProcessFigures after = ReadFigures(program.pid);
        const double peak = StatusMegabytes(program.pid, "VmHWM:");
        // Every page is the same, so every answer is as long as the first.
        if (first[0] == 0 || std::any_of(sizes.begin(), sizes.end(),
                                         [&](std::size_t size) { return size != first[0]; })) {
            state.SkipWithError("an upload failed or answered differently");
            break;
        }
        const double done = static_cast<double>(sizes.size());
        const double rate = done / seconds;
        if (streams == 1) oneStreamRate = rate;
        const double cpu =
            (after.userSeconds - before.userSeconds) + (after.kernelSeconds - before.kernelSeconds);
        state.SetIterationTime(seconds);
        state.counters["uploads_per_s"] = rate;
        if (oneStreamRate > 0) state.counters["speedup"] = rate / oneStreamRate;
        state.counters["cpu_ms_per_upload"] = 1000 * cpu / done;
        state.counters["kernel_share"] =
            cpu > 0 ? (after.kernelSeconds - before.kernelSeconds) / cpu : 0;
        state.counters["faults_per_upload"] = (after.minorFaults - before.minorFaults) / done;
        state.counters["peak_rss_mb"] = peak;
        state.counters["peak_above_fresh_mb"] = peak - fresh;
        state.counters["answer_mb"] = static_cast<double>(first[0]) / (1 << 20);
    }
}
BENCHMARK(BM_UploadStreams)
    ->Setup([](const benchmark::State&) { Page(); })
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// One check's peak: a fresh server, one checker page, one upload of a page of
// the given size; `peak_per_byte` is the server's peak resident memory above the
// fresh server over the page's size (what kRZCheckPeakBytesPerDocumentByte
// reserves for), `before_per_byte` the same figure of the program before its
// huge-page blocks were kept warm (commit 47c0fc3, measured side by side on this
// machine), which it must not exceed. `checks` uploads go in a row on the page.
struct PeakCase {
    const char* name;
    std::string (*make)(std::size_t bytes);
    std::size_t bytes;
    int checks;
    double beforePerByte;
};

std::string Generated(std::size_t bytes) { return zorbel::bench::GeneratedPage(bytes); }
std::string Book(std::size_t bytes) { return zorbel::bench::BookPage(bytes); }
// As an HTML page: without "<html" at its start the page would be checked as a
// style sheet.
std::string UnclosedTags(std::size_t bytes) {
    return "<html><body>" + zorbel::bench::UnclosedTagsPage(bytes) + "</body></html>";
}
// Lists whose items never close: "<ul><li>x<li>y" repeated, each end tag implied.
std::string OpenItems(std::size_t bytes) {
    return zorbel::bench::RepeatedWithin("<html><body>", "<ul><li>x<li>y", bytes) +
           "</body></html>";
}

const PeakCase kPeakCases[] = {
    {"generated 1 MB", Generated, std::size_t{1} << 20, 1, 34.6},
    {"generated 10 MB", Generated, std::size_t{10} << 20, 1, 30.8},
    // 64 MB in decimal: a body of 64 MiB is past what a request may carry.
    {"generated 64 MB", Generated, 64000000, 1, 30.2},
    {"book-like 1.9 MB", Book, 1900 * 1024, 1, 29.4},
    {"book-like 1.9 MB, three in a row", Book, 1900 * 1024, 3, 58.7},
    // Pages dense with tags the check repairs or closes itself.
    {"<p><b>x repeated 1 MB", UnclosedTags, std::size_t{1} << 20, 1, 0},
    {"<ul><li>x<li>y repeated 1 MB", OpenItems, std::size_t{1} << 20, 1, 0},
};

void BM_CheckPeakMemory(benchmark::State& state) {
    const PeakCase& c = kPeakCases[state.range(0)];
    state.SetLabel(c.name);
    const std::string page = c.make(c.bytes);
    for (auto _ : state) {
        Program program;
        if (program.port == 0) {
            state.SkipWithError("the program did not start (ZORBEL_BENCH_PROGRAM?)");
            break;
        }
        const std::string lyraxid = OpenPage(program.port);
        if (lyraxid.empty()) {
            state.SkipWithError("a checker page did not open");
            break;
        }
        const std::string request = UploadRequest(lyraxid, page);
        const double fresh = StatusMegabytes(program.pid, "VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        std::size_t answer = 0;
        for (int i = 0; i < c.checks; ++i) answer = Upload(program.port, request);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double peak = StatusMegabytes(program.pid, "VmHWM:");
        if (answer == 0) {
            state.SkipWithError("the upload failed");
            break;
        }
        state.SetIterationTime(seconds);
        const double perByte = (peak - fresh) * (1 << 20) / static_cast<double>(page.size());
        state.counters["peak_per_byte"] = perByte;
        if (c.beforePerByte > 0) state.counters["before_per_byte"] = c.beforePerByte;
        state.counters["peak_above_fresh_mb"] = peak - fresh;
        state.counters["answer_mb"] = static_cast<double>(answer) / (1 << 20);
    }
}
BENCHMARK(BM_CheckPeakMemory)
    ->DenseRange(0, static_cast<int>(std::size(kPeakCases)) - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
